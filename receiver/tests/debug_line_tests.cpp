/*
 * Checks the debug lines that the two texture callbacks and the slot release write. A small script
 * language drives the parameterised cases: its words arm device failures or call the callbacks
 * directly, on the test's own thread, while a DebugLineCapture collects the output. Those cases
 * look at the end of the last line and the number of lines; two separate tests compare whole
 * lines, with the fields of an offer and the counts given at shutdown.
 */
#include "debug_line_capture.h"
#include "receiver_test_scene.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

namespace {

// Lower-case digits without leading zeros, the form in which the lines show a handle.
std::string Hex(uint64_t value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// One row: a script of callbacks (as in the slot rules: +X shares X, -X unshares it,
// !o fails the next open as Wine does, !v the next view) and what the last line says.
struct OfferLineCase {
    const char* name;
    const char* script;
    const char* lastLineEnd;
};

void PrintTo(const OfferLineCase& row, std::ostream* out)
{
    *out << row.name << " [" << row.script << "]";
}

class ReceiverOfferLineTest : public ReceiverSceneTest, public ::testing::WithParamInterface<OfferLineCase> {
protected:
    // Carries out the script one blank-separated word at a time. A failure word only arms the
    // device, so it must come before the share it is to spoil and adds no line of its own.
    void Run(const char* script)
    {
        std::istringstream words(script);
        std::string word;
        while (words >> word) {
            if (word == "!o") {
                device_->FailOpens(1, E_NOTIMPL);
            } else if (word == "!v") {
                device_->FailShaderResourceViews(1);
            } else {
                const SharedTextureHandle handle = Handle(word[1]);
                if (word[0] == '+')
                    OnTextureShared(nullptr, L"sender", handle, 4, 4, 21, 1, L"screen output");
                else
                    OnTextureUnshared(nullptr, L"sender", handle);
            }
        }
    }

    // A letter gets its texture on first use and the same handle from then on, so "+B +B" offers
    // one texture twice and "-B" names the one shared before. '0' is the zero handle and 'x' one
    // that the device cannot open. The red channel tells the letters apart: A has 0, B 0.1, C 0.2.
    SharedTextureHandle Handle(char name)
    {
        if (name == '0') return 0;
        if (name == 'x') return 0x7777000;
        auto found = handles_.find(name);
        if (found != handles_.end()) return found->second;
        return handles_[name] = ShareSolidTexture(device_, {0.1f * static_cast<float>(name - 'A'), 0.5f, 0.5f, 1});
    }

    DebugLineCapture capture_;
    std::map<char, SharedTextureHandle> handles_;
};

TEST_P(ReceiverOfferLineTest, TheLastLineSaysWhatBecameOfTheTexture)
{
    const OfferLineCase& row = GetParam();
    Run(row.script);
    const std::vector<std::string> lines = capture_.Lines();
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    const std::string end = row.lastLineEnd;
    // Checked first, because the subtraction below is unsigned and would wrap for a line shorter
    // than the expected end.
    ASSERT_GE(last.size(), end.size()) << last;
    EXPECT_EQ(last.substr(last.size() - end.size()), end) << capture_.Text();
    // "+A +B -B" has two pluses and one minus, so three lines are due.
    EXPECT_EQ(lines.size(), static_cast<size_t>(std::count(row.script, row.script + strlen(row.script), '+') +
                                                std::count(row.script, row.script + strlen(row.script), '-')))
        << "one line for each callback\n"
        << capture_.Text();
}

// 0x80004001 is E_NOTIMPL, the code armed by !o; 0x80070057 is E_INVALIDARG and 0x8007000e
// E_OUTOFMEMORY.
const OfferLineCase OfferLineCases[] = {
    {"TheFirstTextureTakesTheTopFace", "+A", "opened into slot 0 (face top, y = +1)"},
    {"TheFifthTakesTheLastSlot", "+A +B +C +D +E", "opened into slot 4 (face z = +1)"},
    {"ASixthFindsNoSlot", "+A +B +C +D +E +F", "no slot: all 5 hold other textures; not opened"},
    {"AHeldTextureIsNotOpenedAgain", "+A +B +B", "held already in slot 1; not opened again"},
    {"AZeroHandleIsNotOpened", "+0", "not opened: a zero handle names no texture"},
    {"AnOpenThatFailsAsUnderWine", "!o +A", "opening it -> 0x80004001; no slot taken"},
    {"AHandleNobodyShared", "+x", "opening it -> 0x80070057; no slot taken"},
    {"AViewThatFails", "!v +A", "opened; CreateShaderResourceView -> 0x8007000e; no slot taken"},
    {"AnUnshareEmptiesItsSlot", "+A +B -B", "is no longer shared: slot 1 emptied, its face shows seafloor.dds"},
    {"AnUnshareOfWhatNoSlotHolds", "+A -x", "is no longer shared: no slot held it"},
};

INSTANTIATE_TEST_SUITE_P(Offers, ReceiverOfferLineTest, ::testing::ValuesIn(OfferLineCases),
                         [](const ::testing::TestParamInfo<OfferLineCase>& caseInfo) { return caseInfo.param.name; });

class ReceiverDebugLineTest : public ReceiverSceneTest {
protected:
    DebugLineCapture capture_;
};

// Everything the library told, as one line: a user can match it to the sender's.
TEST_F(ReceiverDebugLineTest, AnOfferLineNamesTheAnnouncerHandleSizeFormatAndDescription)
{
    const SharedTextureHandle handle = ShareSolidTexture(device_, {1, 0, 1, 1});
    OnTextureShared(nullptr, L"Vantrel sender test 64 BIT \u00fcber \u6d4b\u8bd5", handle, 320, 240, 116, 1,
                    L"screen output");
    // Non-ASCII letters are expected as UTF-8. The literal is split after \xbc because the b and e
    // that follow would otherwise be read as more hex digits.
    EXPECT_EQ(capture_.Lines(),
              std::vector<std::string>{"receiver-test: told of texture " + Hex(handle) +
                                       " from \"Vantrel sender test 64 BIT \xc3\xbc"
                                       "ber \xe6\xb5\x8b\xe8\xaf\x95\", "
                                       "320 x 240, format 116, usage 1, \"screen output\": opened into slot 0 (face "
                                       "top, y = +1)"});
}

// At shutdown, an empty table is told apart from one that was never offered anything.
TEST_F(ReceiverDebugLineTest, TheReleaseLineCountsHeldSlotsAndOffers)
{
    ReleaseReceivedTextures();
    OnTextureShared(nullptr, L"sender", ShareSolidTexture(device_, {1, 0, 0, 1}), 4, 4, 21, 1, L"");
    // This handle cannot be opened: it counts as an offer yet takes no slot, hence 2 held of 3
    // told.
    OnTextureShared(nullptr, L"sender", 0x7777000, 4, 4, 21, 1, nullptr);
    OnTextureShared(nullptr, L"sender", ShareSolidTexture(device_, {0, 1, 0, 1}), 4, 4, 21, 1, L"");
    ReleaseReceivedTextures();
    EXPECT_EQ(capture_.LinesWith("released the slot table"),
              (std::vector<std::string>{
                  "receiver-test: released the slot table: 0 of 5 slots held a texture; told of 0 texture(s) in all",
                  "receiver-test: released the slot table: 2 of 5 slots held a texture; told of 3 texture(s) in all"}));
    // Only the offer that failed to open has this text; the two with an empty description were
    // opened.
    EXPECT_EQ(capture_.LinesWith("\"\": opening it").size(), 1u) << "a null description is an empty one\n"
                                                                 << capture_.Text();
}

}  // namespace
