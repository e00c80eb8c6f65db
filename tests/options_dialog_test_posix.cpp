// The options dialog run through EditOptions on the substitute user interface, with a
// script playing the user: the state it opens in, OK, Enter, Cancel, Escape and the close
// box, the dictionary it fills, the host's resource bracket, and where it is placed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "export/options_dialog.h"
#include "frame/module_state.h"
#include "platform/win_ui.h"
#include "platform/win_ui_script.h"
#include "refhost/dict.h"
#include "tests/support/export_harness.h"

namespace {

using exporttest::ExportHarness;
using refhost::Dict;

// A value unlike the result codes the module itself uses, so finding it in a return value shows
// that the host's own code was passed on.
constexpr VosResult kHostCode = static_cast<VosResult>(0x80041234u);
constexpr const char* kDepthKey = "PixelFormat_BitsPerPixel";
constexpr const char* kCompressionKey = "PixelFormat_Compression";

// What the dialog showed when the script started.
struct Shown {
    UINT depth[4] = {};  // buttons 1000..1003
    UINT compression = 0;
    RECT rect = {};
    // Separates a dialog that never opened from one that opened with everything unchecked, since
    // both leave the other members at zero.
    bool seen = false;
};

// Edit stores the user's actions and calls EditOptions. When the dialog opens, the substitute
// interface calls RunScript, which notes what is shown and then plays those actions. TearDown
// checks that no window, device context or resource bracket is left open.
class OptionsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The script, screen size and failure switch live in the ui_script namespace and not in
        // the fixture. They are reset before and after each test so that one test's settings do
        // not reach the next.
        ui_script::Reset();
        // The hook is a plain function pointer, so the fixture travels as the context argument and
        // RunScript casts it back.
        ui_script::SetScript(&OptionsDialogTest::RunScript, this);
    }
    void TearDown() override {
        EXPECT_EQ(ui_script::OpenDeviceContexts(), 0);
        // Owner windows made by a test stay alive until the Reset below, so they are the count to
        // expect. A higher number means that a dialog was not destroyed.
        EXPECT_EQ(ui_script::LiveWindows(), ownerCount);
        // Checked after each test, so the bracket must balance on the cancel and failure paths as
        // well as after OK.
        EXPECT_EQ(h.host.callback.BeginCount(), h.host.callback.EndCount());
        EXPECT_EQ(h.host.callback.MismatchedEnds(), 0);
        const std::vector<std::string> problems = h.Finish();
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
        ui_script::Reset();
    }

    // Runs EditOptions with `user` playing the user after the dialog's state is noted.
    VosResult Edit(IVosDict** options, std::function<void(HWND)> user, VosWindow parent = nullptr) {
        // Passing nullptr gives an empty function, which RunScript skips. The dialog then closes
        // without a choice, which is enough for the placement tests.
        script = std::move(user);
        return h.Writer()->EditOptions(parent, options);
    }
    VosWindow Owner(RECT rect) {
        ++ownerCount;
        return ui_script::CreateOwnerWindow(rect);
    }
    // Writes the codec's fields directly and leaves depthAutomatic alone, whereas SetOptions(16,
    // 0) clears that flag in AutomaticDepthStaysAutomatic.
    void Options(int32_t depth, int32_t compression) {
        h.Codec().bitsPerPixel = depth;
        h.Codec().compression = compression;
    }

    static void RunScript(HWND dialog, void* context) {
        OptionsDialogTest* self = static_cast<OptionsDialogTest*>(context);
        // The state has to be read before the user's actions run, or it would show their effect
        // instead of the opening state.
        for (int i = 0; i < 4; ++i) self->shown.depth[i] = IsDlgButtonChecked(dialog, 1000 + i);
        self->shown.compression = IsDlgButtonChecked(dialog, 1004);
        GetWindowRect(dialog, &self->shown.rect);
        self->shown.seen = true;
        // One registered script serves every dialog, including one opened from inside another. In
        // that case this function is entered again, the inner dialog overwrites `shown`, and the
        // same user function must tell the two runs apart.
        if (self->script) self->script(dialog);
    }

    ExportHarness h;
    std::function<void(HWND)> script;
    Shown shown;
    int32_t ownerCount = 0;
};

