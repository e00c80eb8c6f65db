// The options dialog of the real 32-bit DLL: its resource compared with the template the
// substitute builds from, and the dialog itself opened through EditOptions with a timer
// playing the user inside the modal loop. The dialog tests need a display (run them with
// scripts/win32-dialog-test.sh, which starts a virtual X server) and skip without one.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "export/options_dialog_template.h"
#include "frame/codec_instance.h"
#include "host/holders.h"
#include "refhost/dict.h"
#include "refhost/host.h"

namespace {

using refhost::Dict;

// The dictionary entries that accepting the dialog fills in, read back with GetLong: the depth in
// bits, and the compression as 0 or 1.
constexpr const char* kDepthKey = "PixelFormat_BitsPerPixel";
constexpr const char* kCompressionKey = "PixelFormat_Compression";

// GetModuleHandleA loads nothing and adds no reference: it returns null unless the DLL is already
// in the process. The resource functions would take that null as the test program itself, so the
// fixture asserts that the host has loaded first.
HMODULE PluginModule() {
    return GetModuleHandleA("targa_import_export.dll");
}

// --- the resource -------------------------------------------------------------------------

struct ExpectedControl {
    // Wider than the 16-bit field in the template, so a control with id -1 has to be compared as
    // 65535.
    int32_t id;
    const char* className;
    const char* text;
    DWORD style;
    int16_t x, y, width, height;
};
// Expands the same control list that the substitute's template comes from. #cls turns the bare
// class token into a string, and the base style is added here because the resource stores the
// complete style of each control.
#define TARGA_TEST_CONTROL(id, cls, text, style, x, y, width, height) \
    {id, #cls, text, (style) | TARGA_OPTIONS_CONTROL_BASE_STYLE, x, y, width, height},
const ExpectedControl kExpectedControls[] = {TARGA_OPTIONS_DIALOG_CONTROLS(TARGA_TEST_CONTROL)};
#undef TARGA_TEST_CONTROL

// Reads a DLGTEMPLATE field by field.
class TemplateReader {
public:
    TemplateReader(const uint8_t* from, size_t size) : bytes(from), end(from + size) {}
    bool Ok() const { return ok; }
    uint16_t Word() {
        // A read past the end clears ok for good, leaves the position alone and returns 0. That
        // zero also ends a string in NameOrOrdinal, so a truncated resource cannot make its loop
        // run on.
        if (at + 2 > end) {
            ok = false;
            return 0;
        }
        const uint16_t v = static_cast<uint16_t>(at[0] | at[1] << 8);
        at += 2;
        return v;
    }
    uint32_t Dword() {
        // The low word is read in a statement of its own because the operands of | have no fixed
        // order of evaluation. The bytes 78 56 34 12 give 0x12345678.
        const uint32_t low = Word();
        return low | static_cast<uint32_t>(Word()) << 16;
    }
    int16_t Short() { return static_cast<int16_t>(Word()); }
    // A string or an ordinal (0xFFFF then the number, given as "#number").
    std::string NameOrOrdinal() {
        // The words FFFF 0080 give "#128", while a single zero word gives the empty string.
        // Characters are cut from 16 bits to 8, which is enough for the plain ASCII texts compared
        // here.
        const uint16_t first = Word();
        if (first == 0xFFFF) return "#" + std::to_string(Word());
        std::string text;
        for (uint16_t c = first; ok && c != 0; c = Word()) text += static_cast<char>(c);
        return text;
    }
    // Alignment counts from the start of the template, not from the address in memory: at offset
    // 54 this skips two bytes to 56, and at 56 it skips none.
    void AlignDword() {
        while (ok && (at - bytes) % 4 != 0) ++at;
    }

private:
    // Has to stay declared before the read position, whose default initializer copies it; members
    // are initialized in order of declaration.
    const uint8_t* bytes;
    const uint8_t* end;
    const uint8_t* at = bytes;
    bool ok = true;
};

// The dialog format stores the predefined window classes as numbers, 0x80 for buttons and 0x82 for
// static texts. The result has the form NameOrOrdinal returns, so the two strings compare
// directly; another class name is passed through as text.
std::string ClassOrdinal(const char* className) {
    if (std::string(className) == "Button") return "#128";
    if (std::string(className) == "Static") return "#130";
    return className;
}

class OptionsDialogResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test looks for
        // resources in a DLL that did not load.
        ASSERT_TRUE(host.Loaded()) << host.LoadError();
        host.RecordCalls(true);
    }
    refhost::Host host;
};

BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR into) {
    // The enumeration hands its last argument through untouched, here the address of the caller's
    // set. Returning TRUE asks for the next language; stopping at the first would hide a second
    // copy.
    reinterpret_cast<std::set<WORD>*>(into)->insert(language);
    return TRUE;
}

TEST_F(OptionsDialogResourceTest, IsStoredOnceInUsEnglish) {
    std::set<WORD> languages;
    EnumResourceLanguagesA(PluginModule(), MAKEINTRESOURCEA(5) /* RT_DIALOG */,
                           MAKEINTRESOURCEA(TARGA_OPTIONS_DIALOG_ID), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    // 1033 is 0x0409, US English. A missing dialog leaves the set empty and fails here as well.
    EXPECT_EQ(languages, (std::set<WORD>{1033}));
}

TEST_F(OptionsDialogResourceTest, MatchesTheTemplate) {
    HRSRC found = FindResourceExA(PluginModule(), MAKEINTRESOURCEA(5) /* RT_DIALOG */,
                                  MAKEINTRESOURCEA(TARGA_OPTIONS_DIALOG_ID),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(found, nullptr);
    const uint8_t* data =
        static_cast<const uint8_t*>(LockResource(LoadResource(PluginModule(), found)));
    TemplateReader r(data, SizeofResource(PluginModule(), found));

    // From here the reads must follow the order of a DLGTEMPLATE, since each one moves the reader
    // on: a field left out or added shifts all later comparisons. The point size and typeface
    // after the caption are present because the style contains DS_SETFONT.
    EXPECT_EQ(r.Dword(),
              static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT));
    EXPECT_EQ(r.Dword(), 0u);  // extended style
    // Stored before the position and size, but compared only after the header has been read.
    const uint16_t controlCount = r.Word();
    EXPECT_EQ(r.Short(), 0);
    EXPECT_EQ(r.Short(), 0);
    EXPECT_EQ(r.Short(), 151);
    EXPECT_EQ(r.Short(), 96);
    EXPECT_EQ(r.NameOrOrdinal(), "");  // no menu
    EXPECT_EQ(r.NameOrOrdinal(), "");  // the dialog class
    EXPECT_EQ(r.NameOrOrdinal(), "Targa Options");
    EXPECT_EQ(r.Word(), 8);
    EXPECT_EQ(r.NameOrOrdinal(), "MS Sans Serif");
    // Fatal, because the loop below reads one item per expected control and would run into
    // unrelated bytes if the numbers differed.
    ASSERT_EQ(controlCount, sizeof(kExpectedControls) / sizeof(kExpectedControls[0]));
    for (const ExpectedControl& c : kExpectedControls) {
        SCOPED_TRACE(c.text);
        // Each item starts on a 4-byte boundary, while the strings and the creation data word
        // before it may end between two.
        r.AlignDword();
        EXPECT_EQ(r.Dword(), c.style);
        EXPECT_EQ(r.Dword(), 0u);
        EXPECT_EQ(r.Short(), c.x);
        EXPECT_EQ(r.Short(), c.y);
        EXPECT_EQ(r.Short(), c.width);
        EXPECT_EQ(r.Short(), c.height);
        EXPECT_EQ(r.Word(), static_cast<uint16_t>(c.id));
        EXPECT_EQ(r.NameOrOrdinal(), ClassOrdinal(c.className));
        EXPECT_EQ(r.NameOrOrdinal(), c.text);
        EXPECT_EQ(r.Word(), 0);  // no creation data
    }
    // Needed besides the comparisons: reads past the end return 0, which would match fields
    // expected to be zero.
    EXPECT_TRUE(r.Ok());
}

// Spot checks of the table against the dialog's layout, so an edit of the one template
// cannot slip through both targets unnoticed.
TEST(OptionsDialogTemplateTable, HoldsTheDialogLayout) {
    // The low four bits of a button's style hold its type, so the mask removes flags such as
    // WS_TABSTOP before comparing. The indexes follow the order of the control list, so inserting
    // a control means adjusting them.
    const ExpectedControl& ok = kExpectedControls[0];
    EXPECT_EQ(ok.id, 1);
    EXPECT_EQ(ok.style & 0xF, static_cast<DWORD>(BS_DEFPUSHBUTTON));
    EXPECT_EQ(kExpectedControls[3].style & 0xF, static_cast<DWORD>(BS_AUTORADIOBUTTON));
    EXPECT_EQ(kExpectedControls[6].style & 0xF, static_cast<DWORD>(BS_AUTOCHECKBOX));
    EXPECT_EQ(kExpectedControls[7].id, -1);
}

// --- the dialog -----------------------------------------------------------------------------

// A step of the user; true when it is done and the next may follow.
typedef std::function<bool(HWND dialog)> Step;

bool Click(HWND dialog, int id) {
    // Sent, not posted: the button and the dialog have handled the click when this returns, so a
    // following Note step sees the new state.
    SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
    return true;
}
bool Key(HWND dialog, WPARAM key) {
    // Posted, so that the key passes through the modal loop's dialog key handling, which turns
    // Enter into the default button and Escape into a cancel. A message sent straight to the
    // dialog procedure would bypass that.
    PostMessageA(dialog, WM_KEYDOWN, key, 0);
    return true;
}
Step ClickOn(int id) {
    return [id](HWND d) { return Click(d, id); };
}
Step Press(WPARAM key) {
    return [key](HWND d) { return Key(d, key); };
}
Step CloseTheBox() {
    // If posting fails the step returns false and is tried again at the next tick.
    return [](HWND d) { return PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE; };
}

// Plays the user from a thread timer, which the dialog's own modal loop dispatches.
class UserPlayer {
public:
    explicit UserPlayer(std::vector<Step> plan) : steps(std::move(plan)) {}

    VosResult Run(IVosWriter* writer, VosWindow parent, IVosDict** options) {
        // The timer callback has no parameter for user data, so it finds the player through this
        // static pointer. That allows one running player at a time, and the pointer must be set
        // before the timer starts.
        current = this;
        // Without a window the timer belongs to this thread's message queue. EditOptions blocks in
        // the modal loop, which takes the ticks from that queue, about one every 20 ms.
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, &UserPlayer::Tick);
        const VosResult r = writer->EditOptions(parent, options);
        KillTimer(nullptr, timer);
        current = nullptr;
        return r;
    }
    // True once every step has reported that it is done, including for an empty plan.
    bool Finished() const { return next == steps.size(); }
    bool TimedOut() const { return timedOut; }

private:
    static BOOL CALLBACK FindDialog(HWND window, LPARAM into) {
        char className[16] = {};
        char caption[32] = {};
        GetClassNameA(window, className, sizeof(className));
        GetWindowTextA(window, caption, sizeof(caption));
        // "#32770" is the system's class for dialog boxes; the caption tells this one from other
        // dialogs of the thread. Returning FALSE ends the enumeration with the window stored.
        if (std::string(className) == "#32770" && std::string(caption) == "Targa Options") {
            *reinterpret_cast<HWND*>(into) = window;
            return FALSE;
        }
        return TRUE;
    }

    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        UserPlayer* self = current;
        // A step can dispatch messages while it runs, and with them another tick. The flag keeps
        // that nested tick from running the same step again before next has moved on.
        if (self == nullptr || self->busy) return;
        self->busy = true;
        HWND dialog = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), &UserPlayer::FindDialog,
                          reinterpret_cast<LPARAM>(&dialog));
        ++self->ticks;
        if (dialog != nullptr && !self->Finished()) {
            // At most one step per tick. A step that returns false stays current and is called
            // again at the next tick, which is how TakeScreenshot waits without blocking the
            // dialog's painting.
            if (self->steps[self->next](dialog)) ++self->next;
        } else if (dialog != nullptr && self->ticks > 1500) {
            self->timedOut = true;  // about 30 seconds: end it rather than hang the suite
            EndDialog(dialog, 1);
        }
        self->busy = false;
    }

    static UserPlayer* current;
    std::vector<Step> steps;
    size_t next = 0;
    int ticks = 0;
    bool busy = false;
    bool timedOut = false;
};
UserPlayer* UserPlayer::current = nullptr;

