#pragma once
// Exception names raised by the movie layer; the reason says which file and why.

namespace platform::media {

inline constexpr const char* kMovieFileException = "MovieFile";      // opening or reading a movie
inline constexpr const char* kMovieDecodeException = "MovieDecode";  // decoding frames
inline constexpr const char* kMovieWriteException = "MovieWrite";    // writing or flattening

}  // namespace platform::media
