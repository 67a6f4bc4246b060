#pragma once
// printf-style formatting with the platform's `%@` (an object's description), checked against
// the argument types at run time: a conversion that does not fit its argument, or a missing
// argument, raises NSInvalidArgumentException instead of reading garbage. Numbers go through
// snprintf, so flags, width and precision behave as in C.

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

class Value;
class Object;

template <class T>
concept Describable = requires(const T& t) {
    { t.description() } -> std::convertible_to<std::string>;
};

class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Real, Text, Pointer };

    template <std::integral T>
    FormatArg(T v) {
        if constexpr (std::is_same_v<T, bool>) {
            kind_ = Kind::Signed;
            signed_ = v ? 1 : 0;
        } else if constexpr (std::is_signed_v<T>) {
            kind_ = Kind::Signed;
            signed_ = v;
        } else {
            kind_ = Kind::Unsigned;
            unsigned_ = v;
        }
    }
    template <class E>
    requires std::is_enum_v<E> FormatArg(E v) : FormatArg(static_cast<std::underlying_type_t<E>>(v)) {}
    template <std::floating_point T>
    FormatArg(T v) : kind_(Kind::Real), real_(static_cast<double>(v)) {}
    FormatArg(const char* s) : kind_(Kind::Text), text_(s ? s : "(null)") {}
    FormatArg(const std::string& s) : kind_(Kind::Text), text_(s) {}
    FormatArg(std::string_view s) : kind_(Kind::Text), text_(s) {}
    FormatArg(const void* p) : kind_(Kind::Pointer), pointer_(p) {}
    FormatArg(std::nullptr_t) : kind_(Kind::Pointer), pointer_(nullptr) {}
    FormatArg(const Value& v);
    FormatArg(const Object& o);
    template <class T>
    requires std::is_base_of_v<Object, T> FormatArg(const std::shared_ptr<T>& o) {
        if (o) {
            *this = FormatArg(static_cast<const Object&>(*o));
        } else {
            kind_ = Kind::Text;
            text_ = "(null)";
        }
    }
    template <Describable T>
    requires(!std::is_base_of_v<Object, T> && !std::is_same_v<T, Value>) FormatArg(const T& d)
        : kind_(Kind::Text), owned_(d.description()) {
        text_ = owned_;
    }

    FormatArg(const FormatArg& other) { *this = other; }
    FormatArg& operator=(const FormatArg& other);

    Kind kind() const { return kind_; }
    std::int64_t signedValue() const { return signed_; }
    std::uint64_t unsignedValue() const { return unsigned_; }
    double realValue() const { return real_; }
    std::string_view text() const { return text_; }
    const void* pointer() const { return pointer_; }
    // The argument as `%@` shows it.
    std::string describe() const;

private:
    Kind kind_ = Kind::Text;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
    double real_ = 0;
    std::string_view text_;
    const void* pointer_ = nullptr;
    std::string owned_;
};

std::string formatArgs(std::string_view formatText, std::span<const FormatArg> args);

template <class... Args>
std::string format(std::string_view formatText, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return formatArgs(formatText, {});
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return formatArgs(formatText, list);
    }
}

// The shortest text that reads back as the same number ("0.1", "5000", "1e+30").
std::string shortestRealText(double value);
std::string shortestRealText(float value);

}  // namespace platform
