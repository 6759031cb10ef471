// The password dialog. Its template is kept compressed and decoded afresh at every call; the
// confirmed text lives on in Password for the decryption of every encrypted entry.
#include "ui/password.h"

#include <string.h>

#include "base/abort.h"
#include "base/state.h"
#include "codec/inflate.h"
#include "extract/walker.h"
#include "image/catalogue.h"
#include "ui/maindlg.h"

static const char NoMemoryForResourcesText[] = "no memory for resources";

#define PASSWORD_BUFFER_SIZE 256

// Overwrites memory in a way the compiler may not drop as a dead store.
static void ClearBytes(void *memory, DWORD count)
{
    volatile BYTE *byte = (volatile BYTE *)memory;
    while (count--) *byte++ = 0;
}

void ReleasePassword()
{
    if (!Password) return;
    ClearBytes(Password, (DWORD)lstrlenA(Password));
    HGLOBAL block = GlobalHandle(Password);
    GlobalUnlock(block);
    GlobalFree(block);
    Password = NULL;
}

BOOL ShowPasswordDialog(HWND owner)
{
    if (!EntryEncrypted) return TRUE;

    BYTE *decoded = (BYTE *)LocalAlloc(LMEM_ZEROINIT, PASSWORD_TEMPLATE_BUFFER);
    if (!decoded) FatalError(NoMemoryForResourcesText);
    // Whatever the blob holds, nothing lands past the buffer; a damaged template shows up as
    // a dialog that cannot be built.
    InflateBlob(PasswordTemplateBlob, PasswordTemplateBlobSize, decoded, PASSWORD_TEMPLATE_BUFFER);

    BOOL result = FALSE;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, PASSWORD_TEMPLATE_BUFFER);
    LPVOID copy = block ? GlobalLock(block) : NULL;
    if (copy) {
        memcpy(copy, decoded, PASSWORD_TEMPLATE_BUFFER);
        INT_PTR answer = DialogBoxIndirectParamA(ModuleHandle, (LPCDLGTEMPLATEA)copy, owner,
                                                 PasswordDialogProc, 0);
        // 1 is OK, 0 Cancel; -1 (no dialog) lets the run go ahead, and the first encrypted
        // entry then reports the missing password.
        result = LOBYTE(answer) != 0;
        GlobalUnlock(block);
    }
    if (block) GlobalFree(block);

    LocalFree(decoded);
    return result;
}

static void ConfirmPassword(HWND dialog)
{
    char typed[PASSWORD_BUFFER_SIZE];
    UINT length = GetDlgItemTextA(dialog, IDC_PASSWORD, typed, PASSWORD_READ_LIMIT);
    if (!length) return;  // nothing typed: OK does nothing

    ReleasePassword();
    HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, length + 1);
    Password = block ? (LPSTR)GlobalLock(block) : NULL;
    if (Password) memcpy(Password, typed, length);  // the block is zeroed: the NUL is there
    ClearBytes(typed, sizeof typed);
    // Without memory for it the dialog stays open for another try or Cancel.
    if (Password) EndDialog(dialog, 1);
}

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETFONT:
        // Only the edit, where the password is typed, takes the national font.
        if (LocaleFont) {
            HWND edit = GetDlgItem(dialog, IDC_PASSWORD);
            if (edit) SendMessageA(edit, WM_SETFONT, (WPARAM)LocaleFont, TRUE);
        }
        return FALSE;
    case WM_INITDIALOG:
        if (LocaleFont) SendMessageA(dialog, WM_SETFONT, (WPARAM)LocaleFont, TRUE);
        CentreDialog(dialog);
        return TRUE;  // the focus goes to the edit
    case WM_COMMAND:
        if (wParam == IDOK)
            ConfirmPassword(dialog);
        else if (wParam == IDCANCEL)
            EndDialog(dialog, 0);
        return FALSE;
    }
    return FALSE;
}
