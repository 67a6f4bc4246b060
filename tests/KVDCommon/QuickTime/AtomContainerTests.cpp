#include "QuickTime/AtomContainer.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "KVDCommonTiger/NumberEndian.h"
#include "QuickTime/FourCharCode.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr OSType kVide = fourCharCode("vide");
constexpr OSType kSoun = fourCharCode("soun");
constexpr OSType kSptl = fourCharCode("sptl");
constexpr OSType kTprl = fourCharCode("tprl");
constexpr OSType kLeaf = fourCharCode("leaf");

// Runs `f` and checks that it raises QTAtomException with `status` (and `reason`, when given).
void expectAtomError(const std::function<void()>& f, OSStatus status, const std::string& reason = {}) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected status " << status;
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.name(), "QTAtomException");
        EXPECT_EQ(e.error().domain(), "NSOSStatusErrorDomain");
        EXPECT_EQ(e.error().code(), status) << e.reason();
        if (!reason.empty()) {
            EXPECT_EQ(e.reason(), reason);
        }
    }
}

void appendBig32(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// An atom header: size, type, id, 2 reserved, child count, 4 reserved.
void appendHeader(Bytes& b, std::uint32_t size, OSType type, std::uint32_t id, std::uint16_t childCount) {
    appendBig32(b, size);
    appendBig32(b, type);
    appendBig32(b, id);
    b.push_back(0);
    b.push_back(0);
    b.push_back(static_cast<std::uint8_t>(childCount >> 8));
    b.push_back(static_cast<std::uint8_t>(childCount));
    appendBig32(b, 0);
}

// The 12-byte container header followed by a root of `rootSize` bytes holding `childCount` children.
Bytes containerHead(std::uint32_t rootSize, std::uint16_t childCount) {
    Bytes b(12, 0);
    appendHeader(b, rootSize, fourCharCode("sean"), 1, childCount);
    return b;
}

// root -> 'vide' (id 1) -> 'sptl' (id 1, bytes 01 02); root -> 'soun' (id 7, no data)
std::shared_ptr<QTCocoaAtomContainer> sample() {
    auto c = QTCocoaAtomContainer::create();
    auto vide = c->root().addChildType(kVide, 1, 0);
    vide.addChildType(kSptl, 1, 0).setData(Bytes{0x01, 0x02});
    c->root().addChildType(kSoun, 7, 0);
    return c;
}

// A readable outline of the tree: type/id[:data size] per atom, children in brackets.
std::string outline(const QTCocoaAtom& atom) {
    std::string text = stringWithOSType(atom.type()) + "/" + std::to_string(atom.atomID());
    if (atom.isLeaf()) return text + ":" + std::to_string(atom.length());
    text += "[";
    auto children = atom.childEnumerator();
    while (auto child = children.nextObject()) text += outline(*child) + " ";
    return text + "]";
}

// --- Byte layout ---------------------------------------------------------------------------

TEST(AtomContainerBytes, EmptyContainerIsHeaderAndSeanRoot) {
    const Bytes expected = {0, 0, 0, 0,    0,   0,   0,   0,   0, 0, 0, 0,  // reserved, lock count
                            0, 0, 0, 0x14, 's', 'e', 'a', 'n', 0, 0, 0, 1,  // size 20, 'sean', id 1
                            0, 0, 0, 0,    0,   0,   0,   0};               // reserved, 0 children, reserved
    EXPECT_EQ(QTCocoaAtomContainer::create()->asData(), expected);
}

TEST(AtomContainerBytes, NestedAtomsAreWrittenBigEndianWithSizesIncludingChildren) {
    const Bytes expected = {
        0,    0,    0, 0,    0,   0,    0,   0,   0,   0,   0, 0, 0, 0, 0, 0x52, 's', 'e', 'a', 'n', 0, 0,
        0,    1,    0, 0,    0,   2,    0,   0,   0,   0,  // 82 bytes, 2 children
        0,    0,    0, 0x2A, 'v', 'i',  'd', 'e', 0,   0,   0, 1, 0, 0, 0, 1,    0,   0,   0,   0,  // 42 bytes, 1 child
        0,    0,    0, 0x16, 's', 'p',  't', 'l', 0,   0,   0, 1, 0, 0, 0, 0,    0,   0,   0,   0,  // 22 bytes, leaf
        0x01, 0x02, 0, 0,    0,   0x14, 's', 'o', 'u', 'n', 0, 0, 0, 7, 0, 0,    0,   0,   0,   0,   0, 0,  // 20 bytes,
                                                                                                            // empty
                                                                                                            // leaf
    };
    EXPECT_EQ(sample()->asData(), expected);
}

TEST(AtomContainerBytes, RoundTripKeepsTreeAndBytes) {
    auto c = sample();
    auto vide = c->findType(kVide);
    vide.addChildType(kTprl, -3, 1).setData(Bytes(300, 0xAB));
    auto deep = c->root().addChildType(kLeaf, 0x7FFFFFFF, 0);
    for (int i = 0; i < 5; ++i) deep = deep.addChildType(kLeaf, i + 1, 0);
    deep.setData(Bytes{9});

    const Bytes bytes = c->asData();
    auto back = QTCocoaAtomContainer::fromData(bytes);
    EXPECT_EQ(back->asData(), bytes);
    EXPECT_EQ(outline(back->root()), outline(c->root()));
    EXPECT_EQ(outline(back->root()),
              "sean/1[vide/1[tprl/-3:300 sptl/1:2 ] soun/7:0 leaf/2147483647[leaf/1[leaf/2[leaf/3[leaf/4[leaf/5:1 ] ] "
              "] ] ] ]");
    EXPECT_EQ(back->findType(kSptl).getData(), (Bytes{0x01, 0x02}));
}

TEST(AtomContainerBytes, ReservedFieldsAndLockCountAreIgnoredOnRead) {
    Bytes bytes = sample()->asData();
    bytes[0] = 0xFF;     // reserved
    bytes[11] = 3;       // lock count
    bytes[12 + 13] = 5;  // root's reserved 16 bits
    auto c = QTCocoaAtomContainer::fromData(bytes);
    EXPECT_EQ(c->asData(), sample()->asData());
}

// --- Malformed bytes -----------------------------------------------------------------------

struct MalformedCase {
    const char* name;
    std::function<Bytes()> bytes;
};

Bytes nested(int levels) {
    // root -> levels atoms, each the only child of the one before; the innermost is an empty leaf.
    Bytes b = containerHead(static_cast<std::uint32_t>(20 * (levels + 1)), levels > 0 ? 1 : 0);
    for (int i = 0; i < levels; ++i) {
        appendHeader(b, static_cast<std::uint32_t>(20 * (levels - i)), kLeaf, 1, i + 1 < levels ? 1 : 0);
    }
    return b;
}

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class AtomContainerMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(AtomContainerMalformed, RaisesInvalidAtomContainer) {
    const Bytes bytes = GetParam().bytes();
    expectAtomError([&] { QTCocoaAtomContainer::fromData(bytes); }, -2107);
}

INSTANTIATE_TEST_SUITE_P(Cases, AtomContainerMalformed,
                         ::testing::Values(MalformedCase{"Empty", [] { return Bytes{}; }},
                                           MalformedCase{"TruncatedContainerHeader", [] { return Bytes(5, 0); }},
                                           MalformedCase{"ContainerHeaderOnly", [] { return Bytes(12, 0); }},
                                           MalformedCase{"TruncatedRootHeader",
                                                         [] {
                                                             Bytes b = containerHead(20, 0);
                                                             b.pop_back();
                                                             return b;
                                                         }},
                                           MalformedCase{"RootNotSean",
                                                         [] {
                                                             Bytes b(12, 0);
                                                             appendHeader(b, 20, kVide, 1, 0);
                                                             return b;
                                                         }},
                                           MalformedCase{"RootSizeLargerThanData", [] { return containerHead(21, 0); }},
                                           MalformedCase{"RootSizeSmallerThanData",
                                                         [] {
                                                             Bytes b = containerHead(20, 0);
                                                             b.push_back(0);
                                                             return b;
                                                         }},
                                           MalformedCase{"RootHoldsData",
                                                         [] {
                                                             Bytes b = containerHead(22, 0);
                                                             b.insert(b.end(), {1, 2});
                                                             return b;
                                                         }},
                                           MalformedCase{"ChildCountLying",
                                                         [] {
                                                             Bytes b = containerHead(40, 2);
                                                             appendHeader(b, 20, kLeaf, 1, 0);
                                                             return b;
                                                         }},
                                           MalformedCase{"ChildCountBeyondRoom",
                                                         [] {
                                                             Bytes b = containerHead(40, 0xFFFF);
                                                             appendHeader(b, 20, kLeaf, 1, 0);
                                                             return b;
                                                         }},
                                           MalformedCase{"ZeroSizeAtom",
                                                         [] {
                                                             Bytes b = containerHead(40, 1);
                                                             appendHeader(b, 0, kLeaf, 1, 0);
                                                             return b;
                                                         }},
                                           MalformedCase{"SizeSmallerThanHeader",
                                                         [] {
                                                             Bytes b = containerHead(40, 1);
                                                             appendHeader(b, 19, kLeaf, 1, 0);
                                                             return b;
                                                         }},
                                           MalformedCase{"ChildLargerThanParent",
                                                         [] {
                                                             Bytes b = containerHead(44, 1);
                                                             appendHeader(b, 25, kLeaf, 1, 0);
                                                             b.insert(b.end(), {1, 2, 3, 4});
                                                             return b;
                                                         }},
                                           MalformedCase{"BytesAfterLastChild",
                                                         [] {
                                                             Bytes b = containerHead(44, 1);
                                                             appendHeader(b, 20, kLeaf, 1, 0);
                                                             b.insert(b.end(), {1, 2, 3, 4});
                                                             return b;
                                                         }},
                                           MalformedCase{"SizeNear4GiB",
                                                         [] {
                                                             Bytes b = containerHead(40, 1);
                                                             appendHeader(b, 0xFFFFFFFF, kLeaf, 1, 0);
                                                             return b;
                                                         }},
                                           MalformedCase{"NestingBomb", [] { return nested(65); }},
                                           MalformedCase{"TooManyAtoms",
                                                         [] {
                                                             // root -> A with 65535 empty leaves, B with one: 65539
                                                             // atoms in all.
                                                             const std::uint32_t aSize = 20 + 20 * 65535;
                                                             Bytes b = containerHead(20 + aSize + 40, 2);
                                                             appendHeader(b, aSize, kVide, 1, 0xFFFF);
                                                             for (int i = 0; i < 65535; ++i)
                                                                 appendHeader(b, 20, kLeaf,
                                                                              static_cast<std::uint32_t>(i), 0);
                                                             appendHeader(b, 40, kSoun, 1, 1);
                                                             appendHeader(b, 20, kLeaf, 1, 0);
                                                             return b;
                                                         }}),
                         [](const ::testing::TestParamInfo<MalformedCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(AtomContainerParse, SixtyFourLevelsAreAccepted) {
    auto c = QTCocoaAtomContainer::fromData(nested(64));
    int depth = 0;
    for (auto atom = c->root(); !atom.isLeaf(); atom = *atom.childEnumerator().nextObject()) ++depth;
    EXPECT_EQ(depth, 64);
}

TEST(AtomContainerParse, EveryTruncationRaises) {
    const Bytes whole = sample()->asData();
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        expectAtomError([&] { QTCocoaAtomContainer::fromData(part); }, -2107);
    }
}

// --- Values --------------------------------------------------------------------------------

struct IntCase {
    std::uint32_t value;
    int length;
    Bytes stored;
};

void PrintTo(const IntCase& c, std::ostream* os) {
    *os << c.value << " in " << c.length << " bytes";
}

class AtomSetInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(AtomSetInt, StoresLastBytesBigEndianAndReadsBack) {
    auto leaf = QTCocoaAtomContainer::create()->root().addChildType(kLeaf);
    leaf.setInt(GetParam().value, GetParam().length);
    EXPECT_EQ(leaf.getData(), GetParam().stored);
    const std::uint32_t mask = GetParam().length == 4 ? 0xFFFFFFFFu : (1u << (8 * GetParam().length)) - 1;
    EXPECT_EQ(leaf.getInt(), GetParam().value & mask);
}

INSTANTIATE_TEST_SUITE_P(Cases, AtomSetInt,
                         ::testing::Values(IntCase{258, 2, {0x01, 0x02}}, IntCase{258, 1, {0x02}},
                                           IntCase{0x01020304, 4, {0x01, 0x02, 0x03, 0x04}},
                                           IntCase{0x01020304, 3, {0x02, 0x03, 0x04}},
                                           IntCase{0xFFFFFFFE, 4, {0xFF, 0xFF, 0xFF, 0xFE}}));

TEST(AtomValues, SetIntRefusesLengthsOutsideOneToFour) {
    auto leaf = QTCocoaAtomContainer::create()->root().addChildType(kLeaf);
    for (int length : {5, 0, -1}) {
        expectAtomError([&] { leaf.setInt(1, length); }, -50, "Bad data length: " + std::to_string(length));
    }
    EXPECT_EQ(leaf.length(), 0u);
}

TEST(AtomValues, SetIntWithoutLengthKeepsThePresentLength) {
    auto leaf = QTCocoaAtomContainer::create()->root().addChildTypeIntData(kLeaf, 0, 2);
    leaf.setInt(0x1234FF);
    EXPECT_EQ(leaf.getData(), (Bytes{0x34, 0xFF}));
    auto empty = leaf.container()->root().addChildType(kLeaf);
    expectAtomError([&] { empty.setInt(1); }, -50, "Bad data length: 0");
}

TEST(AtomValues, GetIntRefusesDataOfOtherLengths) {
    auto leaf = QTCocoaAtomContainer::create()->root().addChildType(kLeaf);
    expectAtomError([&] { leaf.getInt(); }, -50, "Bad data length: 0");
    leaf.setData(Bytes(5, 1));
    expectAtomError([&] { leaf.getInt(); }, -50, "Bad data length: 5");
}

TEST(AtomValues, OSTypeIsStoredInHostOrderUnlikeInts) {
    auto root = QTCocoaAtomContainer::create()->root();
    auto code = root.addChildTypeOSType(kSptl, fourCharCode("avc1"));
    const Bytes hostOrder =
        hostByteOrder() == ByteOrder::LittleEndian ? Bytes{'1', 'c', 'v', 'a'} : Bytes{'a', 'v', 'c', '1'};
    EXPECT_EQ(code.getData(), hostOrder);
    EXPECT_EQ(code.getOSType(), fourCharCode("avc1"));
    EXPECT_EQ(root.addChildTypeIntData(kTprl, fourCharCode("avc1"), 4).getData(), (Bytes{'a', 'v', 'c', '1'}));

    code.setData(Bytes{1, 2, 3});
    expectAtomError([&] { code.getOSType(); }, -50, "Atom doesn't contain OSType");
}

TEST(AtomValues, LeafWithoutDataAndParentsAnswerLengthZero) {
    auto c = sample();
    EXPECT_EQ(c->findType(kSoun).length(), 0u);
    EXPECT_EQ(c->findType(kVide).length(), 0u);
    EXPECT_TRUE(c->findType(kSoun).getData().empty());
    expectAtomError([&] { c->findType(kVide).getData(); }, -2102, "Can't get atom data");
    expectAtomError([&] { c->findType(kVide).setData(Bytes{1}); }, -2102, "Can't set atom data");
}

// --- Building and removing -----------------------------------------------------------------

TEST(AtomBuilding, IndexPlacesAmongAllChildrenAndZeroAppends) {
    auto c = QTCocoaAtomContainer::create();
    auto root = c->root();
    root.addChildType(kVide, 1, 0);
    root.addChildType(kSoun, 1, 1);  // first
    root.addChildType(kTprl, 1, 3);  // one past the end
    root.addChildType(kSptl, 1, 2);
    EXPECT_EQ(outline(root), "sean/1[soun/1:0 sptl/1:0 vide/1:0 tprl/1:0 ]");
    expectAtomError([&] { root.addChildType(kLeaf, 1, 6); }, -2104, "Can't add atom");
    expectAtomError([&] { root.addChildType(kLeaf, 1, -1); }, -2104, "Can't add atom");
}

TEST(AtomBuilding, AtomIDZeroTakesSmallestFreeIDOfItsType) {
    auto root = QTCocoaAtomContainer::create()->root();
    root.addChildType(kLeaf, 2, 0);
    root.addChildType(kVide, 1, 0);
    EXPECT_EQ(root.addChildType(kLeaf).atomID(), 1);
    EXPECT_EQ(root.addChildType(kLeaf).atomID(), 3);
    EXPECT_EQ(root.addChildType(kVide).atomID(), 2);
    expectAtomError([&] { root.addChildType(kLeaf, 2, 0); }, -2105, "Can't add atom");
    EXPECT_EQ(root.countChildren(), 5);
}

TEST(AtomBuilding, LeafHoldingDataTakesNoChildren) {
    auto sptl = sample()->findType(kSptl);
    expectAtomError([&] { sptl.addChildType(kLeaf); }, -2109, "Can't add atom");
    sptl.setData({});
    EXPECT_EQ(sptl.addChildType(kLeaf).parent()->qtAtom(), sptl.qtAtom());
}

TEST(AtomBuilding, DepthLimitHoldsWhileBuilding) {
    auto atom = QTCocoaAtomContainer::create()->root();
    for (int i = 0; i < 64; ++i) atom = atom.addChildType(kLeaf);
    expectAtomError([&] { atom.addChildType(kLeaf); }, -108, "Can't add atom");
    // What was built reads back.
    EXPECT_EQ(QTCocoaAtomContainer::fromData(atom.container()->asData())->asData(), atom.container()->asData());
}

TEST(AtomBuilding, HandlesStayValidAcrossSiblingInsertsAndRemovals) {
    auto c = QTCocoaAtomContainer::create();
    auto root = c->root();
    auto first = root.addChildType(kVide, 1, 0);
    auto firstChild = first.addChildTypeIntData(kSptl, 7, 1);
    auto second = root.addChildType(kSoun, 1, 0);
    auto kept = second.addChildTypeIntData(kTprl, 0xBEEF, 2);

    root.addChildType(kLeaf, 1, 1);  // before everything
    second.addChildType(kLeaf, 1, 1).setData(Bytes(100, 0));
    first.remove();

    EXPECT_EQ(kept.getInt(), 0xBEEFu);
    EXPECT_EQ(kept.parent()->type(), kSoun);
    EXPECT_EQ(outline(root), "sean/1[leaf/1:0 soun/1[leaf/1:100 tprl/1:2 ] ]");
    for (const auto& gone : {first, firstChild}) {
        expectAtomError([&] { gone.type(); }, -2106, "Can't get atom type");
        expectAtomError([&] { gone.atomID(); }, -2106, "Can't get atom id");
        expectAtomError([&] { gone.length(); }, -2106, "Can't get atom size");
        expectAtomError([&] { gone.getData(); }, -2106, "Can't get atom data");
        expectAtomError([&] { gone.setData(Bytes{1}); }, -2106, "Can't set atom data");
        expectAtomError([&] { gone.addChildType(kLeaf); }, -2106, "Can't add atom");
        expectAtomError([&] { gone.remove(); }, -2106, "Can't remove atom");
    }
    // A new atom never takes a removed atom's number.
    EXPECT_NE(root.addChildType(kVide).qtAtom(), first.qtAtom());
    expectAtomError([&] { root.remove(); }, -2106, "Can't remove atom");
}

TEST(AtomBuilding, InsertChildrenCopiesWholeSubtrees) {
    auto target = QTCocoaAtomContainer::create();
    target->root().addChildType(kLeaf);
    auto source = sample();
    target->root().insertChildren(*source);
    EXPECT_EQ(outline(target->root()), "sean/1[leaf/1:0 vide/1[sptl/1:2 ] soun/7:0 ]");

    // Copies are independent of the source, and a container may copy into itself.
    source->findType(kSptl).setData(Bytes{9});
    EXPECT_EQ(target->findType(kSptl).getData(), (Bytes{0x01, 0x02}));
    target->findType(kVide).insertChildren(*target);
    EXPECT_EQ(outline(target->root()),
              "sean/1[leaf/1:0 vide/1[sptl/1:2 leaf/1:0 vide/1[sptl/1:2 ] soun/7:0 ] soun/7:0 ]");
}

// --- Searching and enumerating ---------------------------------------------------------------

TEST(AtomSearch, FindsDescendantAtAnyDepth) {
    auto c = QTCocoaAtomContainer::create();
    auto deep = c->root().addChildType(kSoun).addChildType(kLeaf).addChildType(kVide);
    auto sptl = deep.addChildType(kSptl);
    EXPECT_EQ(c->findType(kSptl), sptl);
    EXPECT_EQ(c->findType(kSptl, kVide), sptl);
    EXPECT_EQ(c->findType(0), c->root());
    EXPECT_EQ(c->root().findDescendantOfType(kTprl, Die::No), std::nullopt);
    expectAtomError([&] { c->findType(kTprl); }, -2101, "Can't find descendant atom");
    expectAtomError([&] { c->findType(kTprl, kVide); }, -2101, "Can't find descendant atom");
    expectAtomError([&] { c->findType(kSptl, kTprl); }, -2101, "Can't find descendant atom");
}

TEST(AtomSearch, EarlierBranchWinsOverShallowerLaterOne) {
    auto c = QTCocoaAtomContainer::create();
    auto deepFirst = c->root().addChildType(kVide).addChildType(kLeaf).addChildType(kSptl, 1, 0);
    c->root().addChildType(kSoun).addChildType(kSptl, 2, 0);
    EXPECT_EQ(c->findType(kSptl), deepFirst);
    // A direct child still comes before any deeper atom.
    auto direct = c->root().addChildType(kSptl, 3, 0);
    EXPECT_EQ(c->findType(kSptl), direct);
}

TEST(AtomSearch, FindChildByTypeAndID) {
    auto root = QTCocoaAtomContainer::create()->root();
    root.addChildType(kLeaf, 1, 0);
    auto two = root.addChildType(kLeaf, 2, 0);
    EXPECT_EQ(root.findChildOfType(kLeaf, 2), two);
    EXPECT_EQ(root.findChildOfType(kLeaf, 3), std::nullopt);
    EXPECT_EQ(root.findChildOfType(kVide), std::nullopt);
}

TEST(AtomEnumerator, AnswersChildrenInOrderThenKeepsAnsweringNone) {
    auto c = sample();
    auto children = c->root().childEnumerator();
    EXPECT_EQ(children.nextObject()->type(), kVide);
    EXPECT_EQ(children.nextObject()->type(), kSoun);
    EXPECT_EQ(children.nextObject(), std::nullopt);
    EXPECT_EQ(children.nextObject(), std::nullopt);
    EXPECT_EQ(c->findType(kSptl).childEnumerator().nextObject(), std::nullopt);
}

TEST(AtomEnumerator, SurvivesInsertsBeforeItsPositionAndReportsRemovedPositions) {
    auto c = sample();
    auto root = c->root();
    auto children = root.childEnumerator();
    auto vide = *children.nextObject();
    root.addChildType(kLeaf, 1, 1);  // before 'vide'
    EXPECT_EQ(children.nextObject()->type(), kSoun);

    auto again = root.childEnumerator();
    again.nextObject();  // the new leaf
    root.findChildOfType(kLeaf)->remove();
    expectAtomError([&] { again.nextObject(Die::Yes); }, -2106, "Can't get next child atom");
    EXPECT_EQ(again.nextObject(Die::No), std::nullopt);

    auto ofRemoved = vide.childEnumerator();
    vide.remove();
    EXPECT_EQ(ofRemoved.nextObject(Die::No), std::nullopt);
}

TEST(AtomHandles, KeepTheirContainerAlive) {
    QTCocoaAtom sptl = sample()->findType(kSptl);
    EXPECT_EQ(sptl.getInt(), 258u);
    EXPECT_TRUE(sptl.parent()->parent()->isRoot());
    EXPECT_EQ(sptl.container()->root().parent(), std::nullopt);
    EXPECT_EQ(sptl.container()->root().type(), fourCharCode("sean"));
}

}  // namespace
