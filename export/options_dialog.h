// The meaning of the "Targa Options" dialog, apart from any window: which depth button
// opens checked, which depth the buttons stand for, what a command does, and where the
// dialog goes over its owner, and the two values the dialog reads and sets. EditOptions
// (writer slot 9) runs the dialog itself.
#pragma once

#include <cstdint>

// Control identifiers of dialog resource 101.
inline constexpr int32_t kOptionsControl_Ok = 1;
inline constexpr int32_t kOptionsControl_Cancel = 2;
inline constexpr int32_t kOptionsControl_Depth8 = 1000;
inline constexpr int32_t kOptionsControl_Depth16 = 1001;
inline constexpr int32_t kOptionsControl_Depth24 = 1002;
inline constexpr int32_t kOptionsControl_Depth32 = 1003;
inline constexpr int32_t kOptionsControl_Compression = 1004;

// EndDialog values.
inline constexpr int32_t kOptionsDialog_Confirmed = 0;
inline constexpr int32_t kOptionsDialog_Cancelled = 1;

// Carry the options into and out of the dialog procedure; each EditOptions call has its
// own, so dialogs of instances on other threads keep theirs.
struct OptionsDialogValues {
    int32_t dialogBitsPerPixel;  // 8, 16, 24 or 32
    int32_t dialogCompression;   // 1 on, 0 off
};

// Gives back what the dialogs took for the whole module: on Windows the thread-local
// storage index that carries each thread's dialog values. Called when the DLL is unloaded.
void ReleaseOptionsDialogSlot();

// The depth button checked when the dialog opens: 8, 16 and 32 have their own, anything
// else shows "24-Bit".
int32_t DepthButtonFor(int32_t bitsPerPixel);

// The depth the buttons stand for when OK is pressed: the first checked of 8, 16, 24, 32,
// and 24 when none is.
int32_t DepthFromButtons(bool depth8, bool depth16, bool depth24, bool depth32);

enum OptionsCommand : int32_t {
    kOptionsCommand_Confirm,     // OK: read the controls, end with 0
    kOptionsCommand_Cancel,      // Cancel (also Escape and the close box): end with 1
    kOptionsCommand_CheckDepth,  // a depth button was clicked: check it alone
    kOptionsCommand_Handled,     // nothing to do (the check box toggles itself)
    kOptionsCommand_NotHandled,  // a notification the dialog leaves to the system
};

// What WM_COMMAND does for control `id` with notification code `notification`.
OptionsCommand CommandFor(int32_t id, int32_t notification);

struct ScreenRect {
    int32_t left, top, right, bottom;
};
struct ScreenPoint {
    int32_t x, y;
};

// Where the dialog goes: centred over the owner, each offset halved toward zero, then
// moved right or down to 0 when it would start off the screen, else left or up when it
// would end past it. A dialog larger than the screen thus ends at a negative position.
ScreenPoint CenteredPosition(const ScreenRect& dialog,
                             const ScreenRect& owner,
                             int32_t screenWidth,
                             int32_t screenHeight);

// One axis of CenteredPosition.
int32_t CenteredCoordinate(int32_t ownerStart,
                           int32_t ownerLength,
                           int32_t dialogLength,
                           int32_t screenLength);
