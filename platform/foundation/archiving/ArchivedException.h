#pragma once
// A platform::Exception in archived form ("NSException" with "NS.name", "NS.reason" and
// "NS.userinfo"), so an exception raised in one process can travel to another and be raised
// again there. Immutable once made; safe to share between threads.

#include <memory>
#include <string>

#include "foundation/Exception.h"
#include "foundation/archiving/KeyedArchiver.h"

namespace platform {

class ArchivedException : public Archivable {
public:
    static constexpr const char* kClassName = "NSException";

    ArchivedException(std::string name, std::string reason, Value::Dictionary userInfo = {});
    static std::shared_ptr<ArchivedException> fromException(const Exception& exception);

    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const Value::Dictionary& userInfo() const { return userInfo_; }
    Exception toException() const { return Exception(name_, reason_, userInfo_); }
    [[noreturn]] void raise() const { throw toException(); }

    std::string className() const override { return kClassName; }
    std::string description() const override { return reason_; }
    void encodeWithCoder(KeyedArchiver& coder) const override;
    // Raises NSInvalidUnarchiveOperationException when the name is not a string or the reason
    // or the user info has the wrong type.
    static std::shared_ptr<ArchivedException> initWithCoder(KeyedUnarchiver& coder);

private:
    std::string name_;
    std::string reason_;
    Value::Dictionary userInfo_;
};

}  // namespace platform