bool HaveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0';
}

// TARGA_DIALOG_SHOT_DIR (a Unix folder) asks for a screenshot of the open dialog: the test
// writes dialog-open.txt with the dialog's rectangle there and waits for dialog-shot-done,
// which the script creates once ImageMagick has taken the picture.
std::string ShotFolder() {
    const char* dir = std::getenv("TARGA_DIALOG_SHOT_DIR");
    if (dir == nullptr || dir[0] == '\0') return std::string();
    // Wine maps drive Z: to the Unix root by default, so "/tmp/shots" becomes "Z:/tmp/shots".
    return dir[0] == '/' ? std::string("Z:") + dir : std::string(dir);
}

Step TakeScreenshot() {
    // Steps are copied as std::function objects, and the shared pointer makes all the copies count
    // on the same number.
    auto waited = std::make_shared<int>(0);
    return [waited](HWND d) {
        const std::string folder = ShotFolder();
        if (folder.empty()) return true;
        ++*waited;
        // Tested for equality so that the request is written once: 25 ticks of 20 ms are half a
        // second.
        if (*waited == 25) {  // half a second to paint, then ask for the picture
            RECT r = {};
            GetWindowRect(d, &r);
            // Written under another name and renamed, so the script never reads half a line.
            const std::string part = folder + "/dialog-open.part";
            if (std::FILE* f = std::fopen(part.c_str(), "w")) {
                std::fprintf(f, "%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left,
                             r.bottom - r.top);
                std::fclose(f);
                MoveFileA(part.c_str(), (folder + "/dialog-open.txt").c_str());
            }
        }
        if (*waited <= 25) return false;
        const std::string done = folder + "/dialog-shot-done";
        if (GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        // At the 776th call the step counts as done even without a picture, so a missing
        // screenshot does not fail the test.
        return *waited > 25 + 750;  // give up after about 15 seconds
    };
}

class OptionsDialogWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp and the test body is not run, but TearDown still is, so it has to
        // cope with an instance that was never created.
        if (!HaveDisplay()) GTEST_SKIP() << "no display (run scripts/win32-dialog-test.sh)";
        ASSERT_TRUE(host.Loaded()) << host.LoadError();
        host.RecordCalls(true);
        instance = host.NewInstance();
        ASSERT_NE(instance, nullptr);
        writer = instance->Get<IVosWriter>(IID_IVosWriter);
        ASSERT_TRUE(writer);
    }
    void TearDown() override {
        for (HWND w : owners) DestroyWindow(w);
        // The writer's reference is given up before the instance is destroyed, and the host's
        // problems are read last so that they cover the destruction too.
        writer.Reset();
        if (instance) instance->Destroy();
        if (!HaveDisplay()) return;
        EXPECT_EQ(host.callback.BeginCount(), host.callback.EndCount());
        const std::vector<std::string> problems = host.Problems();
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    }
    // Gives direct access to the codec's fields inside the DLL's object, so the tests set up and
    // check its state without going through an interface.
    CVosDaxTargaCodec& Codec() { return *AsCodec(instance->Record()); }
    void Options(int32_t depth, int32_t compression) {
        Codec().bitsPerPixel = depth;
        Codec().compression = compression;
    }
    VosResult Play(std::vector<Step> steps, IVosDict** options, VosWindow parent = nullptr) {
        UserPlayer player(std::move(steps));
        const VosResult r = player.Run(writer.Get(), parent, options);
        // Fails when the dialog closed before the plan was through, for example because an early
        // step already ended it.
        EXPECT_TRUE(player.Finished());
        EXPECT_FALSE(player.TimedOut());
        return r;
    }
    // Takes edges, not a size. A popup without a border fills exactly this rectangle, which the
    // centring test relies on; TearDown destroys the window.
    HWND Owner(int left, int top, int right, int bottom) {
        HWND w = CreateWindowExA(0, "STATIC", "owner", WS_POPUP | WS_VISIBLE, left, top,
                                 right - left, bottom - top, nullptr, nullptr, nullptr, nullptr);
        owners.push_back(w);
        return w;
    }

    refhost::Host host;
    std::unique_ptr<refhost::Instance> instance;
    HostRef<IVosWriter> writer;
    std::vector<HWND> owners;
};