// --- the state it opens in --------------------------------------------------------------

struct OpenCase {
    const char* name;
    int32_t depth;
    // Compared directly with the state of the check box, which works because BST_UNCHECKED is 0
    // and BST_CHECKED is 1.
    int32_t compression;
    int checkedButton;  // 0..3 for 1000..1003
};
// The last case uses a depth of 12, which matches no button, so the dialog falls back to the
// 24-bit one at index 2.
const OpenCase kOpenCases[] = {
    {"depth_8", 8, 0, 0},
    {"depth_16_compressed", 16, 1, 1},
    {"depth_24", 24, 0, 2},
    {"depth_32_compressed", 32, 1, 3},
    {"other_depth_shows_24", 12, 0, 2},
};
class OptionsDialogOpenTest : public OptionsDialogTest,
                              public ::testing::WithParamInterface<OpenCase> {};
TEST_P(OptionsDialogOpenTest, ChecksTheDepthButtonAndTheCompressionBox) {
    const OpenCase& c = GetParam();
    Options(c.depth, c.compression);
    IVosDict* options = nullptr;
    EXPECT_EQ(Edit(&options, [](HWND d) { ui_script::PressEscape(d); }), kVosErr_Cancelled);
    ASSERT_TRUE(shown.seen);
    // Looks at all four buttons, so a second one left checked fails as well as a wrong one.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(shown.depth[i], i == c.checkedButton ? BST_CHECKED : BST_UNCHECKED) << i;
    }
    EXPECT_EQ(shown.compression, static_cast<UINT>(c.compression));
}
INSTANTIATE_TEST_SUITE_P(OptionsDialog,
                         OptionsDialogOpenTest,
                         ::testing::ValuesIn(kOpenCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(OptionsDialogTest, IsBuiltFromTheTemplate) {
    IVosDict* options = nullptr;
    std::vector<int32_t> ids;
    std::vector<std::string> texts;
    std::string caption;
    // The script only looks and presses nothing, so this run ends as a cancel. The result is not
    // of interest here.
    Edit(&options, [&](HWND d) {
        caption = ui_script::WindowText(d);
        for (int32_t i = 0; i < ui_script::ControlCount(d); ++i) {
            ids.push_back(ui_script::ControlId(ui_script::ControlAt(d, i)));
            texts.push_back(ui_script::WindowText(ui_script::ControlAt(d, i)));
        }
    });
    EXPECT_EQ(caption, "Targa Options");
    // The other tests click by these numbers: 1 is OK, 2 is Cancel, 1000 to 1003 are the depths
    // and 1004 is the compression box. The label, which nobody addresses, has -1.
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 1000, 1001, 1002, 1003, 1004, -1}));
    EXPECT_EQ(texts,
              (std::vector<std::string>{"OK", "Cancel", "8-Bit", "16-Bit", "24-Bit",
                                        "32-Bit with Alpha", "Compression", "Color Depth:"}));
    const ui_script::DialogRun& run = ui_script::LastRun();
    EXPECT_EQ(run.templateId, 101u);
    // The dialog gets no pointer to its values through the creation parameter.
    EXPECT_EQ(run.initParam, 0);
}

// --- confirming ---------------------------------------------------------------------------

TEST_F(OptionsDialogTest, OkAtOnceKeepsTheOptionsAndPutsThemIntoANewDictionary) {
    Options(16, 1);
    h.Codec().depthAutomatic = 0;
    // Starting from null makes EditOptions obtain a dictionary from the host's services and hand
    // it back through this pointer.
    IVosDict* options = nullptr;
    EXPECT_EQ(Edit(&options, [](HWND d) { ui_script::Click(d, 1); }), kVosResult_Ok);
    EXPECT_EQ(h.Codec().bitsPerPixel, 16);
    EXPECT_EQ(h.Codec().compression, 1);
    ASSERT_EQ(h.host.services.Dicts().size(), 1u);
    Dict* made = h.host.services.Dicts()[0].get();
    EXPECT_EQ(options, made);
    ASSERT_EQ(made->Entries().size(), 2u);
    EXPECT_EQ(made->Entries()[0].key, kDepthKey);  // depth first
    EXPECT_EQ(made->Entries()[0].type, kVosDictType_Long);
    EXPECT_EQ(made->GetLong(kDepthKey), 16);
    EXPECT_EQ(made->GetLong(kCompressionKey), 1);
}

