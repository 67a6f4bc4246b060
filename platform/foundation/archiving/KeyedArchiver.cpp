#include "foundation/archiving/KeyedArchiver.h"

#include <map>

#include "foundation/Exception.h"
#include "foundation/archiving/ArchivableRegistry.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "foundation/archiving/detail/ArchiveFormat.h"

namespace platform {

using detail::PlistPtr;

namespace {

// libplist 2.2 takes strings as C strings and quietly cuts invalid UTF-8 short, so the text
// is checked here and refused rather than archived damaged.
bool isArchivableText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) return false;
        std::size_t extra = 0;
        std::uint32_t codePoint = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            codePoint = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            codePoint = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        if (extra > text.size() - i - 1) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[extra] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

plist_t newString(std::string_view text) {
    if (!isArchivableText(text)) {
        Exception::raise(kInvalidArgumentException, "Cannot archive a string that is not NUL-free UTF-8");
    }
    return plist_new_string(std::string(text).c_str());
}

// Signed values go through PLIST_UINT: libplist writes all 64 bits, which read back as signed.
plist_t newInteger(std::int64_t value) {
    return plist_new_uint(static_cast<std::uint64_t>(value));
}

plist_t newData(const Value::Data& bytes) {
    return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

struct KeyedArchiver::Impl {
    std::vector<PlistPtr> objects;  // "$objects"; the index is the UID
    std::map<std::string, std::uint64_t, std::less<>> stringUids;
    std::map<std::string, std::uint64_t, std::less<>> classUids;
    std::map<const Object*, std::uint64_t> objectUids;
    std::vector<ObjectRef> retained;  // keeps encoded objects alive, so no address is reused
    PlistPtr top{plist_new_dict()};
    plist_t current = nullptr;  // the dictionary keys are written into
    std::size_t depth = 0;      // archived objects being encoded, nested

    std::uint64_t append(plist_t node) {
        objects.emplace_back(node);
        return objects.size() - 1;
    }

    void set(std::string_view key, plist_t item) {
        PlistPtr owned(item);
        plist_dict_set_item(current, detail::storedKey(key).c_str(), owned.release());
    }

    std::uint64_t classUid(const std::string& name, const std::vector<std::string>& hierarchy) {
        if (const auto it = classUids.find(name); it != classUids.end()) return it->second;
        PlistPtr classes(plist_new_array());
        for (const auto& entry : hierarchy) plist_array_append_item(classes.get(), newString(entry));
        if (hierarchy.empty() || hierarchy.back() != detail::kRootClassName) {
            plist_array_append_item(classes.get(), plist_new_string(detail::kRootClassName));
        }
        PlistPtr entry(plist_new_dict());
        plist_dict_set_item(entry.get(), detail::kClassNameKey, newString(name));
        plist_dict_set_item(entry.get(), detail::kClassesKey, classes.release());
        const auto uid = append(entry.release());
        classUids.emplace(name, uid);
        return uid;
    }

    // Makes a new archived-object dictionary the current one for the life of the scope.
    class ObjectScope {
    public:
        ObjectScope(Impl& impl, std::uint64_t& uid) : impl_(impl), saved_(impl.current) {
            if (++impl_.depth > ArchiveLimits{}.maximumDepth) {
                --impl_.depth;
                Exception::raise(kInvalidArgumentException, "Cannot archive objects nested deeper than %zu levels",
                                 ArchiveLimits{}.maximumDepth);
            }
            impl_.current = plist_new_dict();
            uid = impl_.append(impl_.current);
        }
        ~ObjectScope() {
            impl_.current = saved_;
            --impl_.depth;
        }
        ObjectScope(const ObjectScope&) = delete;
        ObjectScope& operator=(const ObjectScope&) = delete;

        void finish(std::uint64_t classUid) {
            plist_dict_set_item(impl_.current, detail::kClassKey, plist_new_uid(classUid));
        }

    private:
        Impl& impl_;
        plist_t saved_;
    };

    plist_t uidArray(const std::vector<std::uint64_t>& uids) {
        PlistPtr array(plist_new_array());
        for (const auto uid : uids) plist_array_append_item(array.get(), plist_new_uid(uid));
        return array.release();
    }

    std::uint64_t encodeString(const std::string& text) {
        if (const auto it = stringUids.find(text); it != stringUids.end()) return it->second;
        const auto uid = append(newString(text));
        stringUids.emplace(text, uid);
        return uid;
    }

    std::uint64_t encodeArray(const Value::Array& items) {
        std::uint64_t uid = 0;
        ObjectScope scope(*this, uid);
        std::vector<std::uint64_t> uids;
        uids.reserve(items.size());
        for (const auto& item : items) uids.push_back(encode(item));
        set(detail::kObjectsItemsKey, uidArray(uids));
        scope.finish(classUid("NSArray", {"NSArray"}));
        return uid;
    }

    std::uint64_t encodeDictionary(const Value::Dictionary& entries) {
        std::uint64_t uid = 0;
        ObjectScope scope(*this, uid);
        std::vector<std::uint64_t> keys, values;
        keys.reserve(entries.size());
        values.reserve(entries.size());
        for (const auto& [key, item] : entries) {
            keys.push_back(encodeString(key));
            values.push_back(encode(item));
        }
        set(detail::kDictionaryKeysKey, uidArray(keys));
        set(detail::kObjectsItemsKey, uidArray(values));
        scope.finish(classUid("NSDictionary", {"NSDictionary"}));
        return uid;
    }

    std::uint64_t encodeDate(const Date& date) {
        std::uint64_t uid = 0;
        ObjectScope scope(*this, uid);
        set(detail::kDateTimeKey, plist_new_real(date.secondsSinceReferenceDate));
        scope.finish(classUid("NSDate", {"NSDate"}));
        return uid;
    }

    // As the platform does: "NS.base" refers to the base URL object, or to "$null".
    std::uint64_t encodeURL(const URL& url) {
        std::uint64_t uid = 0;
        ObjectScope scope(*this, uid);
        set(detail::kURLBaseKey, plist_new_uid(url.base.empty() ? 0 : encodeURL(URL{"", url.base})));
        set(detail::kURLRelativeKey, plist_new_uid(encodeString(url.relative)));
        scope.finish(classUid("NSURL", {"NSURL"}));
        return uid;
    }

    std::uint64_t encodeArchivable(const ObjectRef& object) {
        if (const auto it = objectUids.find(object.get()); it != objectUids.end()) return it->second;
        const auto* archivable = dynamic_cast<const Archivable*>(object.get());
        if (!archivable) {
            Exception::raise(kInvalidArgumentException, "Cannot archive an object of class %@, which is not archivable",
                             object->className());
        }
        const std::string name = archivable->className();
        if (ArchivableRegistry::isPlainClassName(name)) {
            Exception::raise(kInvalidArgumentException, "Cannot archive an object under the reserved class name %@",
                             name);
        }
        std::uint64_t uid = 0;
        ObjectScope scope(*this, uid);
        // Registered before its keys, so an object reached again from inside refers to itself.
        objectUids.emplace(object.get(), uid);
        retained.push_back(object);
        archivable->encodeWithCoder(*owner);
        scope.finish(classUid(name, archivable->archivedClassHierarchy()));
        return uid;
    }

    std::uint64_t encode(const Value& value) {
        switch (value.type()) {
            case Value::Type::Null:
                return 0;
            case Value::Type::Bool:
                return append(plist_new_bool(value.boolValue() ? 1 : 0));
            case Value::Type::Integer:
                return append(newInteger(value.integerValue()));
            case Value::Type::Real:
                return append(plist_new_real(value.doubleValue()));
            case Value::Type::String:
                return encodeString(value.stringValue());
            case Value::Type::Data:
                return append(newData(value.dataValue()));
            case Value::Type::Date:
                return encodeDate(value.dateValue());
            case Value::Type::Array:
                return encodeArray(value.arrayValue());
            case Value::Type::Dictionary:
                return encodeDictionary(value.dictionaryValue());
            case Value::Type::URL:
                return encodeURL(value.urlValue());
            case Value::Type::Object:
                return encodeArchivable(value.objectValue());
        }
        return 0;
    }

    KeyedArchiver* owner = nullptr;
};

KeyedArchiver::KeyedArchiver() : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->objects.emplace_back(plist_new_string(detail::kNullEntry));
    impl_->current = impl_->top.get();
}

KeyedArchiver::~KeyedArchiver() = default;

Value::Data KeyedArchiver::archivedDataWithRootObject(const Value& root) {
    KeyedArchiver archiver;
    Impl& impl = *archiver.impl_;
    archiver.encodeObject(root, detail::kRootKey);

    PlistPtr objects(plist_new_array());
    for (auto& object : impl.objects) plist_array_append_item(objects.get(), object.release());
    PlistPtr archive(plist_new_dict());
    plist_dict_set_item(archive.get(), detail::kArchiverKey, plist_new_string(detail::kArchiverName));
    plist_dict_set_item(archive.get(), detail::kVersionKey, plist_new_uint(detail::kArchiveVersion));
    plist_dict_set_item(archive.get(), detail::kTopKey, impl.top.release());
    plist_dict_set_item(archive.get(), detail::kObjectsKey, objects.release());

    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(archive.get(), &bytes, &length);
    if (!bytes) Exception::raise(kInternalInconsistencyException, "libplist could not write the archive");
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
    Value::Data data(begin, begin + length);
    plist_to_bin_free(bytes);
    return data;
}

void KeyedArchiver::encodeObject(const Value& value, std::string_view key) {
    const auto uid = impl_->encode(value);
    impl_->set(key, plist_new_uid(uid));
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) {
    impl_->set(key, plist_new_bool(value ? 1 : 0));
}
void KeyedArchiver::encodeInt32(std::int32_t value, std::string_view key) {
    impl_->set(key, newInteger(value));
}
void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key) {
    impl_->set(key, newInteger(value));
}
void KeyedArchiver::encodeFloat(float value, std::string_view key) {
    impl_->set(key, plist_new_real(static_cast<double>(value)));
}
void KeyedArchiver::encodeDouble(double value, std::string_view key) {
    impl_->set(key, plist_new_real(value));
}
void KeyedArchiver::encodeBytes(const Value::Data& bytes, std::string_view key) {
    impl_->set(key, newData(bytes));
}
void KeyedArchiver::encodeSize(const Size& size, std::string_view key) {
    impl_->set(key, newString(toString(size)));
}
void KeyedArchiver::encodePoint(const Point& point, std::string_view key) {
    impl_->set(key, newString(toString(point)));
}
void KeyedArchiver::encodeRect(const Rect& rect, std::string_view key) {
    impl_->set(key, newString(toString(rect)));
}
void KeyedArchiver::encodeTime(const Time& time, std::string_view key) {
    impl_->set(key, newString(toString(time)));
}
void KeyedArchiver::encodeTimeRange(const TimeRange& range, std::string_view key) {
    impl_->set(key, newString(toString(range)));
}

void registerArchivableClass(const std::string& className, ArchivableFactory initWithCoder) {
    ArchivableRegistry::shared().registerClass(className, std::move(initWithCoder));
}

}  // namespace platform
