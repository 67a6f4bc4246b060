#pragma once
// A PCRE2 pattern compiled once for UTF-8 text: search a text anywhere in it (unanchored) and
// read the capture groups of the last successful search. A pattern that does not compile keeps
// its error text and matches nothing.
//
// Threads: the compiled code is read-only and could be shared, but the match data of the last
// search is not: one instance per thread (the editor's live on the main thread).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class RegularExpression {
public:
    explicit RegularExpression(std::string_view pattern);
    ~RegularExpression();
    RegularExpression(const RegularExpression&) = delete;
    RegularExpression& operator=(const RegularExpression&) = delete;

    bool isValid() const;
    // The compiler's message and offset; empty for a valid pattern.
    const std::string& errorText() const { return errorText_; }
    // Whether `text` holds a match anywhere; text that is not valid UTF-8 never matches.
    bool search(std::string_view text);
    // The text of group `n` of the last successful search (0 is the whole match); none when the
    // group did not take part or no search succeeded.
    std::optional<std::string> group(int n) const;

private:
    struct Code;
    struct MatchData;
    std::unique_ptr<Code> code_;
    std::unique_ptr<MatchData> match_;
    std::string subject_;    // the text of the last successful search
    int matchedGroups_ = 0;  // groups set by the last search, 0 after a failed one
    std::string errorText_;
};
