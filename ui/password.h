// The password dialog.
#pragma once
#include "base/state.h"  // Password

#define IDC_PASSWORD_PROMPT 401
#define IDC_PASSWORD 402
#define PASSWORD_READ_LIMIT 255


BOOL ShowPasswordDialog(HWND owner);
INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Overwrites the password's memory and frees it (at a replacement and at exit).
void ReleasePassword();
