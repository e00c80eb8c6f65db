// The substitute user interface's state and the helpers its Windows functions and its
// test driver (win_ui_script_substitute.cpp) share. Internal to platform/.
#pragma once

#include <cstdint>

#include "platform/win_ui.h"
#include "platform/win_ui_script.h"

struct HWND__ {
    bool used;
    bool isDialog;
    bool ended;
    HWND owner;   // dialogs: the owner window
    HWND parent;  // controls: their dialog
    int32_t id;
    int32_t order;  // controls: position in the template, which is the tab order
    const char* className;
    DWORD style;
    const char* text;
    UINT checkState;
    RECT rect;  // screen pixels
    INT_PTR endResult;
    DLGPROC proc;
};

struct HDC__ {
    int32_t unused;
};

namespace win_ui_substitute {

constexpr int kMaxWindows = 32;
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;
constexpr int kFramePixels = 3;
constexpr int kCaptionPixels = 19;

struct SubstituteState {
    HWND__ windows[kMaxWindows];
    HDC__ screenDc;
    int32_t openDcs;
    int32_t screenWidth;
    int32_t screenHeight;
    ui_script::Script script;
    void* scriptContext;
    bool failCreation;
    ui_script::DialogRun lastRun;
};

// The calling thread's windows, screen, script and last run.
extern thread_local SubstituteState gUi;

bool IsWindowHandle(HWND window);
bool IsLiveDialog(HWND dialog);
HWND NewWindow();
DWORD ButtonType(HWND control);
bool IsButton(HWND control);
bool IsRadio(HWND control);
// Index of the first and one past the last control of the group `control` belongs to.
void GroupOf(HWND dialog, HWND control, int32_t* first, int32_t* end);
INT_PTR SendToDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// WM_COMMAND as a control sends it: the control ID in the low word, the notification in
// the high word, the control's window as the long parameter.
void SendCommand(HWND dialog, int32_t id, WORD notification);
// WM_CLOSE; unhandled, it becomes WM_COMMAND IDCANCEL.
void SendClose(HWND dialog);
HWND FindControl(HWND dialog, int32_t controlId);  // null when absent
int32_t ControlCount(HWND dialog);
HWND ControlAt(HWND dialog, int32_t index);  // in template (tab) order

}  // namespace win_ui_substitute
