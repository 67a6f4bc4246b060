// Feeds arbitrary bytes to the keyed unarchiver. Any platform::Exception is a clean refusal;
// a crash, a sanitizer report or an escaped exception of another kind is a finding. Whatever
// decodes and archives again must decode again.
//
// Run: fuzz_unarchiver <corpus folder> -max_total_time=30. When a corpus folder is given, a few
// well-formed archives are written into it first (as "seed-*"), so the run starts from the
// layout instead of having to discover it.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "foundation/archiving/ArchivableRegistry.h"
#include "foundation/archiving/ArchivedColor.h"
#include "foundation/archiving/ArchivedException.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Value;

namespace {

// Reads one key with every decode operation, and writes back what it read.
class FuzzRecord : public platform::Archivable {
public:
    static constexpr const char* kClassName = "FuzzRecord";

    std::string className() const override { return kClassName; }

    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeBool(flag_, "flag");
        coder.encodeInt32(int32_, "int32");
        coder.encodeInt64(int64_, "int64");
        coder.encodeFloat(float_, "float");
        coder.encodeDouble(double_, "double");
        coder.encodeBytes(bytes_, "bytes");
        coder.encodeSize(size_, "size");
        coder.encodePoint(point_, "point");
        coder.encodeRect(rect_, "rect");
        coder.encodeTime(time_, "time");
        coder.encodeTimeRange(range_, "range");
        coder.encodeObject(object_, "object");
        coder.encodeObject(other_, "$other");
    }

    static std::shared_ptr<FuzzRecord> initWithCoder(KeyedUnarchiver& coder) {
        auto r = std::make_shared<FuzzRecord>();
        r->flag_ = coder.decodeBool("flag");
        r->int32_ = coder.decodeInt32("int32");
        r->int64_ = coder.decodeInt64("int64");
        r->float_ = coder.decodeFloat("float");
        r->double_ = coder.decodeDouble("double");
        r->bytes_ = coder.decodeBytes("bytes");
        r->size_ = coder.decodeSize("size");
        r->point_ = coder.decodePoint("point");
        r->rect_ = coder.decodeRect("rect");
        r->time_ = coder.decodeTime("time");
        r->range_ = coder.decodeTimeRange("range");
        if (coder.containsValueForKey("object")) r->object_ = coder.decodeObject("object");
        r->other_ = coder.decodeObject("$other");
        return r;
    }

    bool flag_ = false;
    std::int32_t int32_ = 0;
    std::int64_t int64_ = 0;
    float float_ = 0;
    double double_ = 0;
    Value::Data bytes_;
    platform::Size size_;
    platform::Point point_;
    platform::Rect rect_;
    platform::Time time_;
    platform::TimeRange range_;
    Value object_, other_;
};

const std::vector<std::string> kAllowed = {FuzzRecord::kClassName, "NSException", "NSColor"};

// Small limits keep each input cheap; the checks are the same at any size.
const platform::ArchiveLimits kLimits{1u << 20, 64, 4096};

void writeSeeds(const std::string& folder) {
    auto inner = std::make_shared<FuzzRecord>();
    inner->time_ = {5, 600, 1};
    auto record = std::make_shared<FuzzRecord>();
    record->flag_ = true;
    record->int32_ = -7;
    record->int64_ = INT64_MIN;
    record->float_ = 0.1f;
    record->double_ = 1e300;
    record->bytes_ = {0, 1, 255};
    record->size_ = {640, 360};
    record->rect_ = {0, 0, 5000, 5000};
    record->range_ = {{0, 600, 0}, {6000, 600, 0}};
    record->object_ =
        Value::Array{inner, inner, "text", 3, 2.5, Value(), platform::Date{100}, platform::URL{"file:///a/", "b"}};
    record->other_ = Value::Dictionary{{"colour", std::make_shared<platform::ArchivedColor>(0.5f, 0.25f, 1.0f)},
                                       {"error", std::make_shared<platform::ArchivedException>("E", "why")}};
    const Value roots[] = {Value(record), Value("0/600+6000/600"),
                           Value(Value::Dictionary{{"k", Value::Array{Value::Data{1}, true}}})};
    int n = 0;
    for (const auto& root : roots) {
        const auto bytes = KeyedArchiver::archivedDataWithRootObject(root);
        const std::string path = folder + "/seed-" + std::to_string(n++);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    platform::registerFoundationArchivableClasses();
    platform::registerArchivableClass(FuzzRecord::kClassName, FuzzRecord::initWithCoder);
    if (const auto corpus = fuzz::corpusFolder(*argc, *argv)) writeSeeds(*corpus);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Value decoded;
    try {
        decoded = KeyedUnarchiver::unarchiveRootObject({data, size}, kAllowed, kLimits);
    } catch (const platform::Exception&) {
        return 0;
    }
    Value::Data again;
    try {
        again = KeyedArchiver::archivedDataWithRootObject(decoded);
    } catch (const platform::Exception&) {
        return 0;  // decoded text that is not UTF-8, for one, cannot be archived again
    }
    // Not caught: what was read and written again must read again.
    KeyedUnarchiver::unarchiveRootObject(again, kAllowed);
    return 0;
}