TEST_F(OptionsDialogTest, EnterConfirmsThroughTheDefaultButton) {
    Options(8, 0);
    IVosDict* options = nullptr;
    EXPECT_EQ(Edit(&options,
                   [](HWND d) {
                       // Ticking the box first makes the confirmed state differ from the initial
                       // one, so Enter cannot pass by merely closing the dialog.
                       ui_script::Click(d, 1004);
                       ui_script::PressEnter(d);
                   }),
              kVosResult_Ok);
    EXPECT_EQ(h.Codec().bitsPerPixel, 8);
    EXPECT_EQ(h.Codec().compression, 1);
}

TEST_F(OptionsDialogTest, ChoosingThirtyTwoBitsWithoutCompression) {
    Options(16, 1);
    IVosDict* options = nullptr;
    // Collects the four radio buttons after the click on 1003, then the compression box after its
    // own click. That box starts checked, so the click clears it and the last entry is 0.
    std::vector<UINT> afterClick;
    EXPECT_EQ(Edit(&options,
                   [&](HWND d) {
                       ui_script::Click(d, 1003);
                       for (int id = 1000; id <= 1003; ++id) {
                           afterClick.push_back(IsDlgButtonChecked(d, id));
                       }
                       ui_script::Click(d, 1004);
                       afterClick.push_back(IsDlgButtonChecked(d, 1004));
                       ui_script::Click(d, 1);
                   }),
              kVosResult_Ok);
    // "32-Bit with Alpha" is a plain radio button: the dialog checks it and clears the rest.
    EXPECT_EQ(afterClick, (std::vector<UINT>{0, 0, 0, 1, 0}));
    EXPECT_EQ(h.Codec().bitsPerPixel, 32);
    EXPECT_EQ(h.Codec().compression, 0);
    Dict* made = h.host.services.Dicts()[0].get();
    EXPECT_EQ(made->GetLong(kDepthKey), 32);
    EXPECT_EQ(made->GetLong(kCompressionKey), 0);
}

TEST_F(OptionsDialogTest, SixteenBitButtonChecksItself) {
    Options(32, 0);
    IVosDict* options = nullptr;
    EXPECT_EQ(Edit(&options,
                   [](HWND d) {
                       ui_script::Click(d, 1001);
                       ui_script::Click(d, 1);
                   }),
              kVosResult_Ok);
    EXPECT_EQ(h.Codec().bitsPerPixel, 16);
}

TEST_F(OptionsDialogTest, NoDepthButtonCheckedConfirmsTwentyFourBits) {
    Options(8, 0);
    IVosDict* options = nullptr;
    EXPECT_EQ(Edit(&options,
                   [](HWND d) {
                       // Clears the button that was checked, a state that clicking the radio
                       // buttons does not produce. Starting from 8 shows that the result is the
                       // 24-bit fallback and not the previous depth.
                       CheckDlgButton(d, 1000, BST_UNCHECKED);
                       // The codec must store 1 for this state and not the raw 2.
                       CheckDlgButton(d, 1004, 2);  // any non-zero state counts as checked
                       ui_script::Click(d, 1);
                   }),
              kVosResult_Ok);
    EXPECT_EQ(h.Codec().bitsPerPixel, 24);
    EXPECT_EQ(h.Codec().compression, 1);
}