// Records the four depth buttons and the check box as the dialog shows them.
Step Note(std::vector<UINT>* into) {
    return [into](HWND d) {
        into->clear();
        // 1000 to 1003 are the buttons for 8, 16, 24 and 32 bits, and 1004 is the compression box.
        // With 16 bits and compression the result is {0, 1, 0, 0, 1}.
        for (int id = 1000; id <= 1004; ++id) into->push_back(IsDlgButtonChecked(d, id));
        return true;
    };
}

TEST_F(OptionsDialogWindowTest, ThirtyTwoBitsWithoutCompression) {
    Options(16, 1);
    std::vector<UINT> opened, chosen;
    IVosDict* options = nullptr;
    // Clicking 1003 moves the selection from 16 to 32 bits, and clicking 1004 clears the box that
    // was set. Ending with button 1 accepts both.
    EXPECT_EQ(Play({Note(&opened), TakeScreenshot(), ClickOn(1003), ClickOn(1004), Note(&chosen),
                    ClickOn(1)},
                   &options),
              kVosResult_Ok);
    EXPECT_EQ(opened, (std::vector<UINT>{0, 1, 0, 0, 1}));
    EXPECT_EQ(chosen, (std::vector<UINT>{0, 0, 0, 1, 0}));
    EXPECT_EQ(Codec().bitsPerPixel, 32);
    EXPECT_EQ(Codec().compression, 0);
    // The call started with a null dictionary pointer, so exactly one has to be obtained from the
    // host and handed back.
    ASSERT_EQ(host.services.Dicts().size(), 1u);
    Dict* made = host.services.Dicts()[0].get();
    EXPECT_EQ(options, made);
    EXPECT_EQ(made->GetLong(kDepthKey), 32);
    EXPECT_EQ(made->GetLong(kCompressionKey), 0);
}

