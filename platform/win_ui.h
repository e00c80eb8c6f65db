// The part of the Windows user interface the options dialog uses, for targets without it:
// the same names, types and values, so the dialog source compiles unchanged against this
// header or <windows.h>. Implemented by win_ui_substitute.cpp, which builds dialogs from
// the module's resource table (dialog_resource.h); tests drive it through
// win_ui_script.h. Only what the dialog calls is here.
#pragma once

#include <cstdint>

#define CALLBACK
#define WINAPI

struct HWND__;
struct HINSTANCE__;
struct HDC__;
typedef HWND__* HWND;
typedef HINSTANCE__* HINSTANCE;
typedef HDC__* HDC;

typedef int BOOL;
typedef unsigned int UINT;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef intptr_t INT_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef const char* LPCSTR;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Window and dialog styles.
inline constexpr DWORD WS_POPUP = 0x80000000u;
inline constexpr DWORD WS_CHILD = 0x40000000u;
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_CAPTION = 0x00C00000u;
inline constexpr DWORD WS_SYSMENU = 0x00080000u;
inline constexpr DWORD WS_GROUP = 0x00020000u;
inline constexpr DWORD WS_TABSTOP = 0x00010000u;
inline constexpr DWORD DS_SETFONT = 0x40u;
inline constexpr DWORD DS_MODALFRAME = 0x80u;

// Button and static control styles.
inline constexpr DWORD BS_PUSHBUTTON = 0x0u;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1u;
inline constexpr DWORD BS_CHECKBOX = 0x2u;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3u;
inline constexpr DWORD BS_RADIOBUTTON = 0x4u;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x9u;
inline constexpr DWORD BS_TYPEMASK = 0xFu;
inline constexpr DWORD SS_LEFT = 0x0u;

// Messages, notifications and other codes.
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr WORD BN_CLICKED = 0;
inline constexpr UINT BST_UNCHECKED = 0;
inline constexpr UINT BST_CHECKED = 1;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr UINT GW_OWNER = 4;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOZORDER = 0x0004;

// Macros in <windows.h>; functions here, so the call sites read the same.
inline WORD LOWORD(uintptr_t value) {
    return static_cast<WORD>(value & 0xFFFFu);
}
inline WORD HIWORD(uintptr_t value) {
    return static_cast<WORD>((value >> 16) & 0xFFFFu);
}
inline LPCSTR MAKEINTRESOURCEA(uintptr_t id) {
    return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(static_cast<WORD>(id)));
}

// Runs the dialog template `name` of `instance` modally, owned by `owner`; returns what
// the dialog procedure gave EndDialog, or -1 when the dialog cannot be created.
INT_PTR WINAPI
DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC dialogProc, LPARAM initParam);
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
BOOL WINAPI CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId);
UINT WINAPI IsDlgButtonChecked(HWND dialog, int id);
BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check);
HWND WINAPI GetWindow(HWND window, UINT relation);
BOOL WINAPI GetWindowRect(HWND window, RECT* rect);
HDC WINAPI GetDC(HWND window);
int WINAPI GetDeviceCaps(HDC dc, int index);
int WINAPI ReleaseDC(HWND window, HDC dc);
BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
