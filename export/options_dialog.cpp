// The "Targa Options" dialog: EditOptions (writer slot 9) runs dialog resource 101 modally
// and turns a confirmed choice into the instance's options and two dictionary entries.
// The same source builds against <windows.h> and against the substitute user interface
// of platform/ on targets without it.
#if defined(_WIN32)
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include "platform/win_ui.h"
#endif

#include <atomic>

#include "export/export_options.h"
#include "export/options_dialog.h"
#include "export/options_dialog_template.h"
#include "export/writer.h"
#include "frame/codec_instance.h"
#include "frame/module_state.h"
#include "host/holders.h"

int32_t DepthButtonFor(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 8:
            return kOptionsControl_Depth8;
        case 16:
            return kOptionsControl_Depth16;
        case 32:
            return kOptionsControl_Depth32;
        default:
            return kOptionsControl_Depth24;
    }
}

int32_t DepthFromButtons(bool depth8, bool depth16, bool depth24, bool depth32) {
    if (depth8) return 8;
    if (depth16) return 16;
    if (depth24) return 24;
    if (depth32) return 32;
    return 24;
}

OptionsCommand CommandFor(int32_t id, int32_t notification) {
    if (id == kOptionsControl_Ok) return kOptionsCommand_Confirm;
    if (id == kOptionsControl_Cancel) return kOptionsCommand_Cancel;
    if (notification != 0) return kOptionsCommand_NotHandled;
    if (id >= kOptionsControl_Depth8 && id <= kOptionsControl_Depth32) {
        return kOptionsCommand_CheckDepth;
    }
    return kOptionsCommand_Handled;
}

int32_t CenteredCoordinate(int32_t ownerStart,
                           int32_t ownerLength,
                           int32_t dialogLength,
                           int32_t screenLength) {
    // C++ division truncates toward zero: an owner one pixel narrower gives offset 0.
    int32_t at = ownerStart + (ownerLength - dialogLength) / 2;
    if (at < 0) {
        at = 0;
    } else if (at + dialogLength > screenLength) {
        at = screenLength - dialogLength;  // not clamped at 0 again
    }
    return at;
}

ScreenPoint CenteredPosition(const ScreenRect& dialog,
                             const ScreenRect& owner,
                             int32_t screenWidth,
                             int32_t screenHeight) {
    const int32_t x = CenteredCoordinate(owner.left, owner.right - owner.left,
                                         dialog.right - dialog.left, screenWidth);
    const int32_t y = CenteredCoordinate(owner.top, owner.bottom - owner.top,
                                         dialog.bottom - dialog.top, screenHeight);
    return ScreenPoint{x, y};
}

