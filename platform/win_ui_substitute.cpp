// The substitute user interface: windows are records in a fixed table, a modal dialog is
// built from a dialog resource, and its "message loop" is the test's script followed by a
// close. Each thread has a table of its own, as each thread of a Windows program has its
// own windows and modal loops, so instances can run their dialogs on several threads.
// Sizes follow a fixed metric: dialog base units of 6 x 13 pixels (dialog units are a
// quarter and an eighth of them) and a frame of 3 pixels around a 19-pixel caption.
#include <cstring>

#include "platform/dialog_resource.h"
#include "platform/win_ui.h"
#include "platform/win_ui_substitute_state.h"

namespace win_ui_substitute {

// The initialisers are positional, so they must stay in step with the field order of
// SubstituteState; 1024 and 768 are the starting screen width and height.
thread_local SubstituteState gUi = {{}, {0}, 0, 1024, 768, nullptr, nullptr, false, {}};

// Compares addresses and reads a record only after it has matched a slot, so a stray pointer is
// rejected without being dereferenced. The table is per thread, so a window of another thread is
// no window here.
bool IsWindowHandle(HWND window) {
    if (window == nullptr) return false;
    for (const HWND__& w : gUi.windows) {
        if (&w == window) return w.used;
    }
    return false;
}

bool IsLiveDialog(HWND dialog) {
    return IsWindowHandle(dialog) && dialog->isDialog;
}

HWND NewWindow() {
    for (HWND__& w : gUi.windows) {
        if (!w.used) {
            // A freed slot keeps its old contents, so the wipe is what gives a new window a null
            // parent and owner, an unchecked state and a cleared ended flag.
            std::memset(&w, 0, sizeof(w));
            w.used = true;
            return &w;
        }
    }
    return nullptr;
}

DWORD ButtonType(HWND control) {
    return control->style & BS_TYPEMASK;
}

// The null test matters because BuildDialog gives the dialog window itself no class name.
bool IsButton(HWND control) {
    return control->className != nullptr && std::strcmp(control->className, "Button") == 0;
}

// The class is tested as well as the type bits, since the same low style bits mean something else
// on a static control.
bool IsRadio(HWND control) {
    const DWORD type = ButtonType(control);
    return IsButton(control) && (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON);
}

// Yields the half-open range of tab positions around the control: back to the nearest WS_GROUP
// control (or position 0), forward to just before the next one. With WS_GROUP on positions 0 and 3
// of five controls, position 1 gives 0 to 3 and position 4 gives 3 to 5. The control must be a
// child of the dialog.
void GroupOf(HWND dialog, HWND control, int32_t* first, int32_t* end) {
    const int32_t count = ControlCount(dialog);
    int32_t at = 0;
    while (at < count && ControlAt(dialog, at) != control) ++at;
    int32_t start = at;
    while (start > 0 && (ControlAt(dialog, start)->style & WS_GROUP) == 0) --start;
    int32_t stop = at + 1;
    while (stop < count && (ControlAt(dialog, stop)->style & WS_GROUP) == 0) ++stop;
    *first = start;
    *end = stop;
}

INT_PTR SendToDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return dialog->proc(dialog, message, wParam, lParam);
}

// WM_COMMAND as a control sends it: the control ID in the low word, the notification in

// the high word, the control's window as the long parameter.

void SendCommand(HWND dialog, int32_t id, WORD notification) {
    // Narrowing the ID to a WORD first keeps a negative one out of the notification half: -1
    // becomes 0xFFFF, not a value with all high bits set.
    const WPARAM wParam =
        static_cast<WPARAM>(static_cast<WORD>(id)) | (static_cast<WPARAM>(notification) << 16);
    // The long parameter is 0 when no control has this ID, as when a close sends IDCANCEL to a
    // dialog without such a button.
    SendToDialog(dialog, WM_COMMAND, wParam, reinterpret_cast<LPARAM>(FindControl(dialog, id)));
}

void SendClose(HWND dialog) {
    if (SendToDialog(dialog, WM_CLOSE, 0, 0) == FALSE) SendCommand(dialog, IDCANCEL, BN_CLICKED);
}

// When several controls share an ID, the one in the lowest table slot is found.
HWND FindControl(HWND dialog, int32_t controlId) {
    if (!IsLiveDialog(dialog)) return nullptr;
    for (HWND__& w : gUi.windows) {
        if (w.used && w.parent == dialog && w.id == controlId) return &w;
    }
    return nullptr;
}

