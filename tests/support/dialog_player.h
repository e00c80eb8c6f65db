// Plays the plug-in's "Targa Options" dialog in another process from outside, as a user
// would: waits for it to show, reads which buttons are checked, then clicks controls or
// presses Enter or Escape. Only Windows (or Wine) shows the dialog; elsewhere nothing is
// found.
#pragma once

#include <vector>

namespace dialog_player {

constexpr int kOk = 1;
constexpr int kCancel = 2;
constexpr int kEnter = -1;   // a step that presses Enter
constexpr int kEscape = -2;  // a step that presses Escape

// Whether this system can show and play the dialog.
bool Available();

struct Played {
    bool found = false;      // the dialog showed within the time given
    std::vector<int> shown;  // ids of the checked depth buttons and check box, when shown
};

// Waits up to `timeoutMs` for process `processId` to show the dialog, then plays `steps`
// (control ids to click, kEnter or kEscape) in order.
Played Play(unsigned long processId, const std::vector<int>& steps, int timeoutMs);

}  // namespace dialog_player
