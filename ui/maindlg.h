// The main dialog: the program's one window.
#pragma once
#include "platform/winapi.h"

// Control ids of the main dialog template.
enum {
    IDC_INTRO = 101,
    IDC_OVERWRITE = 102,
    IDC_EMPTY_LINE = 103,
    IDC_HELP_BUTTON = 104,  // IDC_HELP is taken: the system names a cursor so
    IDC_FOLDER_LABEL = 105,
    IDC_FOLDER = 106,
    IDC_STATUS = 109,
    IDC_HIDDEN_OPTION = 111,
    IDC_ABOUT = 112,
    IDC_RUN_ARCHIVER = 113,
    IDC_BROWSE = 115,
    IDC_METER = 201,
};

#define METER_TIMER_ID 69
#define METER_TIMER_MS 500

extern UINT_PTR MeterTimer;

// A silent run of a file that asks for no window at all: the dialog is never shown.
BOOL HiddenRun();
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Centres a dialog on the screen (shared with the password dialog).
void CentreDialog(HWND dialog);
// Formats a text holding exactly one %s (and no other conversion) with name into a buffer of
// size bytes. A name too long for the buffer is cut at a character boundary, so nothing is
// ever written past the buffer. Returns the length of the result.
int FormatWithName(LPSTR buffer, int size, LPCSTR format, LPCSTR name);
