// The test driver of the substitute user interface: set-up, the user's actions and
// inspection, on the state the substitute's Windows functions keep. Linked into tests only
// (the targa_ui_script library), never into the shipped module.
#include <cstring>

#include "platform/win_ui_script.h"
#include "platform/win_ui_substitute_state.h"

using namespace win_ui_substitute;

namespace ui_script {

// Sets the stage for a dialog run, plays the user during it and reads the outcome afterwards, all
// through the shared gUi. A test calls Reset first, since it wipes everything set before, then
// chooses the screen, owner and script; DialogBoxParamA calls the script, which uses the actions
// and inspection functions. Each action refuses a dialog that is not live or has already ended,
// and otherwise calls the dialog procedure before it returns.
void Reset() {
    std::memset(&gUi, 0, sizeof(gUi));
    gUi.screenWidth = 1024;
    gUi.screenHeight = 768;
}

void SetScreenSize(int32_t width, int32_t height) {
    gUi.screenWidth = width;
    gUi.screenHeight = height;
}

HWND CreateOwnerWindow(RECT rect) {
    HWND window = NewWindow();
    if (window != nullptr) {
        window->rect = rect;
        // isDialog stays false from NewWindow, so the user actions refuse an owner window.
        window->style = WS_POPUP | WS_VISIBLE | WS_CAPTION;
        window->text = "";
    }
    return window;
}

void SetScript(Script script, void* context) {
    gUi.script = script;
    gUi.scriptContext = context;
}

void FailDialogCreation(bool fail) {
    gUi.failCreation = fail;
}

const DialogRun& LastRun() {
    return gUi.lastRun;
}

int32_t OpenDeviceContexts() {
    return gUi.openDcs;
}

int32_t LiveWindows() {
    int32_t count = 0;
    for (const HWND__& w : gUi.windows) count += w.used ? 1 : 0;
    return count;
}

bool Click(HWND dialog, int32_t controlId) {
    if (!IsLiveDialog(dialog) || dialog->ended) return false;
    HWND control = Control(dialog, controlId);
    if (control == nullptr || !IsButton(control)) return false;
    const DWORD type = ButtonType(control);
    // Only automatic buttons change state here. Other types just send the command and leave their
    // state to the dialog procedure.
    if (type == BS_AUTOCHECKBOX) {
        control->checkState = control->checkState == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    } else if (type == BS_AUTORADIOBUTTON) {
        int32_t first = 0;
        int32_t end = 0;
        GroupOf(dialog, control, &first, &end);
        for (int32_t i = first; i < end; ++i) {
            HWND other = ControlAt(dialog, i);
            if (IsRadio(other)) other->checkState = other == control ? BST_CHECKED : BST_UNCHECKED;
        }
    }
    // Sent after the state change, so a procedure that calls IsDlgButtonChecked sees the new
    // state.
    SendCommand(dialog, controlId, BN_CLICKED);
    return true;
}

bool PressEnter(HWND dialog) {
    if (!IsLiveDialog(dialog) || dialog->ended) return false;
    int32_t id = IDOK;
    for (int32_t i = 0; i < ControlCount(dialog); ++i) {
        HWND control = ControlAt(dialog, i);
        // The first default push button in tab order wins.
        if (IsButton(control) && ButtonType(control) == BS_DEFPUSHBUTTON) {
            id = control->id;
            break;
        }
    }
    SendCommand(dialog, id, BN_CLICKED);
    return true;
}

bool PressEscape(HWND dialog) {
    if (!IsLiveDialog(dialog) || dialog->ended) return false;
    SendCommand(dialog, IDCANCEL, BN_CLICKED);
    return true;
}

bool CloseBox(HWND dialog) {
    if (!IsLiveDialog(dialog) || dialog->ended) return false;
    // The result says that the close was sent, not that the dialog ended.
    SendClose(dialog);
    return true;
}

HWND Control(HWND dialog, int32_t controlId) {
    return FindControl(dialog, controlId);
}

const char* WindowText(HWND window) {
    return IsWindowHandle(window) && window->text != nullptr ? window->text : "";
}

DWORD WindowStyle(HWND window) {
    return IsWindowHandle(window) ? window->style : 0;
}

int32_t ControlCount(HWND dialog) {
    // The qualified name reaches the shared helper; unqualified, the call would find this function
    // and recurse without end.
    return win_ui_substitute::ControlCount(dialog);
}

HWND ControlAt(HWND dialog, int32_t index) {
    return win_ui_substitute::ControlAt(dialog, index);
}

int32_t ControlId(HWND control) {
    return IsWindowHandle(control) ? control->id : 0;
}

}  // namespace ui_script
