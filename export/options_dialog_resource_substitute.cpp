// The module's dialog resources for the substitute user interface, what the resource
// script (options_dialog_win32.rc) is on Windows: the options dialog, expanded from the
// same template.
#include "export/options_dialog_template.h"
#include "platform/dialog_resource.h"

namespace {

#define TARGA_SUBSTITUTE_CONTROL(id, cls, text, style, x, y, width, height) \
    {id, #cls, text, (style) | TARGA_OPTIONS_CONTROL_BASE_STYLE, x, y, width, height},

const DialogControlResource kOptionsControls[] = {
    TARGA_OPTIONS_DIALOG_CONTROLS(TARGA_SUBSTITUTE_CONTROL)};

#undef TARGA_SUBSTITUTE_CONTROL

const DialogResource kOptionsDialog = {
    TARGA_OPTIONS_DIALOG_ID,
    TARGA_OPTIONS_DIALOG_LANGUAGE,
    TARGA_OPTIONS_DIALOG_STYLE,
    TARGA_OPTIONS_DIALOG_CAPTION,
    TARGA_OPTIONS_DIALOG_FONT_NAME,
    TARGA_OPTIONS_DIALOG_FONT_POINTS,
    TARGA_OPTIONS_DIALOG_X,
    TARGA_OPTIONS_DIALOG_Y,
    TARGA_OPTIONS_DIALOG_WIDTH,
    TARGA_OPTIONS_DIALOG_HEIGHT,
    kOptionsControls,
    static_cast<int32_t>(sizeof(kOptionsControls) / sizeof(kOptionsControls[0])),
};

}  // namespace

const DialogResource* FindDialogResource(uintptr_t id) {
    return id == kOptionsDialog.id ? &kOptionsDialog : nullptr;
}
