// Test side of the substitute user interface (the targa_ui_script library, linked only
// into tests): the screen and owner windows a test sets up, and a script that plays the
// user inside the modal loop of DialogBoxParamA (click a control, press Enter or Escape,
// close the box). Without a script a dialog closes at once as if the user had closed its
// box. Everything here is the calling thread's own: its windows, screen, script, faults
// and last run, as the dialogs it opens see them.
#pragma once

#include <cstdint>

#include "platform/dialog_resource.h"
#include "platform/win_ui.h"

namespace ui_script {

// Called once inside the modal loop, after WM_INITDIALOG, with the dialog window.
typedef void (*Script)(HWND dialog, void* context);

// What the last DialogBoxParamA saw and did.
struct DialogRun {
    int32_t runCount;  // DialogBoxParamA calls since Reset
    HINSTANCE instance;
    uintptr_t templateId;
    HWND owner;
    LPARAM initParam;
    INT_PTR result;
    RECT initialRect;  // where the dialog was created, before WM_INITDIALOG
    RECT finalRect;    // where it was when it closed
    int32_t setWindowPosCalls;
    bool closedByDefault;  // the script left it open; it was closed as by its close box
};

// Everything back to the start: no windows, a 1024 x 768 screen, no script, no faults.
void Reset();
void SetScreenSize(int32_t width, int32_t height);
// A top-level window at `rect` (screen pixels) that can own dialogs; null when full.
HWND CreateOwnerWindow(RECT rect);
void SetScript(Script script, void* context);
// DialogBoxParamA returns -1 without creating anything.
void FailDialogCreation(bool fail);

const DialogRun& LastRun();
int32_t OpenDeviceContexts();  // GetDC calls not yet matched by ReleaseDC
int32_t LiveWindows();         // owners included

// --- the user's actions, for scripts; false when the dialog has already ended or the
// control does not exist (nothing happens then) ------------------------------------------
// Clicks a control: an automatic check box toggles, an automatic radio button checks
// itself and clears the other radio buttons of its group, then WM_COMMAND (BN_CLICKED)
// goes to the dialog procedure. A static control takes no clicks.
bool Click(HWND dialog, int32_t controlId);
bool PressEnter(HWND dialog);   // WM_COMMAND for the default push button (IDOK when none)
bool PressEscape(HWND dialog);  // WM_COMMAND IDCANCEL
bool CloseBox(HWND dialog);     // WM_CLOSE; unhandled, it becomes WM_COMMAND IDCANCEL

// --- inspection ---------------------------------------------------------------------
HWND Control(HWND dialog, int32_t controlId);  // null when absent
const char* WindowText(HWND window);           // caption or control text; "" for null
DWORD WindowStyle(HWND window);
int32_t ControlCount(HWND dialog);
HWND ControlAt(HWND dialog, int32_t index);  // in template (tab) order
int32_t ControlId(HWND control);

}  // namespace ui_script