TEST_F(OptionsDialogTest, ADictionaryAlreadyGivenIsUsedNotReplaced) {
    Options(24, 0);
    // Lives on the stack with a count of 0, so EditOptions must not keep a reference once it
    // returns. The count is checked at the end.
    Dict given;
    IVosDict* options = &given;
    EXPECT_EQ(Edit(&options,
                   [](HWND d) {
                       ui_script::Click(d, 1000);
                       ui_script::Click(d, 1);
                   }),
              kVosResult_Ok);
    EXPECT_EQ(options, &given);
    EXPECT_EQ(h.host.services.NewDictCalls(), 0);
    EXPECT_EQ(given.GetLong(kDepthKey), 8);
    EXPECT_EQ(given.GetLong(kCompressionKey), 0);
    EXPECT_EQ(given.RefCount(), 0u);
}

// Confirming the dialog must neither set nor clear the flag. The first run picks 8 bits and leaves
// it at 1. SetOptions then clears it, and a second confirmation leaves it at 0.
TEST_F(OptionsDialogTest, AutomaticDepthStaysAutomatic) {
    ASSERT_EQ(h.Codec().depthAutomatic, 1);  // a fresh instance
    IVosDict* options = nullptr;
    EXPECT_EQ(Edit(&options,
                   [](HWND d) {
                       ui_script::Click(d, 1000);
                       ui_script::Click(d, 1);
                   }),
              kVosResult_Ok);
    EXPECT_EQ(h.Codec().bitsPerPixel, 8);
    EXPECT_EQ(h.Codec().depthAutomatic, 1);

    ASSERT_EQ(h.SetOptions(16, 0), kVosResult_Ok);
    IVosDict* again = nullptr;
    EXPECT_EQ(Edit(&again, [](HWND d) { ui_script::Click(d, 1); }), kVosResult_Ok);
    EXPECT_EQ(h.Codec().depthAutomatic, 0);
}

// --- cancelling ---------------------------------------------------------------------------

struct CancelCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*user)(HWND);
};
// The first two cases change controls before leaving, which shows that edits stay in the dialog
// until it is confirmed. The last one does nothing at all, and the run must still come back as a
// cancel.
const CancelCase kCancelCases[] = {
    {"eight_bit_then_cancel",
     [](HWND d) {
         ui_script::Click(d, 1000);
         ui_script::Click(d, 1004);
         ui_script::Click(d, 2);
     }},
    {"escape",
     [](HWND d) {
         ui_script::Click(d, 1003);
         ui_script::PressEscape(d);
     }},
    {"close_box", [](HWND d) { ui_script::CloseBox(d); }},
    {"left_open", [](HWND) {}},
};
class OptionsDialogCancelTest : public OptionsDialogTest,
                                public ::testing::WithParamInterface<CancelCase> {};