namespace {

// The values of the dialog that runs on this thread. A modal dialog's procedure is called
// on the thread that opened it, within DialogBoxParamA, so EditOptions points this at its
// own values for the time of that call and puts back what was there before (a dialog
// opened from within another one on the same thread).
#if defined(_WIN32)
// A C++ thread_local would take a thread-local-storage index through the compiler
// runtime's emulation, which never gives it back: a host that loads and frees the DLL
// would lose one index per cycle until none is left. The module takes its own index when
// the first dialog opens and gives it back when it is unloaded.
std::atomic<DWORD> dialogSlot{TLS_OUT_OF_INDEXES};

DWORD DialogSlot() {
    DWORD slot = dialogSlot.load(std::memory_order_acquire);
    if (slot != TLS_OUT_OF_INDEXES) return slot;
    const DWORD made = TlsAlloc();
    if (made == TLS_OUT_OF_INDEXES) return made;
    if (dialogSlot.compare_exchange_strong(slot, made, std::memory_order_acq_rel)) return made;
    TlsFree(made);  // another thread's came first
    return slot;
}

OptionsDialogValues* ThreadDialogValues() {
    const DWORD slot = dialogSlot.load(std::memory_order_acquire);
    if (slot == TLS_OUT_OF_INDEXES) return nullptr;
    return static_cast<OptionsDialogValues*>(TlsGetValue(slot));
}

bool SetThreadDialogValues(OptionsDialogValues* values) {
    const DWORD slot = DialogSlot();
    return slot != TLS_OUT_OF_INDEXES && TlsSetValue(slot, values) != FALSE;
}
#else
thread_local OptionsDialogValues* tDialogValues = nullptr;

OptionsDialogValues* ThreadDialogValues() {
    return tDialogValues;
}

bool SetThreadDialogValues(OptionsDialogValues* values) {
    tDialogValues = values;
    return true;
}
#endif

ScreenRect FromRect(const RECT& r) {
    return ScreenRect{static_cast<int32_t>(r.left), static_cast<int32_t>(r.top),
                      static_cast<int32_t>(r.right), static_cast<int32_t>(r.bottom)};
}

bool IsChecked(HWND dialog, int32_t id) {
    return IsDlgButtonChecked(dialog, id) != 0;  // any non-zero state counts as checked
}

// Moves the dialog over its owner, within the screen. Without an owner (a null parent)
// the whole screen stands in for the owner's rectangle, so the dialog is centred on it.
void CenterDialog(HWND dialog, HWND owner) {
    RECT dialogRect = {0, 0, 0, 0};
    GetWindowRect(dialog, &dialogRect);
    HDC dc = GetDC(dialog);
    const int32_t screenWidth = GetDeviceCaps(dc, HORZRES);
    const int32_t screenHeight = GetDeviceCaps(dc, VERTRES);
    ReleaseDC(dialog, dc);
    ScreenRect ownerRect = {0, 0, screenWidth, screenHeight};
    RECT r = {0, 0, 0, 0};
    if (owner != nullptr && GetWindowRect(owner, &r) != FALSE) ownerRect = FromRect(r);
    const ScreenPoint at =
        CenteredPosition(FromRect(dialogRect), ownerRect, screenWidth, screenHeight);
    SetWindowPos(dialog, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

INT_PTR OnCommand(HWND dialog, WPARAM wParam, OptionsDialogValues& values) {
    const int32_t id = LOWORD(wParam);
    switch (CommandFor(id, HIWORD(wParam))) {
        case kOptionsCommand_Confirm:
            values.dialogBitsPerPixel =
                DepthFromButtons(IsChecked(dialog, kOptionsControl_Depth8),
                                 IsChecked(dialog, kOptionsControl_Depth16),
                                 IsChecked(dialog, kOptionsControl_Depth24),
                                 IsChecked(dialog, kOptionsControl_Depth32));
            values.dialogCompression = IsChecked(dialog, kOptionsControl_Compression) ? 1 : 0;
            EndDialog(dialog, kOptionsDialog_Confirmed);
            return TRUE;
        case kOptionsCommand_Cancel:
            EndDialog(dialog, kOptionsDialog_Cancelled);
            return TRUE;
        case kOptionsCommand_CheckDepth:
            CheckRadioButton(dialog, kOptionsControl_Depth8, kOptionsControl_Depth32, id);
            return TRUE;
        case kOptionsCommand_Handled:
            return TRUE;
        case kOptionsCommand_NotHandled:
            break;
    }
    return FALSE;
}

INT_PTR CALLBACK OptionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    OptionsDialogValues* values = ThreadDialogValues();
    if (values == nullptr) return FALSE;  // not within EditOptions: nothing to show or set
    switch (message) {
        case WM_INITDIALOG:
            CheckRadioButton(dialog, kOptionsControl_Depth8, kOptionsControl_Depth32,
                             DepthButtonFor(values->dialogBitsPerPixel));
            CheckDlgButton(dialog, kOptionsControl_Compression,
                           static_cast<UINT>(values->dialogCompression));
            CenterDialog(dialog, GetWindow(dialog, GW_OWNER));
            return TRUE;  // the system sets the keyboard focus
        case WM_COMMAND:
            return OnCommand(dialog, wParam, *values);
        default:
            return FALSE;
    }
}

}  // namespace

VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::EditOptions(VosWindow parent,
                                                             IVosDict** options) noexcept {
    if (options == nullptr) return kVosErr_BadParam;
    CVosDaxTargaCodec* codec = outer;
    IVosCallback* callback = codec->header.callback;
    HostRef<IVosDictServices> services;
    VOS_RETURN_IF_FAILED(CreateHostService(callback, IID_IVosDictServices, &services));
    if (*options == nullptr) {
        // Into a holder first: what a failing NewDict leaves in its slot is no dictionary,
        // and the caller's pointer stays null then.
        HostRef<IVosDict> made;
        VOS_RETURN_IF_FAILED(Created(services->NewDict(made.Put()), &made));
        *options = made.Detach();
    }

    intptr_t cookie = 0;
    const VosModule resources = callback->BeginResourceUse(ModuleHandle(), &cookie);
    OptionsDialogValues values = {codec->bitsPerPixel, codec->compression};
    OptionsDialogValues* const enclosing = ThreadDialogValues();
    // Without a place for its values the dialog could not be shown or closed: it counts
    // as a dialog that cannot be created.
    INT_PTR shown = -1;
    if (SetThreadDialogValues(&values)) {
        shown = DialogBoxParamA(static_cast<HINSTANCE>(resources),
                                MAKEINTRESOURCEA(TARGA_OPTIONS_DIALOG_ID),
                                static_cast<HWND>(parent), OptionsDialogProc, 0);
        SetThreadDialogValues(enclosing);
    }
    // After a cancel, or a dialog that never opened, the values still hold what was set
    // above, so nothing changes.
    codec->bitsPerPixel = values.dialogBitsPerPixel;
    codec->compression = values.dialogCompression;
    callback->EndResourceUse(ModuleHandle(), cookie);
    services.Reset();
    // A cancel and a dialog that could not be created (-1) both leave the options as they
    // were, and the host learns both as a cancel.
    if (shown != kOptionsDialog_Confirmed) return kVosErr_Cancelled;

    IVosDict* dict = *options;
    VOS_RETURN_IF_FAILED(dict->Put(kVosDictType_Long, &codec->bitsPerPixel,
                                   static_cast<int32_t>(sizeof(codec->bitsPerPixel)),
                                   kOptionKey_Depth));
    return dict->Put(kVosDictType_Long, &codec->compression,
                     static_cast<int32_t>(sizeof(codec->compression)), kOptionKey_Compression);
}

void ReleaseOptionsDialogSlot() {
#if defined(_WIN32)
    const DWORD slot = dialogSlot.exchange(TLS_OUT_OF_INDEXES, std::memory_order_acq_rel);
    if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
#endif
}