TEST_F(OptionsDialogWindowTest, OpensWithTheButtonOfTheDepth) {
    const struct {
        int32_t depth;
        std::vector<UINT> shown;
    } cases[] = {{8, {1, 0, 0, 0, 0}}, {24, {0, 0, 1, 0, 0}}, {32, {0, 0, 0, 1, 0}}};
    for (const auto& c : cases) {
        Options(c.depth, 0);
        std::vector<UINT> opened;
        IVosDict* options = nullptr;
        // Leaving with Escape stores nothing, so each round shows just the depth set by Options.
        EXPECT_EQ(Play({Note(&opened), Press(VK_ESCAPE)}, &options), kVosErr_Cancelled);
        EXPECT_EQ(opened, c.shown) << c.depth;
    }
}

TEST_F(OptionsDialogWindowTest, OkAtOnceIntoAGivenDictionary) {
    Options(16, 1);
    Dict given;
    IVosDict* options = &given;
    // Enter alone presses the default button, which accepts the values the dialog opened with.
    EXPECT_EQ(Play({Press(VK_RETURN)}, &options), kVosResult_Ok);
    EXPECT_EQ(options, &given);
    EXPECT_EQ(host.services.NewDictCalls(), 0);
    EXPECT_EQ(given.GetLong(kDepthKey), 16);
    EXPECT_EQ(given.GetLong(kCompressionKey), 1);
    EXPECT_EQ(Codec().depthAutomatic, 1);  // untouched on a fresh instance
}

TEST_F(OptionsDialogWindowTest, CancelEscapeAndTheCloseBoxChangeNothing) {
    // The first two ways select 8 bits before cancelling, so an early write to the codec would
    // show as 8 instead of 24.
    const std::vector<Step> ways[] = {
        {ClickOn(1000), ClickOn(2)}, {ClickOn(1000), Press(VK_ESCAPE)}, {CloseTheBox()}};
    for (const std::vector<Step>& way : ways) {
        Options(24, 1);
        IVosDict* options = nullptr;
        EXPECT_EQ(Play(way, &options), kVosErr_Cancelled);
        EXPECT_EQ(Codec().bitsPerPixel, 24);
        EXPECT_EQ(Codec().compression, 1);
        // Even a cancelled call hands back a dictionary, but with nothing put into it.
        ASSERT_NE(options, nullptr);
        EXPECT_EQ(static_cast<Dict*>(options)->PutCalls(), 0);
    }
    // One pair of calls for each of the three ways, so leaving by cancel also closes the bracket.
    EXPECT_EQ(host.callback.BeginCount(), 3);
    EXPECT_EQ(host.callback.EndCount(), 3);
    for (const auto& call : host.callback.BeginCalls()) {
        EXPECT_EQ(static_cast<void*>(call.module), static_cast<void*>(PluginModule()));
    }
}

