// The general pasteboard: the system's type names travel as our own MIME types, strings also
// as plain text, and other programs' text reads back as the string type.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QMimeData>

#include "../../support/QtTestSupport.h"
#include "ui/Pasteboard.h"

using namespace platform;
using namespace platform::ui;

TEST(PasteboardTests, TypeNamesRoundTripThroughMimeTypes) {
    struct Case {
        std::string type;
        QString mime;
    };
    const Case cases[] = {
        {"Objects-CompressionPreset", "application/x-pellux-pasteboard;Objects-CompressionPreset"},
        {"NSStringPboardType", "application/x-pellux-pasteboard;NSStringPboardType"},
        {"odd type/;x", "application/x-pellux-pasteboard;odd%20type%2F%3Bx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mimeTypeForPasteboardType(c.type), c.mime);
        EXPECT_EQ(pasteboardTypeForMimeType(c.mime), c.type);
    }
    EXPECT_FALSE(pasteboardTypeForMimeType("text/plain").has_value());
}

TEST(PasteboardTests, DataByTypeAndStringsForOtherPrograms) {
    pellux_test::application();
    auto& board = Pasteboard::generalPasteboard();
    const Value::Data archive{0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x00, 0xff};
    board.setData({{"Objects-Folder", archive}, {kStringPboardType, Value::Data{'h', 'i'}}});
    EXPECT_EQ(board.types(), (std::vector<std::string>{"Objects-Folder", "NSStringPboardType"}));  // in the order given
    EXPECT_EQ(board.availableType({"Objects-CompressionPreset", "Objects-Folder"}), "Objects-Folder");
    EXPECT_EQ(board.dataForType("Objects-Folder"), archive);
    EXPECT_FALSE(board.dataForType("Objects-CompressionPreset").has_value());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "hi");

    // Text another program copied reads as the string type.
    QGuiApplication::clipboard()->setText("from elsewhere");
    EXPECT_EQ(board.types(), std::vector<std::string>{"NSStringPboardType"});
    EXPECT_EQ(board.stringValue(), "from elsewhere");
    EXPECT_FALSE(board.availableType({"Objects-Folder"}).has_value());
}
