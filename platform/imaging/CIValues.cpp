#include <charconv>
#include <cmath>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "imaging/CIColor.h"
#include "imaging/CIVector.h"

namespace platform::imaging {

namespace {

// Up to `maximum` finite numbers separated by blanks; nullopt-like empty result on bad text.
bool parseNumbers(std::string_view text, std::size_t maximum, std::vector<float>& out) {
    out.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        if (out.size() == maximum) return false;
        float value = 0;
        const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
        if (result.ec != std::errc() || !std::isfinite(value)) return false;
        out.push_back(value);
        i = static_cast<std::size_t>(result.ptr - text.data());
    }
    return true;
}

std::string numberText(float v) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::shared_ptr<CIVector> CIVector::fromString(std::string_view text) {
    std::vector<float> numbers;
    if (text.size() < 2 || text.front() != '[' || text.back() != ']' ||
        !parseNumbers(text.substr(1, text.size() - 2), 4, numbers) || numbers.empty())
        Exception::raise(kInvalidArgumentException, "Not a vector: \"%@\"", std::string(text.substr(0, 64)));
    switch (numbers.size()) {
        case 1:
            return std::make_shared<CIVector>(numbers[0]);
        case 2:
            return std::make_shared<CIVector>(numbers[0], numbers[1]);
        case 3:
            return std::make_shared<CIVector>(numbers[0], numbers[1], numbers[2]);
        default:
            return std::make_shared<CIVector>(numbers[0], numbers[1], numbers[2], numbers[3]);
    }
}

std::string CIVector::stringRepresentation() const {
    std::string text = "[";
    for (int i = 0; i < count_; ++i) {
        if (i) text += ' ';
        text += numberText(values_[static_cast<std::size_t>(i)]);
    }
    return text + "]";
}

void CIVector::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeObject(stringRepresentation(), "CIVectorValue");
}

std::shared_ptr<CIVector> CIVector::initWithCoder(KeyedUnarchiver& coder) {
    const Value text = coder.decodeObject("CIVectorValue");
    if (!text.isString()) Exception::raise(kInvalidUnarchiveOperationException, "CIVector without its value");
    try {
        return fromString(text.stringValue());
    } catch (const Exception& e) {
        Exception::raise(kInvalidUnarchiveOperationException, "%@", e.reason());
    }
}

std::shared_ptr<CIColor> CIColor::fromString(std::string_view text) {
    std::vector<float> numbers;
    if (!parseNumbers(text, 4, numbers) || numbers.size() < 3)
        Exception::raise(kInvalidArgumentException, "Not a colour: \"%@\"", std::string(text.substr(0, 64)));
    return make(numbers[0], numbers[1], numbers[2], numbers.size() == 4 ? numbers[3] : 1.0f);
}

std::string CIColor::stringRepresentation() const {
    return numberText(r_) + " " + numberText(g_) + " " + numberText(b_) + " " + numberText(a_);
}

void CIColor::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeObject(stringRepresentation(), "CIColorValue");
}

std::shared_ptr<CIColor> CIColor::initWithCoder(KeyedUnarchiver& coder) {
    const Value text = coder.decodeObject("CIColorValue");
    if (!text.isString()) Exception::raise(kInvalidUnarchiveOperationException, "CIColor without its value");
    try {
        return fromString(text.stringValue());
    } catch (const Exception& e) {
        Exception::raise(kInvalidUnarchiveOperationException, "%@", e.reason());
    }
}

}  // namespace platform::imaging
