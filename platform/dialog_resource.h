// Dialog resources as the substitute user interface reads them: what a resource script
// compiles into a Windows module. The module that shows dialogs provides the table
// (FindDialogResource); DialogBoxParamA builds its dialogs from it.
#pragma once

#include <cstdint>

#include "platform/win_ui.h"

// One control of a dialog resource, positions in dialog units.
struct DialogControlResource {
    int32_t id;
    const char* className;  // "Button" or "Static"
    const char* text;
    DWORD style;
    int16_t x, y, width, height;
};

struct DialogResource {
    uintptr_t id;
    WORD language;
    DWORD style;
    const char* caption;
    const char* fontName;
    int32_t fontPoints;
    int16_t x, y, width, height;
    const DialogControlResource* controls;
    int32_t controlCount;
};

// The module's dialog resource with identifier `id`, or null when it has none.
const DialogResource* FindDialogResource(uintptr_t id);
