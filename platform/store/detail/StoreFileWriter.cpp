// Writes the store document (format in StoreFile.h), objects serialised in parallel chunks.

#include <algorithm>
#include <charconv>
#include <cstring>

#include "foundation/Exception.h"
#include "store/ManagedObject.h"
#include "store/detail/Base64.h"
#include "store/detail/ObjectAccess.h"
#include "store/detail/Parallel.h"
#include "store/detail/StoreFile.h"
#include "store/detail/XmlText.h"

namespace platform::store::detail {

namespace {

void appendEscaped(std::string& out, std::string_view text) {
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* replacement = nullptr;
        switch (text[i]) {
            case '&':
                replacement = "&amp;";
                break;
            case '<':
                replacement = "&lt;";
                break;
            case '>':
                replacement = "&gt;";
                break;
            case '"':
                replacement = "&quot;";
                break;
            case '\r':
                replacement = "&#13;";
                break;  // a parser would turn a bare one into \n
            default:
                continue;
        }
        out.append(text.data() + run, i - run);
        out.append(replacement);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

template <class Number>
void appendNumber(std::string& out, Number n) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    out.append(buffer, result.ptr);
}

void openValue(std::string& out, const char* element, const std::string& name, const char* extra = "") {
    out += "  <";
    out += element;
    out += " name=\"";
    appendEscaped(out, name);
    out += '"';
    out += extra;
    out += '>';
}

void closeValue(std::string& out, const char* element) {
    out += "</";
    out += element;
    out += ">\n";
}

void appendAttribute(std::string& out, const AttributeDescription& attribute, const Value& value) {
    const char* element = attributeTypeName(attribute.type);
    switch (attribute.type) {
        case AttributeType::Boolean:
            openValue(out, element, attribute.name);
            out += value.boolValue() ? '1' : '0';
            break;
        case AttributeType::Integer32:
        case AttributeType::Integer64:
            openValue(out, element, attribute.name);
            appendNumber(out, value.integerValue());
            break;
        case AttributeType::Float:
            openValue(out, element, attribute.name);
            appendNumber(out, value.floatValue());
            break;
        case AttributeType::Double:
            openValue(out, element, attribute.name);
            appendNumber(out, value.doubleValue());
            break;
        case AttributeType::Date:
            openValue(out, element, attribute.name);
            appendNumber(out, value.dateValue().secondsSinceReferenceDate);
            break;
        case AttributeType::String: {
            const auto& text = value.stringValue();
            if (isXmlText(text)) {
                openValue(out, element, attribute.name);
                appendEscaped(out, text);
            } else {
                openValue(out, element, attribute.name, " encoding=\"base64\"");
                appendBase64(out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
            }
            break;
        }
        case AttributeType::Binary: {
            const auto& data = value.dataValue();
            openValue(out, element, attribute.name);
            appendBase64(out, data.data(), data.size());
            break;
        }
    }
    closeValue(out, element);
}

// The object's element, without the indentation before it and the line end after it.
std::uint64_t keyOfTarget(const ManagedObject& object, const RelationshipDescription& relationship,
                          const ManagedObject& target) {
    // Every live object has its permanent identity by now; anything else would be a dangling name.
    if (target.objectID().isTemporary() || target.isDeleted()) {
        Exception::raise(kInternalInconsistencyException, "%@ names %@ in %@, which is not stored",
                         object.description(), target.description(), relationship.name);
    }
    return target.objectID().key();
}

void appendObject(std::string& out, const ManagedObject& object) {
    const auto& entity = object.entity();
    out += "<object entity=\"";
    appendEscaped(out, entity.name());
    out += "\" key=\"";
    appendNumber(out, object.objectID().key());
    out += "\">\n";
    const auto& attributes = ObjectAccess::attributes(object);
    for (size_t i = 0; i < attributes.size(); ++i) {
        if (attributes[i].isNull()) continue;
        appendAttribute(out, entity.attributes()[i], attributes[i]);
    }
    const auto& relationships = entity.relationships();
    for (size_t i = 0; i < relationships.size(); ++i) {
        const auto& relationship = relationships[i];
        if (!relationship.storedInFile) continue;
        if (relationship.toMany) {
            const auto& members = ObjectAccess::many(object, i);
            if (members.empty()) continue;
            openValue(out, "relationship", relationship.name);
            for (size_t m = 0; m < members.size(); ++m) {
                if (m > 0) out += ' ';
                appendNumber(out, keyOfTarget(object, relationship, *members[m]));
            }
        } else {
            const auto& target = ObjectAccess::one(object, i);
            if (!target) continue;
            openValue(out, "relationship", relationship.name);
            appendNumber(out, keyOfTarget(object, relationship, *target));
        }
        closeValue(out, "relationship");
    }
    out += " </object>";
}

}  // namespace

StoreDocument writeStoreDocument(const ManagedObjectModel& model, const std::string& uuid,
                                 const std::vector<std::uint64_t>& nextKeys, const ObjectIndex& objects) {
    std::vector<ManagedObject*> all;
    for (size_t e = 0; e < objects.entityCount(); ++e) {
        for (const auto& [key, object] : objects.entityObjects(e)) all.push_back(object.get());
    }
    // Objects without stored text are written anew, in parallel.
    std::vector<std::shared_ptr<const std::string>> fresh(all.size());
    parallelChunks(all.size(), 256, [&](size_t begin, size_t end, size_t) {
        for (size_t i = begin; i < end; ++i) {
            if (!ObjectAccess::storedText(*all[i]).empty()) continue;
            auto text = std::make_shared<std::string>();
            appendObject(*text, *all[i]);
            fresh[i] = std::move(text);
        }
    });
    std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<store format=\"";
    appendNumber(header, kStoreFormat);
    header += "\" uuid=\"" + uuid + "\">\n";
    for (const auto& entity : model.entities()) {
        header += " <entity name=\"";
        appendEscaped(header, entity->name());
        header += "\" nextKey=\"";
        appendNumber(header, nextKeys[entity->ordinal()]);
        header += "\"/>\n";
    }
    static constexpr std::string_view kFooter = "</store>\n";
    // Each element goes to its place in one buffer: " " + element + "\n".
    std::vector<std::size_t> offsets;
    offsets.reserve(all.size() + 1);
    std::size_t offset = header.size();
    offsets.push_back(offset);
    for (size_t i = 0; i < all.size(); ++i) {
        offset += (fresh[i] ? fresh[i]->size() : ObjectAccess::storedText(*all[i]).size()) + 2;
        offsets.push_back(offset);
    }
    StoreDocument document;
    document.size = offsets.back() + kFooter.size();
    document.bytes = std::make_unique_for_overwrite<char[]>(document.size);
    char* bytes = document.bytes.get();
    std::copy_n(header.data(), header.size(), bytes);
    parallelChunks(all.size(), 1024, [&](size_t begin, size_t end, size_t) {
        for (size_t i = begin; i < end; ++i) {
            const std::string_view text = fresh[i] ? std::string_view(*fresh[i]) : ObjectAccess::storedText(*all[i]);
            char* at = bytes + offsets[i];
            *at++ = ' ';
            std::memcpy(at, text.data(), text.size());
            at[text.size()] = '\n';
        }
    });
    std::memcpy(bytes + offsets.back(), kFooter.data(), kFooter.size());
    for (size_t i = 0; i < all.size(); ++i) {
        if (fresh[i]) document.written.emplace_back(all[i], std::move(fresh[i]));
    }
    return document;
}

}  // namespace platform::store::detail