TEST_P(OptionsDialogCancelTest, ChangesNothingAndPutsNothing) {
    Options(16, 0);
    // A fresh instance has 1 here, so using 0 would expose a cancel that put the default back.
    h.Codec().depthAutomatic = 0;
    IVosDict* options = nullptr;
    EXPECT_EQ(Edit(&options, GetParam().user), kVosErr_Cancelled);
    EXPECT_EQ(h.Codec().bitsPerPixel, 16);
    EXPECT_EQ(h.Codec().compression, 0);
    EXPECT_EQ(h.Codec().depthAutomatic, 0);
    // The dictionary made for the call stays with the caller, empty.
    ASSERT_EQ(h.host.services.Dicts().size(), 1u);
    EXPECT_EQ(options, h.host.services.Dicts()[0].get());
    EXPECT_EQ(h.host.services.Dicts()[0]->PutCalls(), 0);
    // The dialog did run and ended with its cancel result of 1, unlike the -1 of a dialog that
    // could not be created. EditOptions reports both as kVosErr_Cancelled.
    EXPECT_EQ(ui_script::LastRun().result, 1);
}
INSTANTIATE_TEST_SUITE_P(OptionsDialog,
                         OptionsDialogCancelTest,
                         ::testing::ValuesIn(kCancelCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The values a dialog shows and sets belong to its own EditOptions call: another
// instance's dialog, opened and confirmed while this one is open, changes only its own
// instance, and cancelling this one afterwards changes nothing here.
TEST_F(OptionsDialogTest, ADialogOpenedWithinAnotherKeepsItsOwnValues) {
    Options(16, 0);
    // Has its own host and codec, so a change that crosses over between the two dialogs shows up
    // in the wrong instance.
    ExportHarness other;
    other.Codec().bitsPerPixel = 8;
    other.Codec().compression = 0;
    IVosDict* options = nullptr;
    IVosDict* otherOptions = nullptr;
    int opened = 0;
    UINT innerShows8 = BST_UNCHECKED;
    VosResult inner = kVosErr_BadParam;
    const VosResult outer = Edit(&options, [&](HWND d) {
        // The first run is the outer dialog, which opens the inner one and cancels only after that
        // one has been confirmed. The second run is the inner dialog, which must show its own 8
        // bits and not the outer 16.
        if (opened++ == 0) {
            inner = other.Writer()->EditOptions(nullptr, &otherOptions);
            ui_script::Click(d, 2);
        } else {
            innerShows8 = IsDlgButtonChecked(d, 1000);
            ui_script::Click(d, 1003);
            ui_script::Click(d, 1004);
            ui_script::Click(d, 1);
        }
    });
    EXPECT_EQ(outer, kVosErr_Cancelled);
    EXPECT_EQ(inner, kVosResult_Ok);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(innerShows8, static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(h.Codec().bitsPerPixel, 16);
    EXPECT_EQ(h.Codec().compression, 0);
    EXPECT_EQ(other.Codec().bitsPerPixel, 32);
    EXPECT_EQ(other.Codec().compression, 1);
    // TearDown checks the bracket of `h` alone, so the second host is checked here.
    EXPECT_EQ(other.host.callback.BeginCount(), other.host.callback.EndCount());
}

// A dialog that never opened (DialogBoxParamA gives -1) is reported as a cancel and
// changes nothing.
TEST_F(OptionsDialogTest, ADialogThatCannotBeCreatedIsACancel) {
    Options(32, 1);
    // Stays set for the rest of the test and is undone by the Reset in TearDown.
    ui_script::FailDialogCreation(true);
    Dict given;
    IVosDict* options = &given;
    EXPECT_EQ(Edit(&options, nullptr), kVosErr_Cancelled);
    EXPECT_FALSE(shown.seen);
    EXPECT_EQ(ui_script::LastRun().result, -1);
    EXPECT_EQ(h.Codec().bitsPerPixel, 32);
    EXPECT_EQ(h.Codec().compression, 1);
    EXPECT_EQ(given.PutCalls(), 0);
    // The bracket was opened before the dialog was attempted, so it has to be closed even though
    // no dialog appeared.
    EXPECT_EQ(h.host.callback.EndCount(), 1);
}

// --- host calls ---------------------------------------------------------------------------

TEST_F(OptionsDialogTest, RunsFromTheHandleTheResourceBracketGives) {
    // Only the address matters: it serves as a handle value that differs from the module's own.
    int resources = 0;
    VosModule resourceModule = &resources;
    h.host.callback.SetResourceModule(resourceModule);
    IVosDict* options = nullptr;
    bool openInside = false;
    Edit(&options, [&](HWND d) {
        // Has to be sampled while the dialog is open, since both counts are 1 once EditOptions has
        // returned.
        openInside = h.host.callback.BeginCount() == 1 && h.host.callback.EndCount() == 0;
        ui_script::Click(d, 1);
    });
    EXPECT_TRUE(openInside);
    ASSERT_EQ(h.host.callback.BeginCount(), 1);
    ASSERT_EQ(h.host.callback.EndCount(), 1);
    EXPECT_EQ(h.host.callback.BeginCalls()[0].module, ModuleHandle());
    EXPECT_EQ(h.host.callback.EndCalls()[0].module, ModuleHandle());
    // The cookie that Begin handed out must come back in End, which is how the host pairs the two
    // calls.
    EXPECT_EQ(h.host.callback.EndCalls()[0].cookie, h.host.callback.BeginCalls()[0].cookie);
    // The template is loaded through the handle the host supplied, while the Begin and End calls
    // themselves name the module's own handle.
    EXPECT_EQ(static_cast<void*>(ui_script::LastRun().instance), resourceModule);
    EXPECT_EQ(h.host.services.DictServicesRefs(), 0u);
}

TEST_F(OptionsDialogTest, AFailingFirstPutIsReturnedAndTheSecondNotMade) {
    Options(16, 1);
    Dict given;
    // Fails the depth key, which is put first, so a count of one call proves that the compression
    // Put was never tried.
    given.FailPut(kDepthKey, kHostCode);
    IVosDict* options = &given;
    EXPECT_EQ(Edit(&options,
                   [](HWND d) {
                       ui_script::Click(d, 1002);
                       ui_script::Click(d, 1);
                   }),
              kHostCode);
    EXPECT_EQ(given.PutCalls(), 1);
    // The new depth stays in the codec although the call failed; nothing is rolled back.
    EXPECT_EQ(h.Codec().bitsPerPixel, 24);  // changed before the Put
}

TEST_F(OptionsDialogTest, AFailingSecondPutIsReturned) {
    Options(16, 1);
    Dict given;
    given.FailPut(kCompressionKey, kHostCode);
    IVosDict* options = &given;
    EXPECT_EQ(Edit(&options, [](HWND d) { ui_script::Click(d, 1); }), kHostCode);
    EXPECT_EQ(given.PutCalls(), 2);
    // The depth put before the failure stays in the dictionary, so a caller can be left with one
    // key of the two.
    EXPECT_EQ(given.GetLong(kDepthKey), 16);
    EXPECT_FALSE(given.Has(kCompressionKey));
}

// --- placement ----------------------------------------------------------------------------

TEST_F(OptionsDialogTest, GoesOverTheCentreOfItsOwner) {
    // This owner is 400 wide and 300 high. A dialog 200 wide would land at 100 + (400 - 200) / 2 =
    // 200.
    VosWindow owner = Owner({100, 100, 500, 400});
    IVosDict* options = nullptr;
    Edit(&options, nullptr, owner);
    const ui_script::DialogRun& run = ui_script::LastRun();
    EXPECT_EQ(static_cast<void*>(run.owner), owner);
    // The size is taken from the dialog as created, so the expected position does not rest on a
    // fixed pixel size.
    const LONG width = run.initialRect.right - run.initialRect.left;
    const LONG height = run.initialRect.bottom - run.initialRect.top;
    EXPECT_EQ(shown.rect.left, 100 + (400 - width) / 2);
    EXPECT_EQ(shown.rect.top, 100 + (300 - height) / 2);
    EXPECT_EQ(shown.rect.right - shown.rect.left, width);  // moved, not resized
    EXPECT_EQ(shown.rect.bottom - shown.rect.top, height);
    EXPECT_EQ(run.setWindowPosCalls, 1);
}

TEST_F(OptionsDialogTest, StaysOnTheScreen) {
    ui_script::SetScreenSize(640, 480);
    IVosDict* first = nullptr;
    // The owner's centre is at x = -100, so a centred dialog would start left of the screen and
    // has to be pushed back to 0.
    Edit(&first, nullptr, Owner({-300, 0, 100, 300}));
    EXPECT_EQ(shown.rect.left, 0);

    IVosDict* second = nullptr;
    // Here the centre is at x = 600, only 40 pixels from the right edge. A dialog wider than 80
    // would stick out, so its right side is held at 640.
    Edit(&second, nullptr, Owner({500, 0, 700, 300}));
    EXPECT_EQ(shown.rect.right, 640);
}

TEST_F(OptionsDialogTest, WithoutAParentIsCentredOnTheScreen) {
    ui_script::SetScreenSize(800, 600);
    IVosDict* options = nullptr;
    Edit(&options, nullptr, nullptr);
    const RECT& r = shown.rect;
    // With no owner the screen takes its place: a dialog 200 wide on this 800-pixel screen starts
    // at (800 - 200) / 2 = 300.
    EXPECT_EQ(r.left, (800 - (r.right - r.left)) / 2);
    EXPECT_EQ(r.top, (600 - (r.bottom - r.top)) / 2);
    EXPECT_EQ(ui_script::LastRun().owner, nullptr);
}

}  // namespace
