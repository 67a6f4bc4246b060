/*
 * Wraps PCRE2 compilation, matching and group lookup. The constructor compiles the pattern and
 * allocates match data sized for it. A search copies the text and records how many groups were
 * set, and group() cuts substrings from that copy, so results stay readable after the caller's
 * text is gone.
 */
#include "PresetEditor/RegularExpression.h"

// Must be defined before pcre2.h is included, since it selects the 8-bit functions behind the
// generic names.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "foundation/Format.h"

// Frees the compiled pattern with its owner; PCRE2 accepts null here, as after a failed compile.
struct RegularExpression::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

struct RegularExpression::MatchData {
    pcre2_match_data* data = nullptr;
    ~MatchData() { pcre2_match_data_free(data); }
};

RegularExpression::RegularExpression(std::string_view pattern) : code_(std::make_unique<Code>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF, &error,
                                &offset, nullptr);
    if (!code_->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        errorText_ = platform::format("%@ at offset %d", std::string(reinterpret_cast<const char*>(message)),
                                      static_cast<int>(offset));
        // match_ stays null for a bad pattern, so users of it must check isValid() or the group
        // count first.
        return;
    }
    match_ = std::make_unique<MatchData>();
    match_->data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
}

// Defined here because the unique_ptr members need the complete Code and MatchData types to
// destroy them.
RegularExpression::~RegularExpression() = default;

bool RegularExpression::isValid() const {
    return code_->code != nullptr;
}

bool RegularExpression::search(std::string_view text) {
    // Cleared before any early return, so groups of an earlier match cannot be read after a failed
    // search.
    matchedGroups_ = 0;
    if (!isValid() || !match_->data) return false;
    // The match offsets refer to this copy, which must stay unchanged until the next search.
    subject_.assign(text);
    // Without PCRE2_NO_UTF_CHECK the matcher refuses malformed UTF-8 with an error: no match.
    const int result = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject_.data()), subject_.size(), 0, 0,
                                   match_->data, nullptr);
    // PCRE2 returns the highest group set plus one, and a negative value for no match or an error.
    // For "(a)|(b)" on "a" it is 2, so group 2 is out of range.
    matchedGroups_ = result > 0 ? result : 0;
    return matchedGroups_ > 0;
}

std::optional<std::string> RegularExpression::group(int n) const {
    // Groups at or past the match's count did not take part in it.
    if (n < 0 || n >= matchedGroups_) return std::nullopt;
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(match_->data);
    // Offsets come in pairs: group 1 is at indexes 2 and 3.
    const PCRE2_SIZE start = vector[2 * n];
    const PCRE2_SIZE end = vector[2 * n + 1];
    // A group below the count can still be unset: "(a)|(b)" on "b" gives 3, yet group 1 took no
    // part. A start past the end is possible with \K inside a lookaround.
    if (start == PCRE2_UNSET || end < start) return std::nullopt;
    return subject_.substr(start, end - start);
}
