/* The "Targa Options" dialog template, dialog resource 101: the one description that both
 * the resource compiler (options_dialog_win32.rc, Windows) and the substitute user
 * interface's resource table (options_dialog_resource_substitute.cpp, elsewhere) build the
 * dialog from, so the two cannot drift apart.
 * The resource compiler reads this file too, so it holds preprocessor definitions only;
 * the style names come from <windows.h> or platform/win_ui.h. */
#ifndef TARGA_EXPORT_OPTIONS_DIALOG_TEMPLATE_H
#define TARGA_EXPORT_OPTIONS_DIALOG_TEMPLATE_H

#define TARGA_OPTIONS_DIALOG_ID 101
#define TARGA_OPTIONS_DIALOG_LANGUAGE 1033 /* English (United States) */
#define TARGA_OPTIONS_DIALOG_STYLE (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT)
#define TARGA_OPTIONS_DIALOG_CAPTION "Targa Options"
#define TARGA_OPTIONS_DIALOG_FONT_NAME "MS Sans Serif"
#define TARGA_OPTIONS_DIALOG_FONT_POINTS 8
/* Position and size in dialog units; the dialog is moved over its owner when it opens. */
#define TARGA_OPTIONS_DIALOG_X 0
#define TARGA_OPTIONS_DIALOG_Y 0
#define TARGA_OPTIONS_DIALOG_WIDTH 151
#define TARGA_OPTIONS_DIALOG_HEIGHT 96

/* Every control is a visible child window. */
#define TARGA_OPTIONS_CONTROL_BASE_STYLE (WS_CHILD | WS_VISIBLE)

/* The controls in template order, which is also the tab order:
 * CONTROL_(id, class, text, style, x, y, width, height), positions in dialog units; the
 * class is a bare name (Button, Static) that each expansion turns into what it needs.
 * The four depth buttons are one group; only "16-Bit" checks itself when clicked, the
 * dialog procedure checks the others. */
#define TARGA_OPTIONS_DIALOG_CONTROLS(CONTROL_)                                                    \
    CONTROL_(1, Button, "OK", BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 38, 75, 50, 14)            \
    CONTROL_(2, Button, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 94, 75, 50, 14)                      \
    CONTROL_(1000, Button, "8-Bit", BS_RADIOBUTTON | WS_GROUP, 52, 7, 92, 10)                      \
    CONTROL_(1001, Button, "16-Bit", BS_AUTORADIOBUTTON, 52, 17, 92, 10)                           \
    CONTROL_(1002, Button, "24-Bit", BS_RADIOBUTTON, 52, 27, 92, 10)                               \
    CONTROL_(1003, Button, "32-Bit with Alpha", BS_RADIOBUTTON, 52, 37, 92, 10)                    \
    CONTROL_(1004, Button, "Compression", BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, 52, 55, 92, 10) \
    CONTROL_(-1, Static, "Color Depth:", SS_LEFT | WS_GROUP, 7, 7, 43, 8)

#endif
