#include "foundation/Format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/Value.h"

namespace platform {

FormatArg::FormatArg(const Value& v) {
    switch (v.type()) {
        case Value::Type::Bool:
        case Value::Type::Integer:
            kind_ = Kind::Signed;
            signed_ = v.integerValue();
            break;
        case Value::Type::Real:
            kind_ = Kind::Real;
            real_ = v.doubleValue();
            break;
        default:
            kind_ = Kind::Text;
            owned_ = v.description();
            text_ = owned_;
            break;
    }
}

FormatArg::FormatArg(const Object& o) : kind_(Kind::Text), owned_(o.description()) {
    text_ = owned_;
}

FormatArg& FormatArg::operator=(const FormatArg& other) {
    if (this == &other) return *this;
    kind_ = other.kind_;
    signed_ = other.signed_;
    unsigned_ = other.unsigned_;
    real_ = other.real_;
    pointer_ = other.pointer_;
    owned_ = other.owned_;
    // A described argument owns its text; a borrowed one keeps pointing at the caller's.
    const bool ownsText = !other.owned_.empty() && other.text_.data() == other.owned_.data();
    text_ = ownsText ? std::string_view(owned_) : other.text_;
    return *this;
}

std::string FormatArg::describe() const {
    switch (kind_) {
        case Kind::Signed:
            return std::to_string(signed_);
        case Kind::Unsigned:
            return std::to_string(unsigned_);
        case Kind::Real:
            return shortestRealText(real_);
        case Kind::Text:
            return std::string(text_);
        case Kind::Pointer: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%p", pointer_);
            return buf;
        }
    }
    return {};
}

namespace {

[[noreturn]] void formatError(std::string_view formatText, const std::string& why) {
    throw Exception(kInvalidArgumentException, "Bad format \"" + std::string(formatText) + "\": " + why);
}

template <class T>
void appendPrintf(std::string& out, const std::string& spec, T value) {
    char small[128];
    const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<size_t>(n));
}

// Pads `text` to `width` as %s would (left-justified with '-').
void appendPadded(std::string& out, std::string_view text, int width, bool leftJustify) {
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    if (text.size() >= w) {
        out += text;
    } else if (leftJustify) {
        out += text;
        out.append(w - text.size(), ' ');
    } else {
        out.append(w - text.size(), ' ');
        out += text;
    }
}

}  // namespace

std::string formatArgs(std::string_view formatText, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(formatText.size() + 16 * args.size());
    size_t next = 0;
    auto take = [&](const char* what) -> const FormatArg& {
        if (next >= args.size()) formatError(formatText, std::string("missing argument for ") + what);
        return args[next++];
    };

    for (size_t i = 0; i < formatText.size(); ++i) {
        const char c = formatText[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (++i >= formatText.size()) formatError(formatText, "lone % at the end");
        if (formatText[i] == '%') {
            out += '%';
            continue;
        }
        std::string flags;
        while (i < formatText.size() && std::string_view("-+ #0'").find(formatText[i]) != std::string_view::npos) {
            flags += formatText[i++];
        }
        std::string width;
        if (i < formatText.size() && formatText[i] == '*') {
            const auto& w = take("*");
            if (w.kind() != FormatArg::Kind::Signed && w.kind() != FormatArg::Kind::Unsigned) {
                formatError(formatText, "* needs an integer");
            }
            width = std::to_string(w.kind() == FormatArg::Kind::Signed ? w.signedValue()
                                                                       : static_cast<std::int64_t>(w.unsignedValue()));
            ++i;
        } else {
            while (i < formatText.size() && std::isdigit(static_cast<unsigned char>(formatText[i]))) {
                width += formatText[i++];
            }
        }
        std::string precision;
        if (i < formatText.size() && formatText[i] == '.') {
            precision = ".";
            ++i;
            if (i < formatText.size() && formatText[i] == '*') {
                const auto& p = take(".*");
                if (p.kind() != FormatArg::Kind::Signed && p.kind() != FormatArg::Kind::Unsigned) {
                    formatError(formatText, ".* needs an integer");
                }
                precision += std::to_string(p.signedValue() + static_cast<std::int64_t>(p.unsignedValue()));
                ++i;
            } else {
                while (i < formatText.size() && std::isdigit(static_cast<unsigned char>(formatText[i]))) {
                    precision += formatText[i++];
                }
            }
        }
        // Length modifiers are accepted and ignored: the argument carries its own width.
        while (i < formatText.size() && std::string_view("hlqLzjt").find(formatText[i]) != std::string_view::npos) ++i;
        if (i >= formatText.size()) formatError(formatText, "incomplete conversion");
        const char conv = formatText[i];
        const std::string head = "%" + flags + width + precision;

        switch (conv) {
            case '@': {
                const auto& a = take("%@");
                appendPadded(out, a.describe(), width.empty() ? 0 : std::stoi(width),
                             flags.find('-') != std::string::npos);
                break;
            }
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'c': {
                const auto& a = take("an integer conversion");
                if (a.kind() == FormatArg::Kind::Signed) {
                    if (conv == 'd' || conv == 'i') {
                        appendPrintf(out, head + "lld", static_cast<long long>(a.signedValue()));
                    } else if (conv == 'c') {
                        appendPrintf(out, head + "c", static_cast<int>(a.signedValue()));
                    } else {
                        // %u and %x of a signed value show its bits, as C does for int.
                        const auto v = a.signedValue();
                        const unsigned long long bits =
                            (v >= INT32_MIN && v <= UINT32_MAX)
                                ? static_cast<unsigned long long>(static_cast<std::uint32_t>(v))
                                : static_cast<unsigned long long>(v);
                        appendPrintf(out, head + "ll" + conv, bits);
                    }
                } else if (a.kind() == FormatArg::Kind::Unsigned) {
                    if (conv == 'c') {
                        appendPrintf(out, head + "c", static_cast<int>(a.unsignedValue()));
                    } else {
                        appendPrintf(out, head + "ll" + (conv == 'd' || conv == 'i' ? 'u' : conv),
                                     static_cast<unsigned long long>(a.unsignedValue()));
                    }
                } else {
                    formatError(formatText, std::string("%") + conv + " given a non-integer argument");
                }
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                const auto& a = take("a floating-point conversion");
                if (a.kind() != FormatArg::Kind::Real) {
                    formatError(formatText, std::string("%") + conv + " given a non-floating-point argument");
                }
                appendPrintf(out, head + conv, a.realValue());
                break;
            }
            case 's': {
                const auto& a = take("%s");
                if (a.kind() != FormatArg::Kind::Text) formatError(formatText, "%s given a non-text argument");
                std::string_view t = a.text();
                if (precision.size() > 1) t = t.substr(0, std::min<size_t>(t.size(), std::stoul(precision.substr(1))));
                appendPadded(out, t, width.empty() ? 0 : std::stoi(width), flags.find('-') != std::string::npos);
                break;
            }
            case 'p': {
                const auto& a = take("%p");
                if (a.kind() != FormatArg::Kind::Pointer) formatError(formatText, "%p given a non-pointer argument");
                appendPrintf(out, head + "p", a.pointer());
                break;
            }
            default:
                formatError(formatText, std::string("unknown conversion %") + conv);
        }
    }
    return out;
}

std::string shortestRealText(double value) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string shortestRealText(float value) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

}  // namespace platform