int32_t ControlCount(HWND dialog) {
    int32_t count = 0;
    for (const HWND__& w : gUi.windows) count += (w.used && w.parent == dialog) ? 1 : 0;
    return count;
}

// Matches the template position that BuildDialog stored in each control, and gives null for an
// index outside the template.
HWND ControlAt(HWND dialog, int32_t index) {
    for (HWND__& w : gUi.windows) {
        if (w.used && w.parent == dialog && w.order == index) return &w;
    }
    return nullptr;
}

}  // namespace win_ui_substitute

using namespace win_ui_substitute;

namespace {

// Only marks the slots free; from then on IsWindowHandle rejects the handles until NewWindow hands
// the slots out again.
void DestroyDialog(HWND dialog) {
    for (HWND__& w : gUi.windows) {
        if (w.used && w.parent == dialog) w.used = false;
    }
    dialog->used = false;
}

// Multiplies before dividing so that the fraction is dropped only once: 7 units are 7 * 6 / 4 = 10
// pixels.
int32_t PixelsX(int32_t dialogUnits) {
    return dialogUnits * kBaseUnitX / 4;
}

int32_t PixelsY(int32_t dialogUnits) {
    return dialogUnits * kBaseUnitY / 8;
}

// Fills the dialog's record and adds one window per control, all in screen pixels, with the
// template position taken relative to the owner's top left corner. A template 200 x 100 units in
// size gives a window 300 + 6 = 306 pixels wide and 162 + 6 + 19 = 187 high. On false, the
// controls made so far remain, and the caller must call DestroyDialog.
bool BuildDialog(HWND dialog, const DialogResource& resource, HWND owner) {
    RECT origin = {0, 0, 0, 0};
    if (owner != nullptr) origin = owner->rect;
    dialog->isDialog = true;
    dialog->owner = owner;
    dialog->style = resource.style;
    dialog->text = resource.caption;
    dialog->rect.left = origin.left + PixelsX(resource.x);
    dialog->rect.top = origin.top + PixelsY(resource.y);
    dialog->rect.right = dialog->rect.left + PixelsX(resource.width) + 2 * kFramePixels;
    dialog->rect.bottom =
        dialog->rect.top + PixelsY(resource.height) + 2 * kFramePixels + kCaptionPixels;
    const LONG clientLeft = dialog->rect.left + kFramePixels;
    const LONG clientTop = dialog->rect.top + kFramePixels + kCaptionPixels;
    for (int32_t i = 0; i < resource.controlCount; ++i) {
        const DialogControlResource& c = resource.controls[i];
        HWND control = NewWindow();
        if (control == nullptr) return false;
        control->parent = dialog;
        control->id = c.id;
        control->order = i;
        control->className = c.className;
        control->style = c.style;
        control->text = c.text;
        control->rect.left = clientLeft + PixelsX(c.x);
        control->rect.top = clientTop + PixelsY(c.y);
        control->rect.right = control->rect.left + PixelsX(c.width);
        control->rect.bottom = control->rect.top + PixelsY(c.height);
    }
    return true;
}

}  // namespace

INT_PTR WINAPI
DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC dialogProc, LPARAM initParam) {
    ui_script::DialogRun& run = gUi.lastRun;
    // The count is the one value carried over from the previous run, so it is taken before the
    // record is wiped.
    const int32_t runCount = run.runCount + 1;
    std::memset(&run, 0, sizeof(run));
    run.runCount = runCount;
    run.instance = instance;
    run.templateId = reinterpret_cast<uintptr_t>(name);
    run.owner = owner;
    run.initParam = initParam;
    // Set in advance so that each early return below leaves the record agreeing with the -1 it
    // returns.
    run.result = -1;

    // Names are resource identifiers only (MAKEINTRESOURCEA); an owner must be a window.
    const DialogResource* resource =
        run.templateId <= 0xFFFFu ? FindDialogResource(run.templateId) : nullptr;
    if (resource == nullptr || dialogProc == nullptr || gUi.failCreation) return -1;
    if (owner != nullptr && !IsWindowHandle(owner)) return -1;
    HWND dialog = NewWindow();
    if (dialog == nullptr) return -1;
    dialog->proc = dialogProc;
    if (!BuildDialog(dialog, *resource, owner)) {
        DestroyDialog(dialog);
        return -1;
    }
    run.initialRect = dialog->rect;

    // The first control in tab order with WS_TABSTOP goes to WM_INITDIALOG as the one due to get
    // the focus, or null when there is none.
    HWND focus = nullptr;
    for (int32_t i = 0; i < ControlCount(dialog) && focus == nullptr; ++i) {
        HWND control = ControlAt(dialog, i);
        if ((control->style & WS_TABSTOP) != 0) focus = control;
    }
    SendToDialog(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), initParam);
    // The procedure may already have called EndDialog during WM_INITDIALOG; the script is then
    // skipped, and so is the close below.
    if (!dialog->ended && gUi.script != nullptr) gUi.script(dialog, gUi.scriptContext);
    if (!dialog->ended) {
        run.closedByDefault = true;
        SendClose(dialog);
    }
    run.finalRect = dialog->rect;
    // A procedure that refuses even the close box would keep a real dialog open forever;
    // here the dialog ends anyway, reported as not run.
    run.result = dialog->ended ? dialog->endResult : -1;
    DestroyDialog(dialog);
    return run.result;
}

