// The options dialog apart from any window: which depth button opens checked, which depth
// the buttons stand for, what each command does, where the dialog goes over its owner,
// and the EditOptions paths that end before a dialog opens. Runs on every target.
#include "export/options_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refhost/dict.h"
#include "tests/support/export_harness.h"

namespace {

using exporttest::ExportHarness;
using refhost::Dict;

// An injected host failure. The tests compare against this same value to show that EditOptions
// passes the host's code through unchanged instead of replacing it with one of its own.
constexpr VosResult kHostCode = static_cast<VosResult>(0x80041234u);

// --- initial depth button ---------------------------------------------------------------

struct ButtonCase {
    const char* name;
    int32_t bitsPerPixel;
    int32_t button;
};
// Only the exact depths 8, 16, 24 and 32 have a button of their own. Anything else, including 0,
// 15 and negative values, opens with the 24-bit button, 1002.
const ButtonCase kButtonCases[] = {
    {"depth_8", 8, 1000},   {"depth_16", 16, 1001}, {"depth_24", 24, 1002},
    {"depth_32", 32, 1003}, {"depth_0", 0, 1002},   {"depth_12", 12, 1002},
    {"depth_15", 15, 1002}, {"negative", -8, 1002}, {"depth_64", 64, 1002},
};
class DepthButtonTest : public ::testing::TestWithParam<ButtonCase> {};
TEST_P(DepthButtonTest, MatchesTable) {
    EXPECT_EQ(DepthButtonFor(GetParam().bitsPerPixel), GetParam().button);
}
INSTANTIATE_TEST_SUITE_P(OptionsDialog,
                         DepthButtonTest,
                         ::testing::ValuesIn(kButtonCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- depth from the button states -------------------------------------------------------

struct StatesCase {
    const char* name;
    bool depth8, depth16, depth24, depth32;
    int32_t depth;
};
// The states are taken in rising order of depth and the first one set wins, so 8 and 32 together
// give 8. With none set the answer is 24, the same fallback as for the initial button.
const StatesCase kStatesCases[] = {
    {"only_8", true, false, false, false, 8},
    {"only_16", false, true, false, false, 16},
    {"only_24", false, false, true, false, 24},
    {"only_32", false, false, false, true, 32},
    {"none_is_24", false, false, false, false, 24},
    {"8_wins_over_32", true, false, false, true, 8},
    {"16_wins_over_24", false, true, true, false, 16},
    {"24_wins_over_32", false, false, true, true, 24},
};
class DepthFromButtonsTest : public ::testing::TestWithParam<StatesCase> {};
TEST_P(DepthFromButtonsTest, MatchesTable) {
    const StatesCase& c = GetParam();
    EXPECT_EQ(DepthFromButtons(c.depth8, c.depth16, c.depth24, c.depth32), c.depth);
}
INSTANTIATE_TEST_SUITE_P(OptionsDialog,
                         DepthFromButtonsTest,
                         ::testing::ValuesIn(kStatesCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- commands ---------------------------------------------------------------------------

struct CommandCase {
    const char* name;
    int32_t id;
    int32_t notification;
    OptionsCommand command;
};
// OK and Cancel act whatever the notification is. For the depth buttons and 1004 it matters: only
// notification 0 counts as a click, and other codes are left unhandled. Ids with no action of
// their own, such as 999 and 1005, still count as handled when clicked, so both ends of the depth
// range are pinned.
const CommandCase kCommandCases[] = {
    {"ok_clicked", 1, 0, kOptionsCommand_Confirm},
    {"ok_any_notification", 1, 5, kOptionsCommand_Confirm},
    {"cancel_clicked", 2, 0, kOptionsCommand_Cancel},
    {"cancel_any_notification", 2, 6, kOptionsCommand_Cancel},
    {"depth_8_clicked", 1000, 0, kOptionsCommand_CheckDepth},
    {"depth_16_clicked", 1001, 0, kOptionsCommand_CheckDepth},
    {"depth_32_clicked", 1003, 0, kOptionsCommand_CheckDepth},
    {"depth_8_focus_notification", 1000, 6, kOptionsCommand_NotHandled},
    {"compression_clicked", 1004, 0, kOptionsCommand_Handled},
    {"compression_notification", 1004, 5, kOptionsCommand_NotHandled},
    {"below_depth_buttons", 999, 0, kOptionsCommand_Handled},
    {"above_depth_buttons", 1005, 0, kOptionsCommand_Handled},
    {"static_label", 0xFFFF, 0, kOptionsCommand_Handled},
};
class CommandTest : public ::testing::TestWithParam<CommandCase> {};
TEST_P(CommandTest, MatchesTable) {
    EXPECT_EQ(CommandFor(GetParam().id, GetParam().notification), GetParam().command);
}
INSTANTIATE_TEST_SUITE_P(OptionsDialog,
                         CommandTest,
                         ::testing::ValuesIn(kCommandCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- placement --------------------------------------------------------------------------

struct PlacementCase {
    const char* name;
    // Given as left, top, right, bottom, with right and bottom just outside: {100, 100, 500, 400}
    // is 400 wide and 300 high.
    ScreenRect owner;
    int32_t dialogWidth, dialogHeight;
    int32_t screenWidth, screenHeight;
    ScreenPoint at;
};
// The position is the owner's corner plus half the difference in size, then clamped to the screen.
// In the first row x is 100 + (400 - 200) / 2 = 200. Past the right edge, 500 + 200 is over 640,
// so x goes back to 640 - 200 = 440. At the bottom, 700 + (60 - 100) / 2 = 680 would end at 780,
// so y becomes 768 - 100 = 668.
const PlacementCase kPlacementCases[] = {
    {"centred_over_owner", {100, 100, 500, 400}, 200, 100, 1024, 768, {200, 200}},
    {"off_the_left_goes_to_0", {-300, 0, 100, 300}, 200, 100, 1024, 768, {0, 100}},
    {"past_the_right_goes_back", {500, 0, 700, 300}, 200, 100, 640, 480, {440, 100}},
    {"off_the_top_goes_to_0", {0, -400, 400, 0}, 200, 100, 1024, 768, {100, 0}},
    {"past_the_bottom_goes_back", {0, 700, 400, 760}, 200, 100, 1024, 768, {100, 668}},
    // (199 - 200) / 2 is 0, not -1: the offset truncates toward zero.
    {"one_pixel_narrower_owner", {50, 50, 249, 149}, 200, 100, 1024, 768, {50, 50}},
    {"three_pixels_narrower_owner", {50, 50, 247, 147}, 200, 100, 1024, 768, {49, 49}},
    {"odd_excess_rounds_down", {50, 50, 253, 153}, 200, 100, 1024, 768, {51, 51}},
    // The right clamp is not followed by the left one: wider than the screen ends left of 0.
    {"wider_than_screen", {200, 0, 1200, 300}, 800, 100, 640, 480, {-160, 100}},
    // A dialog that would start left of 0 starts at 0 even when it then overhangs the right.
    {"wider_than_screen_from_left", {0, 0, 640, 300}, 800, 100, 640, 480, {0, 100}},
    {"screen_as_owner", {0, 0, 1024, 768}, 232, 178, 1024, 768, {396, 295}},
};
class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};
TEST_P(PlacementTest, MatchesTable) {
    const PlacementCase& c = GetParam();
    // Only the dialog's size may count. It starts at 1000, 1000, so a result that let the current
    // position leak in would miss the expected values.
    const ScreenRect dialog = {1000, 1000, 1000 + c.dialogWidth, 1000 + c.dialogHeight};
    const ScreenPoint at = CenteredPosition(dialog, c.owner, c.screenWidth, c.screenHeight);
    EXPECT_EQ(at.x, c.at.x);
    EXPECT_EQ(at.y, c.at.y);
}
INSTANTIATE_TEST_SUITE_P(OptionsDialog,
                         PlacementTest,
                         ::testing::ValuesIn(kPlacementCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- EditOptions before any dialog -------------------------------------------------------

class EditOptionsEarlyTest : public ::testing::Test {
protected:
    // Sets known options first, so that an early exit which changed them would show. A fatal
    // failure here keeps the test body from running, but TearDown still runs.
    void SetUp() override { ASSERT_EQ(h.SetOptions(16, 1), kVosResult_Ok); }
    void TearDown() override {
        const std::vector<std::string> problems = h.Finish();
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    }
    // Reads the codec's own state, so it catches options changed on a path that nevertheless
    // returned the right error. The two counts show that the host was not told of a dialog
    // beginning or ending.
    void ExpectNoDialogAndOptionsKept() {
        EXPECT_EQ(h.host.callback.BeginCount(), 0);
        EXPECT_EQ(h.host.callback.EndCount(), 0);
        EXPECT_EQ(h.Codec().bitsPerPixel, 16);
        EXPECT_EQ(h.Codec().compression, 1);
        EXPECT_EQ(h.Codec().depthAutomatic, 0);
    }

    // A new harness for each test, since the framework builds the fixture afresh, so injected
    // failures and call counts do not carry over.
    ExportHarness h;
};

// The missing output pointer has to be noticed before the host is asked for services. The empty
// call list also shows that SetUp made no create call, so call 1 in the tests below is the first
// one from EditOptions.
TEST_F(EditOptionsEarlyTest, NullPointerIsBadParamWithoutAnyHostCall) {
    EXPECT_EQ(h.Writer()->EditOptions(nullptr, nullptr), kVosErr_BadParam);
    EXPECT_TRUE(h.host.callback.CreateCalls().empty());
    ExpectNoDialogAndOptionsKept();
}

TEST_F(EditOptionsEarlyTest, ServicesFailureIsReturned) {
    h.host.callback.FailCreateCall(1, kHostCode);
    IVosDict* options = nullptr;
    EXPECT_EQ(h.Writer()->EditOptions(nullptr, &options), kHostCode);
    EXPECT_EQ(options, nullptr);
    // With no services there is nothing to make a dictionary from, so the path has to end before
    // NewDict.
    EXPECT_EQ(h.host.services.NewDictCalls(), 0);
    ExpectNoDialogAndOptionsKept();
}

TEST_F(EditOptionsEarlyTest, AskedForDictionaryServices) {
    // The failure is there to end EditOptions right after the request, before a dialog could open.
    // Its result is ignored here because this test looks only at what was asked for.
    h.host.callback.FailCreateCall(1, kHostCode);
    IVosDict* options = nullptr;
    h.Writer()->EditOptions(nullptr, &options);
    // Stops the test unless there was exactly one request, since the lines below index the first
    // entry.
    ASSERT_EQ(h.host.callback.CreateCalls().size(), 1u);
    EXPECT_TRUE(SameID(h.host.callback.CreateCalls()[0].clsid, CLSID_CVosDaxServices));
    EXPECT_TRUE(SameID(h.host.callback.CreateCalls()[0].iid, IID_IVosDictServices));
}

// Fails one step later: the services were obtained, so they have to be given back on the way out.
// NewDictCalls of 1 proves that the path got that far, and a reference count of 0 that nothing is
// still held.
TEST_F(EditOptionsEarlyTest, NewDictFailureReleasesServicesAndIsReturned) {
    h.host.services.FailNewDict(1, kHostCode);
    IVosDict* options = nullptr;
    EXPECT_EQ(h.Writer()->EditOptions(nullptr, &options), kHostCode);
    EXPECT_EQ(h.host.services.NewDictCalls(), 1);
    EXPECT_EQ(h.host.services.DictServicesRefs(), 0u);
    ExpectNoDialogAndOptionsKept();
}

}  // namespace
