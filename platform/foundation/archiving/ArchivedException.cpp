#include "foundation/archiving/ArchivedException.h"

#include "foundation/archiving/KeyedUnarchiver.h"

namespace platform {

namespace {
constexpr const char* kNameKey = "NS.name";
constexpr const char* kReasonKey = "NS.reason";
constexpr const char* kUserInfoKey = "NS.userinfo";

[[noreturn]] void wrongType(const char* key) {
    Exception::raise(kInvalidUnarchiveOperationException, "Wrong type for key \"%s\" of an archived exception", key);
}
}  // namespace

ArchivedException::ArchivedException(std::string name, std::string reason, Value::Dictionary userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {}

std::shared_ptr<ArchivedException> ArchivedException::fromException(const Exception& exception) {
    return std::make_shared<ArchivedException>(exception.name(), exception.reason(), exception.userInfo());
}

void ArchivedException::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeObject(name_, kNameKey);
    coder.encodeObject(reason_, kReasonKey);
    coder.encodeObject(userInfo_.empty() ? Value() : Value(userInfo_), kUserInfoKey);
}

std::shared_ptr<ArchivedException> ArchivedException::initWithCoder(KeyedUnarchiver& coder) {
    const Value name = coder.decodeObject(kNameKey);
    const Value reason = coder.decodeObject(kReasonKey);
    const Value userInfo = coder.decodeObject(kUserInfoKey);
    if (!name.isString()) wrongType(kNameKey);
    if (!reason.isNull() && !reason.isString()) wrongType(kReasonKey);
    if (!userInfo.isNull() && !userInfo.isDictionary()) wrongType(kUserInfoKey);
    return std::make_shared<ArchivedException>(name.stringValue(), reason.stringValue(), userInfo.dictionaryValue());
}

}  // namespace platform