// Only records the result: the window stays valid while the procedure or script is still running,
// and DialogBoxParamA destroys it afterwards. A second call replaces the first result.
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
    if (!IsLiveDialog(dialog)) return FALSE;
    dialog->ended = true;
    dialog->endResult = result;
    return TRUE;
}

// IDs in the range that have no control are skipped, and a checkId outside the range leaves the
// whole range unchecked.
BOOL WINAPI CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
    if (!IsLiveDialog(dialog)) return FALSE;
    for (int id = firstId; id <= lastId; ++id) {
        HWND control = FindControl(dialog, id);
        if (control != nullptr) control->checkState = id == checkId ? BST_CHECKED : BST_UNCHECKED;
    }
    return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND dialog, int id) {
    HWND control = FindControl(dialog, id);
    return control != nullptr ? control->checkState : BST_UNCHECKED;
}

// Sets this one control's state, without clearing other radio buttons or notifying the procedure.
BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND control = FindControl(dialog, id);
    if (control == nullptr) return FALSE;
    control->checkState = check;
    return TRUE;
}

HWND WINAPI GetWindow(HWND window, UINT relation) {
    if (!IsWindowHandle(window) || relation != GW_OWNER) return nullptr;
    return window->owner;
}

BOOL WINAPI GetWindowRect(HWND window, RECT* rect) {
    if (!IsWindowHandle(window) || rect == nullptr) return FALSE;
    *rect = window->rect;
    return TRUE;
}

// Each successful call returns the same screen context, whatever the window, so only the count
// tells how many are still to be released.
HDC WINAPI GetDC(HWND window) {
    if (window != nullptr && !IsWindowHandle(window)) return nullptr;
    ++gUi.openDcs;
    return &gUi.screenDc;
}

int WINAPI GetDeviceCaps(HDC dc, int index) {
    if (dc != &gUi.screenDc) return 0;
    if (index == HORZRES) return gUi.screenWidth;
    if (index == VERTRES) return gUi.screenHeight;
    return 0;
}

int WINAPI ReleaseDC(HWND, HDC dc) {
    // Refusing a release without a matching GetDC keeps the count from going below zero.
    if (dc != &gUi.screenDc || gUi.openDcs == 0) return 0;
    --gUi.openDcs;
    return 1;
}

BOOL WINAPI SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
    if (!IsWindowHandle(window)) return FALSE;
    if (window->isDialog) ++gUi.lastRun.setWindowPosCalls;
    RECT& r = window->rect;
    const LONG width = (flags & SWP_NOSIZE) != 0 ? r.right - r.left : cx;
    const LONG height = (flags & SWP_NOSIZE) != 0 ? r.bottom - r.top : cy;
    // The offsets must be taken before r is assigned, because r refers to the window's own
    // rectangle and its old corner is then lost.
    const LONG dx = x - r.left;
    const LONG dy = y - r.top;
    r = {x, y, x + width, y + height};
    // Controls hold screen positions, so they have to move along with their dialog. Moving it from
    // (10, 20) to (110, 70) shifts each control by (100, 50); a change of size leaves theirs
    // alone.
    if (window->isDialog) {
        for (HWND__& w : gUi.windows) {
            if (w.used && w.parent == window) {
                w.rect = {w.rect.left + dx, w.rect.top + dy, w.rect.right + dx, w.rect.bottom + dy};
            }
        }
    }
    return TRUE;
}