// Where the dialog stands once it is open, with the owner's rectangle and the screen's
// size it was placed from.
struct Placement {
    RECT dialog = {};
    int screenWidth = 0, screenHeight = 0;
};
Step Measure(Placement* into) {
    return [into](HWND d) {
        GetWindowRect(d, &into->dialog);
        into->screenWidth = GetSystemMetrics(SM_CXSCREEN);
        into->screenHeight = GetSystemMetrics(SM_CYSCREEN);
        return true;
    };
}

TEST_F(OptionsDialogWindowTest, IsCentredOverItsOwnerAndKeptOnTheScreen) {
    Placement centred, left, right, alone;
    IVosDict* a = nullptr;
    IVosDict* b = nullptr;
    IVosDict* c = nullptr;
    IVosDict* d = nullptr;
    // The owner is 400 by 300 pixels. A dialog 240 wide, for example, would start at 100 + (400 -
    // 240) / 2 = 180.
    Play({Measure(&centred), Press(VK_ESCAPE)}, &a, Owner(100, 100, 500, 400));
    // This owner's centre is at x = -100, so plain centring would put the dialog off the left
    // edge; it has to start at 0.
    Play({Measure(&left), Press(VK_ESCAPE)}, &b, Owner(-300, 0, 100, 300));
    const int sw = centred.screenWidth;
    // Here the centre lies on the right edge of the screen and half the dialog would hang over, so
    // its right side has to be moved back to sw.
    Play({Measure(&right), Press(VK_ESCAPE)}, &c, Owner(sw - 100, 0, sw + 100, 300));
    Play({Measure(&alone), Press(VK_ESCAPE)}, &d, nullptr);

    // The size is taken from the first placement and reused for the case without an owner.
    const LONG dw = centred.dialog.right - centred.dialog.left;
    const LONG dh = centred.dialog.bottom - centred.dialog.top;
    EXPECT_EQ(centred.dialog.left, 100 + (400 - dw) / 2);
    EXPECT_EQ(centred.dialog.top, 100 + (300 - dh) / 2);
    EXPECT_EQ(left.dialog.left, 0);
    EXPECT_EQ(right.dialog.right, sw);
    // No parent: centred on the screen.
    EXPECT_EQ(alone.dialog.left, (sw - dw) / 2);
    EXPECT_EQ(alone.dialog.top, (centred.screenHeight - dh) / 2);
}

// Needs no display: without the resource, DialogBoxParamA fails before any window exists,
// which the host learns as a cancel.
TEST(OptionsDialogWithoutResource, IsACancelWithTheBracketClosed) {
    refhost::Host host;
    ASSERT_TRUE(host.Loaded()) << host.LoadError();
    host.RecordCalls(true);
    // Set before the instance is created. A null name gives the module of the running program.
    host.callback.SetResourceModule(GetModuleHandleA(nullptr));  // the test program: no dialog
    std::unique_ptr<refhost::Instance> instance = host.NewInstance();
    ASSERT_NE(instance, nullptr);
    {
        // The inner scope releases the writer before the instance is destroyed below.
        HostRef<IVosWriter> writer = instance->Get<IVosWriter>(IID_IVosWriter);
        CVosDaxTargaCodec& codec = *AsCodec(instance->Record());
        // Distinct nonzero settings, so that a reset to zero on the failure path would be noticed.
        codec.bitsPerPixel = 8;
        codec.compression = 1;
        Dict given;
        IVosDict* options = &given;
        EXPECT_EQ(writer->EditOptions(nullptr, &options), kVosErr_Cancelled);
        EXPECT_EQ(codec.bitsPerPixel, 8);
        EXPECT_EQ(codec.compression, 1);
        EXPECT_EQ(given.PutCalls(), 0);
    }
    // The begin call is made and matched by an end call although no dialog ever appeared.
    EXPECT_EQ(host.callback.BeginCount(), 1);
    EXPECT_EQ(host.callback.EndCount(), 1);
    instance->Destroy();
    EXPECT_TRUE(host.Problems().empty()) << ::testing::PrintToString(host.Problems());
}

}  // namespace
