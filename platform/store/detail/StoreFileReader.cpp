// Reads and checks the store document (format in StoreFile.h). Objects are built in parallel
// chunks; relationships are resolved once every object exists. Any problem raises before the
// caller sees an object, and objects built so far are released without cycles.

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "foundation/AtomicFile.h"
#include "foundation/Exception.h"
#include "store/ManagedObject.h"
#include "store/ManagedObjectContext.h"
#include "store/detail/Base64.h"
#include "store/detail/ObjectAccess.h"
#include "store/detail/Parallel.h"
#include "store/detail/StoreFile.h"
#include "store/detail/XmlText.h"

namespace platform::store::detail {

namespace {

// A store larger than this is refused rather than read into memory.
constexpr std::size_t kLargestStoreBytes = std::size_t{1} << 30;
// How close to the end of the file a parse error must be to count as a cut-off file.
constexpr std::ptrdiff_t kTruncationWindow = 256;

// A problem of one file: the code goes into the exception's user information.
struct Problem {
    // Points at a string literal at each call of fail() in this file, so no ownership is involved.
    const char* code;
    std::string text;
};

// The text is the rest of a sentence: readStoreFile() puts "The store file", the path and a space
// before it, so messages here start with a verb.
[[noreturn]] void fail(const char* code, std::string text) {
    throw Problem{code, std::move(text)};
}

// Returns a view into the same characters, so the result is valid only as long as the original
// text. Text that is all white space gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

template <class Number>
bool parseNumber(std::string_view text, Number& out) {
    // from_chars does not skip leading white space, so the text is trimmed first. The end check
    // below then requires the whole of it to be a number: " 12 " is accepted, "12a" is refused,
    // and so is a value too large for Number.
    text = trimmed(text);
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

bool parseKeyText(std::string_view text, std::uint64_t& key) {
    // Key 0 is refused; valid keys start at 1, which the default next key in readDocument() relies
    // on.
    return parseNumber(text, key) && key > 0;
}

// An object together with its references while these are still only numbers. readObject() fills it
// without looking at other objects, and resolve() later turns the keys into references once every
// object can be found.
struct ObjectRecord {
    ManagedObject::Ref object;
    std::uint64_t key = 0;
    // Stored relationship index, destination keys.
    std::vector<std::pair<int, std::vector<std::uint64_t>>> references;
};

std::string objectName(const EntityDescription& entity, std::uint64_t key) {
    return entity.name() + " p" + std::to_string(key);
}

[[noreturn]] void badValue(const EntityDescription& entity, std::uint64_t key, const AttributeDescription& attribute,
                           std::string_view text, const char* what) {
    // At most 64 bytes of the value are quoted, so a large binary attribute cannot flood the
    // message.
    fail("bad-value", format("has a bad value for %@.%@ of %@ (%s): \"%@\"", entity.name(), attribute.name,
                             objectName(entity, key), what, std::string(text.substr(0, 64))));
}

// Turns one element's text into a Value of the model's type or fails with "bad-value". Numbers,
// dates and booleans tolerate surrounding white space; a string without an encoding is taken
// exactly as the parser gives it, spaces included.
Value readAttribute(const EntityDescription& entity, std::uint64_t key, const AttributeDescription& attribute,
                    const pugi::xml_node& node) {
    const std::string_view text = node.child_value();
    switch (attribute.type) {
        case AttributeType::Boolean: {
            const auto t = trimmed(text);
            if (t == "1" || t == "true") return Value(true);
            if (t == "0" || t == "false") return Value(false);
            badValue(entity, key, attribute, text, "not a boolean");
        }
        case AttributeType::Integer32:
        case AttributeType::Integer64: {
            std::int64_t n = 0;
            // Both integer types are parsed as 64-bit, so that a number such as 3000000000 in an
            // Integer32 attribute gets the message about the range instead of "not an integer".
            if (!parseNumber(text, n)) badValue(entity, key, attribute, text, "not an integer");
            if (attribute.type == AttributeType::Integer32 &&
                (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())) {
                badValue(entity, key, attribute, text, "outside the 32-bit range");
            }
            return Value(static_cast<long long>(n));
        }
        case AttributeType::Float: {
            float f = 0;
            // Parsed as a float rather than a double, so the text is rounded once, straight to the
            // nearest float. Widening it to double afterwards is exact.
            if (!parseNumber(text, f)) badValue(entity, key, attribute, text, "not a number");
            return Value(static_cast<double>(f));
        }
        case AttributeType::Double: {
            double d = 0;
            if (!parseNumber(text, d)) badValue(entity, key, attribute, text, "not a number");
            return Value(d);
        }
        case AttributeType::Date: {
            double d = 0;
            if (!parseNumber(text, d)) badValue(entity, key, attribute, text, "not a number of seconds");
            return Value(Date{d});
        }
        case AttributeType::String: {
            const std::string_view encoding = node.attribute("encoding").value();
            // The parser gives an empty value for a missing attribute, so this is the ordinary
            // case of plain text.
            if (encoding.empty()) return Value(std::string(text));
            if (encoding != "base64") badValue(entity, key, attribute, text, "unknown encoding");
            auto bytes = decodeBase64(text);
            if (!bytes) badValue(entity, key, attribute, text, "not base64");
            // The decoded bytes become the string unchanged, including characters that XML text
            // cannot hold.
            return Value(std::string(bytes->begin(), bytes->end()));
        }
        case AttributeType::Binary: {
            auto bytes = decodeBase64(text);
            if (!bytes) badValue(entity, key, attribute, text, "not base64");
            return Value(std::move(*bytes));
        }
    }
    // Reached only when the type matches no case above, since each case returns or fails.
    badValue(entity, key, attribute, text, "of an unknown type");
}

// The parser lets an element repeat an attribute; XML does not.
void refuseRepeatedAttributes(const pugi::xml_node& node) {
    for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
        // Compares each pair once. That is quadratic, but elements of this format carry only a few
        // attributes.
        for (auto b = a.next_attribute(); b; b = b.next_attribute()) {
            if (std::string_view(a.name()) == b.name()) {
                fail("not-xml", format("is not a well-formed XML document (<%s> repeats the attribute %s)", node.name(),
                                       a.name()));
            }
        }
    }
}

// Builds one object from its element, with attributes set and relationships left as keys in the
// record. It runs on several threads at once, so it must only read the model and touch nothing
// that other records share.
ObjectRecord readObject(const ManagedObjectModel& model, const pugi::xml_node& node) {
    refuseRepeatedAttributes(node);
    const std::string_view entityName = node.attribute("entity").value();
    const auto* entity = model.entityNamed(entityName);
    if (!entity) {
        fail("wrong-schema", format("does not match this program's model: it holds objects of an unknown entity \"%@\"",
                                    std::string(entityName)));
    }
    ObjectRecord record;
    if (!parseKeyText(node.attribute("key").value(), record.key)) {
        fail("bad-value", format("has an object of %@ without a valid key (\"%@\")", entity->name(),
                                 std::string(node.attribute("key").value())));
    }
    record.object = entity->instantiate();
    // The attribute and relationship lists get their sizes here, so this must come before anything
    // below indexes into them.
    ObjectAccess::prepare(*record.object, *entity, ObjectID(entity, record.key, false));
    auto& attributes = ObjectAccess::attributes(*record.object);
    // A relationship's slot stays empty until resolve(), so unlike an attribute it cannot show
    // that it was already read; this list remembers it.
    std::vector<bool> seenRelationships(entity->relationships().size());
    for (const auto& child : node.children()) {
        // White space and comments between the elements are allowed. Other text, or any other kind
        // of node, means the file does not have the expected form.
        if (child.type() != pugi::node_element) {
            if (child.type() == pugi::node_pcdata && trimmed(child.value()).empty()) continue;
            if (child.type() == pugi::node_comment) continue;
            fail("wrong-schema", format("has unexpected content in %@", objectName(*entity, record.key)));
        }
        refuseRepeatedAttributes(child);
        const std::string_view element = child.name();
        const std::string_view name = child.attribute("name").value();
        if (element == "relationship") {
            const int index = entity->relationshipIndex(name);
            // Only the end of a pair marked storedInFile may appear. If both ends were accepted,
            // resolve() would set the pair twice, because it fills in the inverse end itself.
            if (index < 0 || !entity->relationships()[static_cast<size_t>(index)].storedInFile) {
                fail("wrong-schema", format("does not match this program's model: %@ has no stored relationship \"%@\"",
                                            entity->name(), std::string(name)));
            }
            if (seenRelationships[static_cast<size_t>(index)]) {
                fail("bad-value", format("gives %@.%@ of %@ twice", entity->name(), std::string(name),
                                         objectName(*entity, record.key)));
            }
            seenRelationships[static_cast<size_t>(index)] = true;
            std::vector<std::uint64_t> keys;
            std::string_view list = child.child_value();
            // Takes one key off the front each time round: "12 7 40" gives 12, then the list is "
            // 7 40", which is trimmed again. An element without keys gives an empty list and is
            // accepted.
            while (!(list = trimmed(list)).empty()) {
                const auto space = list.find_first_of(" \t\r\n");
                std::uint64_t key = 0;
                if (!parseKeyText(list.substr(0, space), key)) {
                    fail("bad-value", format("has a bad key in %@.%@ of %@", entity->name(), std::string(name),
                                             objectName(*entity, record.key)));
                }
                keys.push_back(key);
                list = space == std::string_view::npos ? std::string_view() : list.substr(space);
            }
            const auto& relationship = entity->relationships()[static_cast<size_t>(index)];
            // A to-one relationship may have no key or one key; more would silently overwrite each
            // other in resolve().
            if (!relationship.toMany && keys.size() > 1) {
                fail("bad-value", format("names %@ objects in the to-one %@.%@ of %@", std::to_string(keys.size()),
                                         entity->name(), relationship.name, objectName(*entity, record.key)));
            }
            record.references.emplace_back(index, std::move(keys));
            continue;
        }
        const int index = entity->attributeIndex(name);
        if (index < 0) {
            fail("wrong-schema", format("does not match this program's model: %@ has no attribute \"%@\"",
                                        entity->name(), std::string(name)));
        }
        const auto& attribute = entity->attributes()[static_cast<size_t>(index)];
        // The element's name is the type's name, so an attribute whose type differs from the
        // model's is reported as a schema mismatch before its text is parsed.
        if (element != attributeTypeName(attribute.type)) {
            fail("wrong-schema",
                 format("does not match this program's model: %@.%@ is stored as %@, the model has %s", entity->name(),
                        attribute.name, std::string(element), attributeTypeName(attribute.type)));
        }
        // prepare() left each attribute with an empty Value, so one that is no longer null was
        // already read from an earlier element.
        if (!attributes[static_cast<size_t>(index)].isNull()) {
            fail("bad-value",
                 format("gives %@.%@ of %@ twice", entity->name(), attribute.name, objectName(*entity, record.key)));
        }
        attributes[static_cast<size_t>(index)] = readAttribute(*entity, record.key, attribute, child);
    }
    return record;
}

// Sets both ends of every stored reference.
void resolve(const ManagedObjectModel& model, std::vector<ObjectRecord>& records,
             const std::vector<ObjectIndex::EntityMap>& byEntity) {
    // Runs on the calling thread alone, after the parallel part, because setting an inverse
    // changes objects that belong to other records.
    for (auto& record : records) {
        auto& object = *record.object;
        const auto& entity = object.entity();
        for (auto& [index, keys] : record.references) {
            const auto& relationship = entity.relationships()[static_cast<size_t>(index)];
            const auto& destinations = byEntity[relationship.destination->ordinal()];
            // Sorting puts equal keys side by side for the check below, and fixes the order in
            // which a to-many list is filled: "12 7 40" is linked as 7, 12, 40.
            std::sort(keys.begin(), keys.end());
            if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
                fail("bad-value", format("names one object twice in %@.%@ of %@", entity.name(), relationship.name,
                                         objectName(entity, record.key)));
            }
            for (const auto key : keys) {
                const auto it = destinations.find(key);
                // The maps already hold the objects of the whole file, so a key missing here is
                // really absent and not merely further on in the document.
                if (it == destinations.end()) {
                    fail("inconsistent",
                         format("has %@ naming %@ in %@, which the file does not hold", objectName(entity, record.key),
                                objectName(*relationship.destination, key), relationship.name));
                }
                const auto& target = it->second;
                if (relationship.toMany) {
                    ObjectAccess::many(object, static_cast<size_t>(index)).push_back(target);
                } else {
                    ObjectAccess::one(object, static_cast<size_t>(index)) = target;
                }
                const auto* inverse = relationship.inverse;
                // Without an inverse there is no other end to set.
                if (!inverse) continue;
                const auto inverseIndex =
                    static_cast<size_t>(relationship.destination->relationshipIndex(inverse->name));
                if (inverse->toMany) {
                    // This list grows in the order in which the referring objects stand in the
                    // file, not by key.
                    ObjectAccess::many(*target, inverseIndex).push_back(record.object);
                } else {
                    auto& back = ObjectAccess::one(*target, inverseIndex);
                    // A to-one inverse that is already set means that an earlier reference claimed
                    // the same target. Overwriting it would leave the earlier object pointing at a
                    // target that does not point back.
                    if (back) {
                        fail("inconsistent", format("has both %@ and %@ claiming %@ in %@", back->description(),
                                                    objectName(entity, record.key),
                                                    objectName(*relationship.destination, key), inverse->name));
                    }
                    back = record.object;
                }
            }
        }
    }
    (void)model;
}

// Linked objects hold references to each other, so dropping the records would not free them.
// Emptying the relationships first breaks those cycles.
void releaseAll(std::vector<ObjectRecord>& records) {
    for (auto& record : records) {
        // A record has no object if its chunk stopped on a failure before reaching it, or if
        // reading that very record failed.
        if (record.object) ObjectAccess::clearRelationships(*record.object);
    }
}

// Does the whole read in steps that depend on each other: parse, check the root, collect the
// object elements and their places in the text, build the objects in parallel, index them by key,
// then resolve the references.
LoadedStore readDocument(const std::string& path, const ManagedObjectModel& model) {
    // Kept unchanged (the parser works on its own copy): each object keeps its element's text.
    std::shared_ptr<std::string> shared;
    try {
        shared = std::make_shared<std::string>(readFile(path, kLargestStoreBytes));
    } catch (const Exception& e) {
        fail("unreadable", format("cannot be read: %@", e.reason()));
    }
    const std::string& text = *shared;
    if (text.empty()) fail("truncated", "is empty");
    pugi::xml_document document;
    // load_buffer() parses a copy, which keeps the offsets usable as positions in text.
    // parse_ws_pcdata_single keeps white space that is an element's only content, so a string
    // attribute of only spaces survives.
    const auto parsed = document.load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata,
        pugi::encoding_utf8);
    const auto size = static_cast<std::ptrdiff_t>(text.size());
    if (!parsed) {
        // An error close to the end suggests a file that was cut off. In a file of 10000 bytes an
        // error at 9800 counts, as 9800 + 256 reaches the size, while one at 9000 is reported as
        // "not-xml".
        if (parsed.status != pugi::status_no_document_element && parsed.offset + kTruncationWindow >= size &&
            text.find("<store") != std::string::npos) {
            fail("truncated", format("ends before its document is complete (cut off: %s at byte %@ of %@)",
                                     parsed.description(), std::to_string(parsed.offset), std::to_string(size)));
        }
        fail("not-xml", format("is not a well-formed XML document (%s at byte %@)", parsed.description(),
                               std::to_string(parsed.offset)));
    }
    // The parser accepts several root elements and text beside them, which XML does not allow, so
    // both are checked here.
    int roots = 0;
    for (const auto& node : document.children()) {
        if (node.type() == pugi::node_element) ++roots;
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            fail("not-xml", "is not a well-formed XML document (text outside the root element)");
        }
    }
    if (roots != 1) fail("not-xml", "is not a well-formed XML document (more than one root element)");
    const auto root = document.document_element();
    refuseRepeatedAttributes(root);
    if (std::string_view(root.name()) != "store") {
        fail("not-a-store", format("is not a Pellux store (its root element is <%s>)", root.name()));
    }
    int formatNumber = 0;
    if (!parseNumber(std::string_view(root.attribute("format").value()), formatNumber) || formatNumber < 1) {
        fail("not-a-store", "is not a Pellux store (it has no store format number)");
    }
    // Checked before anything else in the document is interpreted, so a newer file is reported as
    // such and not as a schema mismatch.
    if (formatNumber > kStoreFormat) {
        fail("newer-version", format("was written by a newer version of Pellux (store format %d; this version reads "
                                     "format %d)",
                                     formatNumber, kStoreFormat));
    }
    LoadedStore loaded;
    loaded.uuid = root.attribute("uuid").value();
    if (!isUUIDText(loaded.uuid)) fail("not-a-store", "is not a Pellux store (it has no valid store UUID)");
    // An entity without an <entity> element keeps next key 1. Since keys start at 1, the check
    // further down then refuses any object of that entity.
    loaded.nextKeys.assign(model.entities().size(), 1);
    loaded.objects.resize(model.entities().size());

    std::vector<pugi::xml_node> objectNodes;
    // Where each object's element starts in the text, and where the next element starts.
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> spans;
    // Points at the end of the latest object's span until the next element is met. It points into
    // spans, so it must be filled in and reset before emplace_back(), which may move the elements.
    std::ptrdiff_t* openEnd = nullptr;
    std::vector<bool> seenEntities(model.entities().size());
    for (const auto& child : root.children()) {
        if (child.type() == pugi::node_element) {
            // For an element the parser's offset is that of its name, one character after the '<'.
            const std::ptrdiff_t start = child.offset_debug() - 1;
            if (openEnd) *openEnd = start;
            openEnd = nullptr;
            if (std::string_view(child.name()) == "object") {
                // The end stays -1 until it is known, and a span with such an end is skipped when
                // stored text is handed out.
                spans.emplace_back(start, -1);
                openEnd = &spans.back().second;
            }
        }
        if (child.type() == pugi::node_comment) continue;
        if (child.type() != pugi::node_element) {
            if (child.type() == pugi::node_pcdata && trimmed(child.value()).empty()) continue;
            fail("wrong-schema", "has unexpected text in its <store> element");
        }
        refuseRepeatedAttributes(child);
        const std::string_view element = child.name();
        if (element == "object") {
            objectNodes.push_back(child);
        } else if (element == "entity") {
            const std::string_view name = child.attribute("name").value();
            const auto* entity = model.entityNamed(name);
            if (!entity) {
                fail("wrong-schema",
                     format("does not match this program's model: it has an unknown entity \"%@\"", std::string(name)));
            }
            if (seenEntities[entity->ordinal()]) fail("bad-value", format("lists the entity %@ twice", entity->name()));
            seenEntities[entity->ordinal()] = true;
            std::uint64_t next = 0;
            if (!parseKeyText(child.attribute("nextKey").value(), next)) {
                fail("bad-value", format("has no valid next key for the entity %@", entity->name()));
            }
            loaded.nextKeys[entity->ordinal()] = next;
        } else {
            fail("wrong-schema",
                 format("does not match this program's model: unexpected element <%@>", std::string(element)));
        }
    }

    if (openEnd) {
        // The last object ends where the root's end tag starts, when only white space follows it.
        const auto close = text.rfind("</store");
        // The last object has no following element to end it. The text after "</store" (7
        // characters) up to the '>', and after that '>', must be blank; otherwise the match might
        // not be the real end tag, and the object simply gets no stored text.
        const auto after = close == std::string::npos ? std::string::npos : text.find('>', close);
        if (after != std::string::npos && trimmed(std::string_view(text).substr(after + 1)).empty() &&
            trimmed(std::string_view(text).substr(close + 7, after - close - 7)).empty()) {
            *openEnd = static_cast<std::ptrdiff_t>(close);
        }
    }
    // With a byte-order mark the parser's offsets may not be the text's: write such files anew.
    if (text.starts_with("\xEF\xBB\xBF")) spans.assign(spans.size(), {-1, -1});
    // Sized in advance, so each thread writes only the records of its own chunk and no lock is
    // needed.
    std::vector<ObjectRecord> records(objectNodes.size());
    try {
        // Chunks have at least 256 objects once there is more than one: 600 objects give 600 / 256
        // = 2 chunks at most. The first failure by chunk order is raised again, so the problem
        // reported is the earliest in the file however the threads ran.
        parallelChunks(objectNodes.size(), 256, [&](size_t begin, size_t end, size_t) {
            for (size_t i = begin; i < end; ++i) {
                records[i] = readObject(model, objectNodes[i]);
                const auto [from, to] = spans[i];
                // Any span that is unknown or does not begin at a '<' is passed over. That costs
                // only the stored text; the object itself has been read and stays in the result.
                if (from < 0 || to <= from || to > size || text[static_cast<size_t>(from)] != '<') continue;
                const std::string_view element =
                    trimmed(std::string_view(text).substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
                // Text a strict parser might refuse is not copied: the object is written anew.
                if (isPlainXmlFragment(element)) ObjectAccess::setStoredText(*records[i].object, shared, element);
            }
        });
        for (auto& record : records) {
            const auto& entity = record.object->entity();
            // New objects take their keys from nextKeys, so an existing key at or above it could
            // be given out a second time. With next key 5, keys 1 to 4 are valid.
            if (record.key >= loaded.nextKeys[entity.ordinal()]) {
                fail("inconsistent",
                     format("holds %@ at or beyond the entity's next key %@", objectName(entity, record.key),
                            std::to_string(loaded.nextKeys[entity.ordinal()])));
            }
            auto& objects = loaded.objects[entity.ordinal()];
            // emplace() leaves an existing entry alone, so a repeated key shows up as not added
            // instead of replacing the first object.
            const auto [it, added] = objects.emplace(record.key, record.object);
            if (!added) fail("bad-value", format("holds %@ twice", objectName(entity, record.key)));
        }
        // Must follow the loop above, since references may name objects that come later in the
        // file.
        resolve(model, records, loaded.objects);
    } catch (...) {
        // Also needed when resolve() fails halfway, as some pairs are linked by then.
        releaseAll(records);
        throw;
    }
    return loaded;
}

}  // namespace

LoadedStore readStoreFile(const std::string& path, const ManagedObjectModel& model) {
    try {
        return readDocument(path, model);
    } catch (const Problem& problem) {
        // The one place where a Problem becomes an exception for callers, with the path and the
        // problem's code as separate entries. Exceptions of other types pass through unchanged.
        throw Exception(kStoreOpenException, "The store file " + path + " " + problem.text,
                        {{kStorePathKey, path}, {kStoreProblemKey, problem.code}});
    }
}

}  // namespace platform::store::detail
