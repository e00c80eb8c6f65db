// The dialog found among the top-level windows of the other process by its class and
// caption, and played with messages sent to its controls.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/support/dialog_player.h"

namespace dialog_player {

namespace {

struct DialogSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindOptionsDialog(HWND window, LPARAM into) {
    DialogSearch* search = reinterpret_cast<DialogSearch*>(into);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[16] = {};
    char caption[32] = {};
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, caption, sizeof caption);
    if (owner == search->processId && IsWindowVisible(window) &&
        std::string(className) == "#32770" && std::string(caption) == "Targa Options") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND WaitForDialog(DWORD processId, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        DialogSearch search = {processId, nullptr};
        EnumWindows(FindOptionsDialog, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) return search.found;
        Sleep(50);
    }
    return nullptr;
}

std::vector<int> Checked(HWND dialog) {
    std::vector<int> ids;
    for (int id = 1000; id <= 1004; ++id) {
        DWORD_PTR state = 0;
        SendMessageTimeoutA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000,
                            &state);
        if (state == BST_CHECKED) ids.push_back(id);
    }
    return ids;
}

void Act(HWND dialog, int step) {
    if (step == kEnter || step == kEscape) {
        PostMessageA(dialog, WM_KEYDOWN, step == kEnter ? VK_RETURN : VK_ESCAPE, 0);
        return;
    }
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(GetDlgItem(dialog, step), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
}

}  // namespace

// Wine draws windows on an X display; scripts/win32-ci.sh starts a virtual one.
bool Available() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0';
}

Played Play(unsigned long processId, const std::vector<int>& steps, int timeoutMs) {
    Played played;
    const HWND dialog = WaitForDialog(static_cast<DWORD>(processId), timeoutMs);
    if (dialog == nullptr) return played;
    played.found = true;
    played.shown = Checked(dialog);
    for (int step : steps) Act(dialog, step);
    return played;
}

}  // namespace dialog_player
