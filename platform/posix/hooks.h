// How the host layer is driven from outside. The layer behaves as Windows does; where Windows
// would turn to the person at the screen (which button of a message box, what to do in a
// dialog that waits, which folder to pick) or to the machine around it (what a drive letter
// stands for), it asks the hooks installed here, and it tells them what the program showed
// and did, one transcript line at a time. The driver (the scripted robot of the tests and the
// host runner) installs them and works the windows through the user's eyes and hands below.
//
// With no hooks installed the layer asks nobody: a message box gets its default button, an
// idle dialog nothing (it is closed with Cancel, see HostSetIdleLimit), the folder browser is
// cancelled, Z: is the host's "/" and no other drive or UNC root exists, and nothing is
// reported.
#pragma once
#include "platform/posix/win32.h"

#include <string>

// A message box about to open: what the user sees and the buttons they may press, in order.
struct HostBox {
    const char *caption;
    const char *text;
    UINT type;           // MB_* bits as the program passed them
    const int *buttons;  // IDOK, IDCANCEL, ...
    int buttonCount;
    int defaultButton;   // what Enter presses
};

// A drive letter as the machine has it: `folder` is where its root lies on the host; an empty
// folder is a drive without a disk in it (its volume cannot be read). The folder may hold
// ".windows-label" (the volume label, as under Wine) and ".windows-serial" (hex digits).
struct HostDrive {
    const char *folder;
    UINT type;  // DRIVE_*
};

struct HostHooks {
    // A message box opens: the button the user presses (one of box->buttons), or 0 for the
    // default. Asked only of boxes that have buttons.
    int (*AnswerBox)(const HostBox *box);
    // The box is on the screen (its owner disabled, the box the active popup) and the answer
    // has not been given yet: what the user does meanwhile (change a disk, let time pass).
    // The box's own loop serves the timers that are due when this returns.
    void (*BoxOpen)(HWND box);
    // A modal dialog has no message waiting: the user's next move on it. True when they made
    // one; false when they have none left.
    bool (*DialogIdle)(HWND dialog);
    // The shell's folder browser: the folder the user picks (a Windows path), or null when
    // they cancel. The text is copied before anything else happens.
    const char *(*BrowseForFolder)(const char *title, UINT flags);
    // A write to an output file (_lwrite to a file made by _lcreat) has been made, counted in
    // HostOutputWrites.
    void (*OutputWritten)(void);
    // Where drive letter `letter` ('A'..'Z') leads: false when the machine has no such drive.
    bool (*Drive)(char letter, HostDrive *drive);
    // Where \\server\share leads on the host, or null when there is no such root.
    const char *(*UncRoot)(const char *server, const char *share);
    // One line of the transcript, as it happens: what the program showed or did.
    void (*Report)(const char *line);
};

// Installs the hooks (copied); null removes them all. Missing members are not asked.
void HostSetHooks(const HostHooks *hooks);

// --- the user's eyes ------------------------------------------------------------------------

// A window as the user sees it. The texts stay valid until the window changes.
struct HostWindowView {
    const char *className;  // "#32770" (dialogs and boxes), "Button", "Edit", "Static", or one of the program's
    const char *text;       // caption or control text
    int id;                 // control id; 0 for a dialog
    bool visible;           // its own visibility
    bool shown;             // visible, and every window that holds it too
    bool enabled;
    bool button;            // a built-in button (push button, checkbox, radio button)
    bool edit;              // a built-in edit
    int check;              // buttons: BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE
    int defaultId;          // dialogs: the button Enter presses
};
// False when the handle is no live window.
bool HostViewWindow(HWND window, HostWindowView *view);
// The control of the dialog with this id (the first, as GetDlgItem finds it), or null; unlike
// GetDlgItem it leaves the last error alone.
HWND HostDialogControl(HWND dialog, int id);
// The dialog's controls in the order they were made: null past the last.
HWND HostDialogControlAt(HWND dialog, int index);
// The innermost modal dialog still running, or null.
HWND HostActiveDialog();
// The control the dialog manager gave the keyboard focus when a dialog opened (its procedure
// returned TRUE from WM_INITDIALOG: the first control with a tab stop), or null.
HWND HostFocus();

// --- the user's hands -----------------------------------------------------------------------

// A click on control `id` of the dialog, as the user makes it: a button is pressed (an auto
// checkbox toggles first, a disabled button does nothing); any other control, or an id with no
// control (IDOK and IDCANCEL, as Enter and Esc give them), reaches the dialog as WM_COMMAND
// (id, BN_CLICKED).
void HostClick(HWND dialog, int id);
// WM_SETTEXT to the control.
void HostSetText(HWND control, const char *text);
// Typing into an edit: the text replaces what the edit held (as after selecting it all), cut
// at its EM_LIMITTEXT, and the dialog hears EN_CHANGE.
void HostType(HWND edit, const char *text);

// --- the transcript's words -----------------------------------------------------------------

// "ok", "cancel", "abort", "retry", "ignore", "yes", "no" for IDOK..IDNO; "none" otherwise.
const char *HostButtonName(int id);
// A text as the transcript shows it: "..." with \n \r \t \\ \" and \xHH escapes ((null) for null).
std::string HostQuote(const char *text);
std::string HostQuote(const char *text, size_t length);
