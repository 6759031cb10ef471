// A headless window manager and dialog manager: a table of windows (dialogs, buttons, edits,
// statics and controls of registered classes), posted messages, timers, painting on demand,
// modal dialogs that offer their idle time to the driver's hook, and message boxes that ask it
// for the answer. What opens and closes is reported as transcript lines.
#include "platform/posix/host_internal.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#define HOST_WS_CLIPCHILDREN 0x02000000L
#define HOST_DM_GETDEFID WM_USER
#define HOST_DC_HASDEFID 0x534B
#define HOST_EN_CHANGE 0x0300
#define HOST_BS_AUTO3STATE 0x0006
#define HOST_BS_AUTORADIOBUTTON 0x0009
#define HOST_ERROR_CONTROL_ID_NOT_FOUND 1421
#define HOST_ERROR_INVALID_INDEX 1413
#define HOST_EDIT_DEFAULT_LIMIT 32767
#define HOST_TEMPLATE_LIMIT 0x10000  // bytes read at most from a template of unknown size

// KIND_CUSTOM windows call the procedure of their registered class, KIND_BOX stands for an open
// message box, and each other kind is handled by a procedure in this file that CallProc picks.
enum WindowKind { KIND_DIALOG, KIND_BUTTON, KIND_EDIT, KIND_STATIC, KIND_CUSTOM, KIND_BOX };

// One record per window ever made. DestroyTree only unlinks it and marks it dead, and
// HostResetWindows deletes it, so a handle is the record's address for the whole run.
struct Window {
    WindowKind kind;
    bool alive;
    std::string className;
    WNDPROC proc;         // controls of registered classes
    DLGPROC dialogProc;   // dialogs
    Window *parent;       // controls: their dialog
    Window *owner;        // popups: their owner
    std::vector<Window *> children;
    WORD id;
    DWORD style, exStyle;
    std::string text;
    RECT rect;   // top-level windows: screen; controls: the parent's client area
    RECT frame;  // widths of the non-client edges
    bool visible, enabled;
    // Window data sized from the class's cbWndExtra; GetWindowLongA, GetWindowWord and
    // SetWindowWord read and write it by byte offset.
    std::vector<BYTE> extra;
    // invalid means due for WM_PAINT; erase stays set until BeginPaint hands it over in fErase.
    bool invalid, erase;
    HFONT font;
    // Button state as BM_GETCHECK reports it: 0, 1 or 2.
    int check;
    // Edit length cap in bytes, 32767 by default, changed by EM_LIMITTEXT.
    UINT limit;
    // dialogs
    int defId;
    // Set by EndDialog, EndByHost or destruction; RunDialog's loop runs until it is set.
    bool ended;
    INT_PTR result;
    // Font made for DS_SETFONT, owned by the dialog and deleted in DestroyTree.
    HFONT dialogFont;
    bool wide;  // made by the wide dialog call: its text keeps any character
};

// atom is 0xC000 plus the class's position in Classes.
struct WindowClass {
    std::string name;
    WNDPROC proc;
    int extra;
    UINT style;
    ATOM atom;
};

// due is an absolute time in HostNowMs milliseconds; interval is at least 10.
struct Timer {
    Window *window;  // null: a timer of the thread
    UINT_PTR id;
    UINT interval;
    uint64_t due;
    TIMERPROC proc;
};

// Cursor handles are the addresses of these three records, so SetCursor can recognise them and log
// their names.
struct CursorRecord {
    const char *name;
};

static std::vector<Window *> &AllWindows = *new std::vector<Window *>();  // until HostReset: stale handles stay harmless
// Holds live records only; AsWindow tests handles against it.
static std::set<Window *> LiveWindows;
static std::vector<WindowClass> Classes;
// FIFO of posted messages, except that TranslateMessage puts WM_CHAR at the front.
static std::deque<MSG> Posted;
static std::vector<Timer> Timers;
// Last id given to a thread timer; HostResetWindows sets it to 0x7FF0, so the first id after a
// reset is 0x7FF1.
static UINT_PTR NextThreadTimer;
static std::vector<Window *> Modal;  // open dialogs and message boxes, innermost last
static Window *Active;
// Idle rounds RunDialog allows while timers exist before it ends the dialog; HostSetIdleLimit
// changes it and a reset restores 10000.
static unsigned IdleLimit = 10000;
static bool ShiftDown;
static CursorRecord ArrowCursor = {"arrow"}, WaitCursor = {"wait"}, OtherCursor = {"other"};
static HCURSOR CurrentCursor;
static Window *Focused;  // the control with the keyboard focus, as the dialog manager set it
static std::string CursorLog, LastCursorName;

// A handle counts only while its record is in LiveWindows, so a destroyed or unknown handle gives
// null; the lookup only compares the pointer value.
static Window *AsWindow(HWND handle) {
    Window *window = (Window *)handle;
    return LiveWindows.count(window) ? window : nullptr;
}

static HWND AsHandle(Window *window) { return (HWND)window; }

// Climbs parent links only, not owners, so a popup is its own top level.
static Window *TopLevel(Window *window) {
    while (window && window->parent) window = window->parent;
    return window;
}

// True only when the window and every parent up the chain are alive and visible; hiding a dialog
// hides all of its controls this way.
static bool IsShown(Window *window) {
    for (; window; window = window->parent)
        if (!window->alive || !window->visible) return false;
    return true;
}

// Searches direct children only and returns the first id match; the id is compared as a WORD, so
// -1 matches 0xFFFF.
static Window *FindChild(Window *parent, int id) {
    if (!parent) return nullptr;
    for (Window *child : parent->children)
        if (child->id == (WORD)id) return child;
    return nullptr;
}

// Set while the wide dialog call makes its windows.
static bool CreatingWide;

// Visible and enabled start from WS_VISIBLE and WS_DISABLED and are kept in their own fields
// afterwards. The record joins AllWindows, LiveWindows and its parent's children in creation
// order, the order that FirstTabStop and HostDialogControlAt follow.
static Window *NewWindow(WindowKind kind, const std::string &className, Window *parent, Window *owner,
                         WORD id, DWORD style, DWORD exStyle, const std::string &text) {
    Window *window = new Window();
    window->kind = kind;
    window->alive = true;
    window->className = className;
    window->parent = parent;
    window->owner = owner;
    window->id = id;
    window->style = style;
    window->exStyle = exStyle;
    window->text = text;
    window->visible = (style & WS_VISIBLE) != 0;
    window->enabled = (style & WS_DISABLED) == 0;
    window->limit = HOST_EDIT_DEFAULT_LIMIT;
    window->wide = CreatingWide;
    AllWindows.push_back(window);
    LiveWindows.insert(window);
    if (parent) parent->children.push_back(window);
    return window;
}

// --- painting -------------------------------------------------------------------------------

// Without WS_CLIPCHILDREN the invalid area of a window covers its controls too.
static void Invalidate(Window *window, bool erase) {
    window->invalid = true;
    // Once any request asked for erasing, the flag stays set until BeginPaint clears it.
    window->erase = window->erase || erase;
    if (!(window->style & HOST_WS_CLIPCHILDREN))
        for (Window *child : window->children) Invalidate(child, erase);
}

static LRESULT CallProc(Window *window, UINT message, WPARAM wParam, LPARAM lParam);

// A hidden window keeps its invalid mark and is painted once it is shown and updated again.
static void PaintIfNeeded(Window *window) {
    if (!IsShown(window) || !window->invalid) return;
    CallProc(window, WM_PAINT, 0, 0);
    if (window->alive) window->invalid = false;  // a procedure that did not paint is not asked again
}

// The parent is painted before its controls. The child list is copied because a WM_PAINT handler
// may destroy controls and change the parent's vector.
static void UpdateTree(Window *window) {
    PaintIfNeeded(window);
    std::vector<Window *> children = window->children;
    for (Window *child : children)
        if (child->alive) UpdateTree(child);
}

// Depth first, the window before its controls; a hidden window takes its whole subtree out of
// painting.
static Window *FindInvalid(Window *window) {
    if (!IsShown(window)) return nullptr;
    if (window->invalid) return window;
    for (Window *child : window->children)
        if (Window *found = FindInvalid(child)) return found;
    return nullptr;
}

// With no filter, top-level windows are tried in creation order, so the older window is painted
// first.
static Window *PaintTarget(Window *filter) {
    if (filter) return FindInvalid(filter);
    for (Window *window : AllWindows)
        if (window->alive && !window->parent)
            if (Window *found = FindInvalid(window)) return found;
    return nullptr;
}

// The paint area is always the whole client rectangle. Clearing invalid here is what stops
// PeekMessageA from making WM_PAINT for this window again.
HDC BeginPaint(HWND handle, LPPAINTSTRUCT paint) {
    Window *window = AsWindow(handle);
    if (!window || !paint) return nullptr;
    memset(paint, 0, sizeof *paint);
    paint->hdc = HostCreatePaintDC(handle);
    paint->fErase = window->erase;
    GetClientRect(handle, &paint->rcPaint);
    window->invalid = false;
    window->erase = false;
    return paint->hdc;
}

BOOL EndPaint(HWND handle, const PAINTSTRUCT *paint) {
    if (paint) HostDeletePaintDC(paint->hdc);
    return TRUE;
}

BOOL InvalidateRect(HWND handle, LPCRECT rect, BOOL erase) {
    // A null handle marks every live top-level window and, through Invalidate, their controls.
    if (!handle) {
        for (Window *window : AllWindows)
            if (window->alive && !window->parent) Invalidate(window, erase != 0);
        return TRUE;
    }
    Window *window = AsWindow(handle);
    if (!window) return FALSE;
    Invalidate(window, erase != 0);
    return TRUE;
}

// Sends WM_PAINT at once to the window and to its controls that are due for painting.
BOOL UpdateWindow(HWND handle) {
    Window *window = AsWindow(handle);
    if (!window) return FALSE;
    UpdateTree(window);
    return TRUE;
}

// --- window procedures ----------------------------------------------------------------------

static void Notify(Window *control, WORD code) {
    // Sends WM_COMMAND at once to the parent, with the control id in the low word and the code in
    // the high word; a window without a parent notifies no one.
    if (control->parent)
        CallProc(control->parent, WM_COMMAND, MAKEWPARAM(control->id, code), (LPARAM)AsHandle(control));
}

static LRESULT DefaultProc(Window *window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETTEXT:
        // A null lParam clears the text; otherwise the caller's bytes are stored as given.
        window->text = lParam ? (const char *)lParam : "";
        Invalidate(window, true);
        return TRUE;
    case WM_GETTEXT: {
        if (wParam == 0 || !lParam) return 0;
        // Read through the A calls, a character the ANSI page lacks is a '?'.
        std::string text = HostAnsiOfHostName(window->text.c_str());
        // Example: stored "Hello" with wParam 4 gives count 3, so "Hel" and a NUL are written and
        // 3 is returned.
        size_t count = std::min(text.size(), (size_t)wParam - 1);
        memcpy((char *)lParam, text.data(), count);
        ((char *)lParam)[count] = 0;
        return (LRESULT)count;
    }
    // Length of the stored text in bytes, before any ANSI conversion.
    case WM_GETTEXTLENGTH: return (LRESULT)window->text.size();
    case WM_SETFONT:
        window->font = (HFONT)wParam;
        // The low word of lParam is the redraw flag.
        if (LOWORD(lParam)) Invalidate(window, true);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(AsHandle(window), &paint);
        EndPaint(AsHandle(window), &paint);
        return 0;
    }
    case WM_CLOSE:
        // A dialog's WM_CLOSE is handled by DialogDefault, which turns it into Cancel instead of
        // destroying the window.
        if (window->kind != KIND_DIALOG) DestroyWindow(AsHandle(window));
        return 0;
    default: return 0;
    }
}

// Takes the id set by DM_SETDEFID first, then the first child button whose type (the low four
// style bits) is BS_DEFPUSHBUTTON, then IDOK.
static int DefaultId(Window *dialog) {
    if (dialog->defId) return dialog->defId;
    for (Window *child : dialog->children)
        if (child->kind == KIND_BUTTON && (child->style & 0xF) == BS_DEFPUSHBUTTON) return child->id;
    return IDOK;
}

static LRESULT DialogDefault(Window *dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case DM_SETDEFID: dialog->defId = (int)wParam; return TRUE;
    // The low word is the id and the high word is the marker the caller checks.
    case HOST_DM_GETDEFID: return MAKEWPARAM(DefaultId(dialog), HOST_DC_HASDEFID);
    case WM_CLOSE: {
        // The close box means Cancel, unless a Cancel button is there and disabled.
        Window *cancel = FindChild(dialog, IDCANCEL);
        if (!cancel || cancel->enabled)
            CallProc(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)AsHandle(cancel));
        return 0;
    }
    default: return DefaultProc(dialog, message, wParam, lParam);
    }
}

// A disabled button neither changes state nor notifies its dialog.
static void ClickButton(Window *button) {
    if (!button->enabled) return;
    switch (button->style & 0xF) {
    case BS_AUTOCHECKBOX:
        button->check = button->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        Invalidate(button, false);
        break;
    // Cycles 0, 1, 2, 0: unchecked, checked, indeterminate.
    case HOST_BS_AUTO3STATE: button->check = (button->check + 1) % 3; break;
    // Only this button is set checked.
    case HOST_BS_AUTORADIOBUTTON: button->check = BST_CHECKED; break;
    }
    Notify(button, BN_CLICKED);
}

static LRESULT ButtonProc(Window *button, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case BM_GETCHECK: return button->check;
    case BM_SETCHECK:
        button->check = (int)wParam;
        Invalidate(button, false);
        return 0;
    case BM_SETSTYLE:
        // The low word, which holds the button type, is replaced; the window style bits in the
        // high word are kept.
        button->style = (button->style & 0xFFFF0000) | LOWORD(wParam);
        if (LOWORD(lParam)) Invalidate(button, true);
        return 0;
    case BM_CLICK:
    case WM_LBUTTONDOWN:  // a press of the left button counts as the whole click
        ClickButton(button);
        return 0;
    case WM_GETDLGCODE: {
        DWORD type = button->style & 0xF;
        return 0x2000 | (type == BS_DEFPUSHBUTTON ? 0x10 : type == BS_PUSHBUTTON ? 0x20 : 0);
    }
    default: return DefaultProc(button, message, wParam, lParam);
    }
}

static LRESULT EditProc(Window *edit, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // Zero means the largest limit, 0x7FFFFFFE bytes.
    case EM_LIMITTEXT: edit->limit = wParam ? (UINT)wParam : 0x7FFFFFFE; return 0;
    case WM_CHAR: {
        BYTE c = (BYTE)wParam;
        // Backspace on an empty edit, control characters such as Enter or Esc, and characters past
        // the limit change nothing and send no EN_CHANGE.
        if (c == 8 && !edit->text.empty())
            edit->text.pop_back();
        else if (c >= 0x20 && edit->text.size() < edit->limit)
            edit->text += (char)c;
        else
            return 0;
        Invalidate(edit, false);
        Notify(edit, HOST_EN_CHANGE);
        return 0;
    }
    case WM_GETDLGCODE: return 0x0080 | 0x0008 | 0x0001;  // chars, selection, arrows
    default: return DefaultProc(edit, message, wParam, lParam);
    }
}

// Routes by kind: dialogs go to their DLGPROC and then to the dialog manager's defaults,
// registered classes to their window procedure alone, and built-in controls to the procedures
// above.
static LRESULT CallProc(Window *window, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND handle = AsHandle(window);
    switch (window->kind) {
    case KIND_DIALOG: {
        INT_PTR handled = window->dialogProc ? window->dialogProc(handle, message, wParam, lParam) : FALSE;
        // For these two messages the procedure's own value is returned, not a handled flag.
        if (message == WM_INITDIALOG || message == WM_VKEYTOITEM) return handled;
        // A handled message stops here, and so does one whose procedure destroyed the dialog, so
        // the defaults never act on a dead window.
        if (handled || !AsWindow(handle)) return 0;
        return DialogDefault(window, message, wParam, lParam);
    }
    // No default handling follows; the class procedure must call DefWindowProcA itself for text,
    // painting and closing.
    case KIND_CUSTOM: return window->proc(handle, message, wParam, lParam);
    case KIND_BUTTON: return ButtonProc(window, message, wParam, lParam);
    case KIND_EDIT: return EditProc(window, message, wParam, lParam);
    case KIND_STATIC:
        if (message == WM_GETDLGCODE) return DLGC_STATIC;
        return DefaultProc(window, message, wParam, lParam);
    default: return DefaultProc(window, message, wParam, lParam);
    }
}

// Applies the common defaults directly, without the dialog or control layers.
LRESULT DefWindowProcA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *window = AsWindow(handle);
    return window ? DefaultProc(window, message, wParam, lParam) : 0;
}

// Delivers synchronously through CallProc; an unknown handle sets the invalid-handle error and
// returns 0.
LRESULT SendMessageA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *window = AsWindow(handle);
    if (!window) {
        HostSetLastError(HOST_ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The window manager keeps a window's icon; the transcript shows which one it got.
    if (message == WM_SETICON)
        HostLog(std::string("seticon caption=") + HostQuote(window->text.c_str()) +
                (wParam == ICON_BIG ? " big" : " small") + (lParam ? " icon=program" : " icon=none"));
    return CallProc(window, message, wParam, lParam);
}

// --- classes and window data ----------------------------------------------------------------

static WindowClass *FindClass(const std::string &name) {
    for (WindowClass &cls : Classes)
        if (HostNamesEqual(cls.name.c_str(), name.c_str())) return &cls;
    return nullptr;
}

ATOM RegisterClassA(const WNDCLASSA *cls) {
    if (HostCallFails("RegisterClassA")) return 0;
    // A name pointer below 0x10000 is an atom, not a string, and is refused, as is a negative
    // cbWndExtra.
    if (!cls || !cls->lpfnWndProc || !cls->lpszClassName || (uintptr_t)cls->lpszClassName < 0x10000 ||
        cls->cbWndExtra < 0) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (FindClass(cls->lpszClassName)) {
        HostSetLastError(HOST_ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // Example: the first class gets 0xC000 and the second 0xC001. A duplicate name, compared by
    // HostNamesEqual, was already refused above.
    ATOM atom = (ATOM)(0xC000 + Classes.size());
    Classes.push_back(WindowClass{cls->lpszClassName, cls->lpfnWndProc, cls->cbWndExtra, cls->style, atom});
    return atom;
}

LONG GetWindowLongA(HWND handle, int index) {
    Window *window = AsWindow(handle);
    if (!window) return 0;
    switch (index) {
    case GWL_STYLE:
        // Visibility and the enabled state live in their own fields, so the style is rebuilt with
        // WS_VISIBLE and WS_DISABLED taken from them.
        return (LONG)((window->style & ~(DWORD)(WS_VISIBLE | WS_DISABLED)) | (window->visible ? WS_VISIBLE : 0) |
                      (window->enabled ? 0 : WS_DISABLED));
    case -20: return (LONG)window->exStyle;  // GWL_EXSTYLE
    case -12: return window->id;             // GWL_ID
    }
    // Other indexes are byte offsets into the extra bytes. With 8 extra bytes, offsets 0 to 4 can
    // read a whole LONG.
    if (index < 0 || (size_t)index + 4 > window->extra.size()) {
        HostSetLastError(HOST_ERROR_INVALID_INDEX);
        return 0;
    }
    LONG value;
    // Copied byte by byte, so the offset need not be aligned.
    memcpy(&value, &window->extra[index], 4);
    return value;
}

WORD GetWindowWord(HWND handle, int index) {
    Window *window = AsWindow(handle);
    if (!window || index < 0 || (size_t)index + 2 > window->extra.size()) {
        HostSetLastError(HOST_ERROR_INVALID_INDEX);
        return 0;
    }
    WORD value;
    memcpy(&value, &window->extra[index], 2);
    return value;
}

WORD SetWindowWord(HWND handle, int index, WORD value) {
    Window *window = AsWindow(handle);
    if (!window || index < 0 || (size_t)index + 2 > window->extra.size()) {
        HostSetLastError(HOST_ERROR_INVALID_INDEX);
        return 0;
    }
    // The previous word is read before the new one is stored, so it can be returned.
    WORD previous;
    memcpy(&previous, &window->extra[index], 2);
    memcpy(&window->extra[index], &value, 2);
    return previous;
}

// --- windows and controls -------------------------------------------------------------------

static void RemoveTimersOf(Window *window) {
    // Removes only timers bound to this window; thread timers have a null window and are kept.
    Timers.erase(std::remove_if(Timers.begin(), Timers.end(), [&](const Timer &t) { return t.window == window; }),
                 Timers.end());
}

// The record stays allocated. It is unlinked from its parent, marked dead and dropped from
// LiveWindows, so stale handles fail AsWindow.
static void DestroyTree(Window *window, bool notify) {
    if (!window->alive) return;
    if (notify) CallProc(window, WM_DESTROY, 0, 0);  // the window first, then its controls
    // Copied because destroying each child erases it from this vector.
    std::vector<Window *> children = window->children;
    for (Window *child : children) DestroyTree(child, notify);
    RemoveTimersOf(window);
    if (window->parent) {
        std::vector<Window *> &siblings = window->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
    }
    window->alive = false;
    LiveWindows.erase(window);
    if (window->dialogFont) HostDeleteInternalFont(window->dialogFont);
    window->dialogFont = nullptr;
    // A dialog destroyed without EndDialog counts as ended with result 0, which stops RunDialog's
    // loop and CreateDialogFromTemplate.
    if (window->kind == KIND_DIALOG && !window->ended) {
        window->ended = true;
        window->result = 0;
    }
    // Activation falls back to the owner while it lives, else to nothing.
    if (Active == window) Active = window->owner && window->owner->alive ? window->owner : nullptr;
}

BOOL DestroyWindow(HWND handle) {
    Window *window = AsWindow(handle);
    if (!window) {
        HostSetLastError(HOST_ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The parent is marked for a repaint with erase, because the area the control covered shows
    // again.
    if (window->parent) Invalidate(window->parent, true);
    DestroyTree(window, true);
    return TRUE;
}

// A missing id or an unknown dialog gives null and sets the control-not-found error.
HWND GetDlgItem(HWND dialog, int id) {
    Window *child = FindChild(AsWindow(dialog), id);
    if (!child) HostSetLastError(HOST_ERROR_CONTROL_ID_NOT_FOUND);
    return AsHandle(child);
}

BOOL SetWindowTextA(HWND handle, LPCSTR text) {
    if (!AsWindow(handle)) return FALSE;
    // Goes through SendMessageA, so a dialog or class procedure sees the WM_SETTEXT.
    SendMessageA(handle, WM_SETTEXT, 0, (LPARAM)text);
    return TRUE;
}

int GetWindowTextA(HWND handle, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    if (!AsWindow(handle)) {
        // An unknown window still gets an empty string written into the caller's buffer.
        buffer[0] = 0;
        return 0;
    }
    return (int)SendMessageA(handle, WM_GETTEXT, (WPARAM)size, (LPARAM)buffer);
}

static POINT ClientOrigin(Window *window);

// Wide texts are kept as the ANSI code page's bytes when it holds them exactly and in UTF-8
// otherwise, as the host keeps wide names; the transcript shows them so.
static std::string HostNarrow(LPCWSTR text) {
    if (!text) return "";
    BOOL lost = FALSE;
    char buffer[8192];
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, buffer, sizeof buffer, NULL, &lost);
    if (n > 0 && !lost) return buffer;
    n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    return n > 0 ? buffer : "";
}

BOOL SetWindowTextW(HWND handle, LPCWSTR text) {
    std::string narrow = HostNarrow(text);
    return SetWindowTextA(handle, narrow.c_str());
}

// The host's windows keep their texts narrow: WM_SETTEXT is the one wide message it needs.
LRESULT DefWindowProcW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_SETTEXT) return DefWindowProcA(handle, message, wParam, lParam);
    std::string narrow = HostNarrow((LPCWSTR)lParam);
    return SetWindowTextA(handle, narrow.c_str());
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    std::string narrowText = HostNarrow(text), narrowCaption = HostNarrow(caption);
    // A null caption stays null, so MessageBoxA gives it its default.
    return MessageBoxA(owner, narrowText.c_str(), caption ? narrowCaption.c_str() : nullptr, type);
}

// The shift is the from window's client origin minus the to window's, and a null or unknown handle
// counts as the screen origin. The return value packs the x shift in the low word and the y shift
// in the high word.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    POINT shift = {0, 0};
    if (Window *window = AsWindow(from)) {
        POINT origin = ClientOrigin(window);
        shift.x += origin.x, shift.y += origin.y;
    }
    if (Window *window = AsWindow(to)) {
        POINT origin = ClientOrigin(window);
        shift.x -= origin.x, shift.y -= origin.y;
    }
    for (UINT i = 0; i < count; i++) points[i].x += shift.x, points[i].y += shift.y;
    return (int)(LOWORD(shift.x) | (DWORD)LOWORD(shift.y) << 16);
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) { return SetWindowTextA(GetDlgItem(dialog, id), text); }

// At most size - 1 characters and a NUL; the count copied.
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
    return (UINT)GetWindowTextA(GetDlgItem(dialog, id), buffer, size);
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SendMessageA(control, message, wParam, lParam) : 0;
}

// Text messages are converted between wide text and the host's narrow text; every other message
// passes through unchanged.
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND control = GetDlgItem(dialog, id);
    Window *window = AsWindow(control);
    if (!window) return 0;
    if (message == WM_SETTEXT) {
        std::string narrow = HostNarrow((LPCWSTR)lParam);
        // A control made by the A calls keeps only what the ANSI page holds.
        if (!window->wide) narrow = HostAnsiOfHostName(narrow.c_str());
        return SendMessageA(control, WM_SETTEXT, 0, (LPARAM)narrow.c_str());
    }
    if (message == WM_GETTEXT) {
        if (wParam == 0 || !lParam) return 0;
        // The stored text is widened into the caller's buffer of wParam characters, and the length
        // of the result in characters is returned.
        HostWideOfHostName(window->text.c_str(), (LPWSTR)lParam, (size_t)wParam);
        return lstrlenW((LPCWSTR)lParam);
    }
    return SendMessageA(control, message, wParam, lParam);
}

// Adds the window's own left and top edges to its position, then the client origin of each parent.
// Example: a captioned dialog at (100, 50) has its client area at (103, 72); a borderless control
// at (10, 5) in it has its client area at (113, 77).
static POINT ClientOrigin(Window *window) {
    POINT origin = {window->rect.left + window->frame.left, window->rect.top + window->frame.top};
    if (window->parent) {
        POINT outer = ClientOrigin(window->parent);
        origin.x += outer.x;
        origin.y += outer.y;
    }
    return origin;
}

// Control rectangles are kept in the parent's client coordinates and are moved to screen
// coordinates here.
BOOL GetWindowRect(HWND handle, LPRECT rect) {
    Window *window = AsWindow(handle);
    if (!window || !rect) return FALSE;
    *rect = window->rect;
    if (window->parent) {
        POINT origin = ClientOrigin(window->parent);
        rect->left += origin.x;
        rect->right += origin.x;
        rect->top += origin.y;
        rect->bottom += origin.y;
    }
    return TRUE;
}

BOOL GetClientRect(HWND handle, LPRECT rect) {
    Window *window = AsWindow(handle);
    if (!window || !rect) return FALSE;
    rect->left = rect->top = 0;
    // Clamped at zero, so frames wider than the window leave an empty client area.
    rect->right = std::max<LONG>(0, window->rect.right - window->rect.left - window->frame.left - window->frame.right);
    rect->bottom = std::max<LONG>(0, window->rect.bottom - window->rect.top - window->frame.top - window->frame.bottom);
    return TRUE;
}

int GetSystemMetrics(int index) {
    switch (index) {
    // A fixed 1024 by 768 screen, the same size that MessageBoxA centres its box on.
    case SM_CXSCREEN: return 1024;
    case SM_CYSCREEN: return 768;
    default: return 0;
    }
}

BOOL SetWindowPos(HWND handle, HWND after, int x, int y, int cx, int cy, UINT flags) {
    Window *window = AsWindow(handle);
    if (!window) return FALSE;
    if (!(flags & SWP_NOMOVE)) {
        // A move keeps the size: the right and bottom edges shift by as much as the left and top.
        window->rect.right += x - window->rect.left;
        window->rect.bottom += y - window->rect.top;
        window->rect.left = x;
        window->rect.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
        window->rect.right = window->rect.left + cx;
        window->rect.bottom = window->rect.top + cy;
    }
    return TRUE;
}

// The previous state: nonzero when the window was disabled.
BOOL EnableWindow(HWND handle, BOOL enable) {
    Window *window = AsWindow(handle);
    if (!window) return FALSE;
    BOOL wasDisabled = !window->enabled;
    window->enabled = enable != 0;
    // Repaints only on a change. wasDisabled equals the new enable flag exactly when the state
    // flips, for example a disabled window (1) being enabled (1).
    if (wasDisabled == (enable != 0)) Invalidate(window, false);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND handle) {
    Window *window = AsWindow(handle);
    return window && window->enabled;
}

// The previous state: nonzero when the window was visible.
BOOL ShowWindow(HWND handle, int show) {
    Window *window = AsWindow(handle);
    if (!window) return FALSE;
    bool was = window->visible;
    if (show == SW_HIDE) {
        window->visible = false;
        if (was && window->parent) window->parent->invalid = true;  // what it covered shows again
    } else {
        window->visible = true;
        // Showing a hidden window marks it for painting with erase, together with its controls
        // unless it has WS_CLIPCHILDREN.
        if (!was) Invalidate(window, true);
    }
    return was;
}

BOOL IsWindowVisible(HWND handle) { return IsShown(AsWindow(handle)); }

BOOL SetForegroundWindow(HWND handle) { return AsWindow(handle) ? TRUE : FALSE; }

HWND SetActiveWindow(HWND handle) {
    Window *window = AsWindow(handle);
    if (!window) return nullptr;
    // A dead previous window is reported as null.
    Window *previous = Active && Active->alive ? Active : nullptr;
    Active = window;
    return AsHandle(previous);
}

// Follows the owner chain upward, so a popup owned by one of the window's own popups also counts.
static bool OwnedBy(Window *popup, Window *window) {
    for (Window *owner = popup->owner; owner; owner = owner->owner)
        if (owner == window) return true;
    return false;
}

// The message box or dialog that the window's own popup chain has open, else the window.
HWND GetLastActivePopup(HWND handle) {
    Window *window = AsWindow(handle);
    if (!window) return nullptr;
    // Only the innermost open dialog or box is considered.
    if (!Modal.empty() && Modal.back() != window && OwnedBy(Modal.back(), window)) return AsHandle(Modal.back());
    return handle;
}

// Controls have their dialog as parent; popups answer with their owner, as on Windows.
HWND GetParent(HWND handle) {
    Window *window = AsWindow(handle);
    if (!window) return nullptr;
    if (window->parent) return AsHandle(window->parent);
    if (window->owner && (window->style & WS_POPUP)) return AsHandle(window->owner);
    return nullptr;
}

// --- keyboard and cursors -------------------------------------------------------------------

void HostSetShiftDown(bool down) { ShiftDown = down; }

SHORT GetKeyState(int key) {
    // 0xFF80 has the high bit set, so a caller testing for a negative value sees the key as down;
    // only the shift key codes are tracked.
    if ((key == VK_SHIFT || key == 0xA0 || key == 0xA1) && ShiftDown) return (SHORT)0xFF80;
    return 0;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    uintptr_t value = (uintptr_t)name;
    if (instance || value >= 0x10000) return nullptr;  // the host has no cursor resources
    if (value == 32512) return (HCURSOR)&ArrowCursor;
    if (value == 32514) return (HCURSOR)&WaitCursor;
    // Every other standard number shares one record, which is logged as other.
    return (HCURSOR)&OtherCursor;
}

// The program's own icon, by number: the host has one resource of each, a stand-in handle.
static int ProgramIcon;
HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    // Only ordinal 1 with a non-null instance gives the program icon; every other request gives
    // null.
    return instance && (uintptr_t)name == 1 ? (HICON)&ProgramIcon : nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR previous = CurrentCursor;
    CurrentCursor = cursor;
    CursorRecord *record = (CursorRecord *)cursor;
    // A handle that is none of the three records is logged as other.
    std::string name = !cursor ? "none"
                       : (record == &ArrowCursor || record == &WaitCursor || record == &OtherCursor) ? record->name
                                                                                                     : "other";
    // Only a change of cursor name is logged. The last name is remembered even when logs are not
    // kept.
    if (name != LastCursorName) {
        if (HostDrawLogsKept) CursorLog += name + "\n";
        LastCursorName = name;
    }
    return previous;
}

const char *HostCursorLog() { return CursorLog.c_str(); }

// --- messages and timers --------------------------------------------------------------------

BOOL PostMessageA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    // A null handle posts a thread message; a stale window handle is refused with the
    // invalid-handle error.
    if (handle && !AsWindow(handle)) {
        HostSetLastError(HOST_ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    MSG msg = {};
    msg.hwnd = handle;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    Posted.push_back(msg);
    return TRUE;
}

// True when there is no filter, or when the target is the filter or one of its descendants; a null
// target matches only when there is no filter.
static bool Targets(Window *filter, HWND target) {
    if (!filter) return true;
    for (Window *window = AsWindow(target); window; window = window->parent)
        if (window == filter) return true;
    return false;
}

// Among the timers due by now, the one due earliest wins. A window filter leaves out thread
// timers, whose null window never matches it.
static Timer *DueTimer(Window *filter, uint64_t now) {
    Timer *best = nullptr;
    for (Timer &timer : Timers) {
        if (timer.due > now) continue;
        if (filter && !Targets(filter, AsHandle(timer.window))) continue;
        if (!best || timer.due < best->due) best = &timer;
    }
    return best;
}

static MSG TimerMessage(const Timer &timer, uint64_t now) {
    MSG msg = {};
    msg.hwnd = AsHandle(timer.window);
    msg.message = WM_TIMER;
    msg.wParam = timer.id;
    // The procedure travels in lParam, so DispatchMessageA can call it.
    msg.lParam = (LPARAM)timer.proc;
    msg.time = (DWORD)now;
    return msg;
}

// Posted messages first, in order; then WM_PAINT for a window due for painting; then
// WM_TIMER for the timer most overdue.
BOOL PeekMessageA(LPMSG msg, HWND handle, UINT first, UINT last, UINT remove) {
    if (!msg) return FALSE;
    Window *filter = nullptr;
    if (handle && !(filter = AsWindow(handle))) return FALSE;
    auto inRange = [&](UINT message) { return (first == 0 && last == 0) || (message >= first && message <= last); };
    uint64_t now = HostNowMs();
    // Posted messages whose window has since been destroyed are dropped as the queue is scanned.
    for (auto it = Posted.begin(); it != Posted.end();) {
        if (it->hwnd && !AsWindow(it->hwnd)) {  // the window is gone
            it = Posted.erase(it);
            continue;
        }
        if (inRange(it->message) && Targets(filter, it->hwnd)) {
            *msg = *it;
            msg->time = (DWORD)now;
            if (remove & PM_REMOVE) Posted.erase(it);
            return TRUE;
        }
        ++it;
    }
    if (inRange(WM_PAINT)) {
        if (Window *target = PaintTarget(filter)) {
            *msg = MSG();
            msg->hwnd = AsHandle(target);
            msg->message = WM_PAINT;
            msg->time = (DWORD)now;
            return TRUE;
        }
    }
    if (inRange(WM_TIMER)) {
        if (Timer *timer = DueTimer(filter, now)) {
            *msg = TimerMessage(*timer, now);
            // The next tick is counted from now, not from the missed due time, so a late timer
            // fires once instead of catching up.
            if (remove & PM_REMOVE) timer->due = now + timer->interval;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL TranslateMessage(const MSG *msg) {
    if (!msg || msg->message != WM_KEYDOWN) return FALSE;
    UINT key = (UINT)msg->wParam;
    int c = -1;
    // Example: 'A' (65) gives 'a' (97) unless shift is down; keys not listed here make no
    // character.
    if (key >= 'A' && key <= 'Z') c = ShiftDown ? (int)key : (int)key + 32;
    else if ((key >= '0' && key <= '9') || key == ' ') c = (int)key;
    else if (key == VK_RETURN) c = '\r';
    else if (key == VK_ESCAPE) c = 0x1B;
    else if (key == 8) c = 8;
    if (c < 0) return FALSE;
    MSG character = *msg;
    character.message = WM_CHAR;
    character.wParam = (WPARAM)c;
    Posted.push_front(character);  // it is the next message taken
    return TRUE;
}

LRESULT DispatchMessageA(const MSG *msg) {
    if (!msg) return 0;
    // A timer message that carries a procedure goes only to that procedure, and only if some timer
    // still uses it; it never reaches the window procedure.
    if (msg->message == WM_TIMER && msg->lParam) {
        TIMERPROC proc = (TIMERPROC)msg->lParam;
        bool known = false;
        for (const Timer &timer : Timers) known = known || timer.proc == proc;
        if (known) proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    Window *window = AsWindow(msg->hwnd);
    if (!window) return 0;
    LRESULT result = CallProc(window, msg->message, msg->wParam, msg->lParam);
    // A window procedure that ignored WM_PAINT is not asked again until the window is invalidated
    // again.
    if (msg->message == WM_PAINT && window->alive) window->invalid = false;
    return result;
}

UINT_PTR SetTimer(HWND handle, UINT_PTR id, UINT milliseconds, TIMERPROC proc) {
    Window *window = nullptr;
    if (HostCallFails("SetTimer")) return 0;
    // A stale window handle fails; a null handle makes a thread timer.
    if (handle && !(window = AsWindow(handle))) {
        HostSetLastError(HOST_ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (milliseconds < 10) milliseconds = 10;  // the system minimum
    uint64_t due = HostNowMs() + milliseconds;
    if (!window) {
        for (Timer &timer : Timers) {
            // A thread timer is reused only when the caller names an existing nonzero id;
            // otherwise a new id comes from NextThreadTimer.
            if (!timer.window && timer.id == id && id) {
                timer.interval = milliseconds;
                timer.due = due;
                timer.proc = proc;
                return id;
            }
        }
        UINT_PTR newId = ++NextThreadTimer;
        Timers.push_back(Timer{nullptr, newId, milliseconds, due, proc});
        return newId;
    }
    // A window timer keeps the caller's id, with 0 turned into 1; the same window and id replace
    // the old settings instead of adding a timer.
    UINT_PTR result = id ? id : 1;
    for (Timer &timer : Timers) {
        if (timer.window == window && timer.id == result) {
            timer.interval = milliseconds;
            timer.due = due;
            timer.proc = proc;
            return result;
        }
    }
    Timers.push_back(Timer{window, result, milliseconds, due, proc});
    return result;
}

BOOL KillTimer(HWND handle, UINT_PTR id) {
    // A null handle kills the thread timer with that id; a stale handle fails.
    Window *window = AsWindow(handle);
    if (handle && !window) return FALSE;
    for (size_t i = 0; i < Timers.size(); i++) {
        if (Timers[i].window == window && Timers[i].id == id) {
            Timers.erase(Timers.begin() + i);
            return TRUE;
        }
    }
    return FALSE;
}

// Every timer due now gets one WM_TIMER (as a modal loop running for a moment would give).
static void DispatchDueTimersOnce() {
    uint64_t now = HostNowMs();
    // The keys are collected first because a timer procedure may add or kill timers, which would
    // invalidate references into Timers.
    std::vector<std::pair<Window *, UINT_PTR>> due;
    for (const Timer &timer : Timers)
        if (timer.due <= now) due.push_back(std::make_pair(timer.window, timer.id));
    for (auto &entry : due) {
        for (Timer &timer : Timers) {
            // Each timer is looked up again by its key, and one that an earlier dispatch killed or
            // rescheduled is skipped.
            if (timer.window != entry.first || timer.id != entry.second || timer.due > now) continue;
            timer.due = now + timer.interval;
            MSG msg = TimerMessage(timer, now);
            DispatchMessageA(&msg);
            break;
        }
    }
}

// --- message boxes --------------------------------------------------------------------------

const char *HostButtonName(int id) {
    // Indexed by button id, from IDOK at 1 to IDNO at 7; ids out of range read as none.
    static const char *names[] = {"none", "ok", "cancel", "abort", "retry", "ignore", "yes", "no"};
    return id >= 0 && id <= IDNO ? names[id] : "none";
}

static std::vector<int> ButtonsOf(UINT type) {
    // The low four bits of the type choose the buttons; any other value gives none, which makes
    // MessageBoxA fail.
    switch (type & 0xF) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {};
    }
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (!caption) caption = "Error";
    if (!text) text = "";
    Window *ownerWindow = TopLevel(AsWindow(owner));
    std::vector<int> buttons = ButtonsOf(type);
    char typeText[16];
    snprintf(typeText, sizeof typeText, "0x%x", type);
    std::string line = std::string("box caption=") + HostQuote(caption) + " type=" + typeText + " text=" + HostQuote(text);
    if (buttons.empty()) {
        HostLog(line + " answer=none");
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Bits 8 to 11 name the default button. Example: MB_YESNO | MB_DEFBUTTON2 gives index 1, so
    // the default is IDNO; an index past the last button falls back to the first.
    size_t defaultIndex = (type >> 8) & 0xF;
    int answer = buttons[defaultIndex < buttons.size() ? defaultIndex : 0];
    if (HostInstalledHooks.AnswerBox) {
        HostBox asked = {caption, text, type, buttons.data(), (int)buttons.size(), answer};
        int wanted = HostInstalledHooks.AnswerBox(&asked);
        // A hook answer of 0, or one that is not among the buttons, keeps the default.
        if (wanted && std::find(buttons.begin(), buttons.end(), wanted) != buttons.end()) answer = wanted;
    }
    // The answer is fixed and logged before the box opens, so nothing done while it is open
    // changes it.
    HostLog(line + " answer=" + HostButtonName(answer));

    // The box is open: it is the owner's active popup, the owner is disabled, the user may do
    // something else before pressing, and the thread's due timers are served by the box's own
    // message loop.
    Window *box = NewWindow(KIND_BOX, "#32770", nullptr, ownerWindow, 0, WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, caption);
    // A 400 by 200 box centred on the 1024 by 768 screen: (1024 - 400) / 2 = 312 and (768 - 200) /
    // 2 = 284.
    box->rect = {312, 284, 712, 484};
    Modal.push_back(box);
    // Only an owner that this box disabled is enabled again afterwards.
    bool disabledOwner = ownerWindow && ownerWindow->enabled;
    if (disabledOwner) ownerWindow->enabled = false;
    Window *previousActive = Active;
    Active = box;
    if (HostInstalledHooks.BoxOpen) HostInstalledHooks.BoxOpen(AsHandle(box));
    DispatchDueTimersOnce();
    Modal.erase(std::remove(Modal.begin(), Modal.end(), box), Modal.end());
    if (disabledOwner && ownerWindow->alive) ownerWindow->enabled = true;
    Active = previousActive && previousActive->alive ? previousActive : ownerWindow;
    // Destroyed without WM_DESTROY; the box has no procedure of its own.
    DestroyTree(box, false);
    return answer;
}

// --- the user's eyes and hands --------------------------------------------------------------

void HostSetIdleLimit(unsigned rounds) { IdleLimit = rounds; }

// Scans from the innermost entry, skipping message boxes and dialogs already ended or destroyed.
static Window *ActiveDialog() {
    for (size_t i = Modal.size(); i-- > 0;)
        if (Modal[i]->kind == KIND_DIALOG && Modal[i]->alive && !Modal[i]->ended) return Modal[i];
    return nullptr;
}

HWND HostActiveDialog() { return AsHandle(ActiveDialog()); }

// The focus is only what was set after WM_INITDIALOG; a destroyed control reads as null.
HWND HostFocus() { return Focused && AsWindow(AsHandle(Focused)) ? AsHandle(Focused) : nullptr; }

bool HostViewWindow(HWND handle, HostWindowView *view) {
    Window *window = AsWindow(handle);
    if (!window || !view) return false;
    // The text pointers point into the window record and stay valid until its text changes or the
    // windows are reset.
    view->className = window->className.c_str();
    view->text = window->text.c_str();
    view->id = window->id;
    view->visible = window->visible;
    view->shown = IsShown(window);
    view->enabled = window->enabled;
    view->button = window->kind == KIND_BUTTON;
    view->edit = window->kind == KIND_EDIT;
    view->check = window->check;
    view->defaultId = window->kind == KIND_DIALOG ? DefaultId(window) : 0;
    return true;
}

HWND HostDialogControl(HWND dialog, int id) { return AsHandle(FindChild(AsWindow(dialog), id)); }

// The index counts the dialog's remaining controls in creation order; destroyed controls no longer
// count.
HWND HostDialogControlAt(HWND handle, int index) {
    Window *dialog = AsWindow(handle);
    if (!dialog || index < 0 || (size_t)index >= dialog->children.size()) return nullptr;
    return AsHandle(dialog->children[(size_t)index]);
}

void HostClick(HWND handle, int id) {
    Window *dialog = AsWindow(handle);
    if (!dialog) return;
    Window *control = FindChild(dialog, id);
    // Buttons are clicked through ClickButton, so a disabled one does nothing. Any other id, or
    // one with no control, sends BN_CLICKED directly with the control's handle or null.
    if (control && control->kind == KIND_BUTTON)
        ClickButton(control);
    else
        CallProc(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)AsHandle(control));
}

void HostSetText(HWND handle, const char *text) {
    // Calls the procedure directly, skipping SendMessageA.
    if (Window *control = AsWindow(handle)) CallProc(control, WM_SETTEXT, 0, (LPARAM)text);
}

void HostType(HWND handle, const char *text) {
    Window *edit = AsWindow(handle);
    if (!edit || edit->kind != KIND_EDIT) return;
    std::string typed = text ? text : "";
    // The typed text replaces the old (as after selecting it), up to the edit's limit.
    edit->text = typed.substr(0, std::min<size_t>(typed.size(), edit->limit));
    // Sends one EN_CHANGE for the whole text, even when nothing changed.
    Invalidate(edit, false);
    Notify(edit, HOST_EN_CHANGE);
}

// --- dialogs --------------------------------------------------------------------------------

struct TemplateReader {
    const BYTE *base;
    size_t size, at;
    bool ok;
    // Once a read would pass the end, ok stays false, and every later read returns zero without
    // moving.
    bool Need(size_t n) {
        if (ok && at + n <= size) return true;
        ok = false;
        return false;
    }
    WORD Word() {
        WORD value = 0;
        if (Need(2)) memcpy(&value, base + at, 2);
        at += ok ? 2 : 0;
        return value;
    }
    DWORD Dword() {
        DWORD low = Word();
        return low | (DWORD)Word() << 16;
    }
    // Reads UTF-16 units up to a terminating zero and converts them with HostAnsiFromWide; a read
    // past the end stops early with ok false.
    std::string Text() {
        std::vector<WCHAR> wide;
        for (;;) {
            WORD c = Word();
            if (!ok || c == 0) break;
            wide.push_back(c);
        }
        return HostAnsiFromWide(wide.data(), wide.size());
    }
    // 0: nothing; 0xFFFF and a number: an ordinal; else a string.
    std::string NameOrOrdinal(int &ordinal) {
        ordinal = -1;
        WORD first = 0;
        // Peeks at the first word without consuming it, because a string's first character is also
        // its first word.
        if (Need(2)) memcpy(&first, base + at, 2);
        if (!ok) return "";
        if (first == 0) {
            at += 2;
            return "";
        }
        if (first == 0xFFFF) {
            at += 2;
            ordinal = Word();
            return "";
        }
        return Text();
    }
    // Skips to the next 4-byte boundary of the memory address. Example: an address 2 past a
    // boundary skips 2 bytes, and one on a boundary skips none.
    void AlignDword() { at += (4 - ((uintptr_t)(base + at)) % 4) % 4; }
};

// Dialog units to pixels with base units of 6 x 13 (the text cell of GetTextExtentPoint32A).
static LONG UnitsX(int value) { return value * 6 / 4; }
// Example: 100 units give 150 pixels across and 162 down, since the division truncates.
static LONG UnitsY(int value) { return value * 13 / 8; }

// Widths are given as left, top, right and bottom; a captioned dialog gets a 22-pixel top edge for
// its caption.
static RECT FrameOf(DWORD style, bool dialog) {
    if (dialog && (style & WS_CAPTION) == WS_CAPTION) return RECT{3, 22, 3, 3};
    if (dialog && (style & DS_MODALFRAME)) return RECT{3, 3, 3, 3};
    if (style & WS_BORDER) return RECT{1, 1, 1, 1};
    return RECT{0, 0, 0, 0};
}

// Template ordinals 0x80, 0x81 and 0x82 are the built-in button, edit and static, and any other
// ordinal fails. Names are matched with HostNamesEqual against registered classes first, so a
// program's own class named Button is used instead of the built-in one.
static bool ControlKind(int ordinal, const std::string &name, WindowKind &kind, std::string &className,
                        WindowClass *&cls) {
    cls = nullptr;
    if (ordinal >= 0) {
        switch (ordinal) {
        case 0x80: kind = KIND_BUTTON; className = "Button"; return true;
        case 0x81: kind = KIND_EDIT; className = "Edit"; return true;
        case 0x82: kind = KIND_STATIC; className = "Static"; return true;
        default: return false;
        }
    }
    if ((cls = FindClass(name))) {  // the program's own classes come first
        kind = KIND_CUSTOM;
        className = name;
        return true;
    }
    static const struct { const char *name; WindowKind kind; } builtIn[] = {
        {"Button", KIND_BUTTON}, {"Edit", KIND_EDIT}, {"Static", KIND_STATIC}};
    for (const auto &entry : builtIn) {
        if (HostNamesEqual(entry.name, name.c_str())) {
            kind = entry.kind;
            className = entry.name;
            return true;
        }
    }
    return false;
}

// The first child in template order that has WS_TABSTOP and is visible and enabled.
static Window *FirstTabStop(Window *dialog) {
    for (Window *child : dialog->children)
        if ((child->style & WS_TABSTOP) && child->visible && child->enabled) return child;
    return nullptr;
}

// Builds the dialog as Windows does: the dialog window, WM_SETFONT to the dialog procedure
// (before any control exists), the controls in template order (each with its WM_CREATE and
// WM_SETFONT), then WM_INITDIALOG. Null when the template or a control cannot be made.
static Window *CreateDialogFromTemplate(LPCDLGTEMPLATEA dialogTemplate, Window *owner, DLGPROC proc, LPARAM param) {
    if (!dialogTemplate) return nullptr;
    size_t size = HostBlockSizeAt(dialogTemplate);
    TemplateReader reader = {(const BYTE *)dialogTemplate, size ? size : HOST_TEMPLATE_LIMIT, 0, true};
    DWORD style = reader.Dword();
    DWORD exStyle = reader.Dword();
    if (LOWORD(style) == 1 && HIWORD(style) == 0xFFFF) return nullptr;  // extended templates: not used
    WORD count = reader.Word();
    short x = (short)reader.Word(), y = (short)reader.Word(), cx = (short)reader.Word(), cy = (short)reader.Word();
    int ordinal;
    reader.NameOrOrdinal(ordinal);  // menu
    reader.NameOrOrdinal(ordinal);  // class
    std::string title = reader.Text();
    WORD points = 0;
    std::string face;
    if (style & DS_SETFONT) {
        points = reader.Word();
        face = reader.Text();
    }
    // A header read that passed the end fails here, before any window exists.
    if (!reader.ok) return nullptr;

    Window *dialog = NewWindow(KIND_DIALOG, "#32770", nullptr, owner, 0, style, exStyle, title);
    // Hidden until WM_INITDIALOG has run, whatever its style says.
    dialog->visible = false;
    dialog->dialogProc = proc;
    dialog->frame = FrameOf(style, true);
    // The template's position is relative to the owner's client area, or to the screen when there
    // is no owner. The template's size is the client area, and the frame is added around it.
    POINT origin = owner ? ClientOrigin(owner) : POINT{0, 0};
    dialog->rect.left = origin.x + UnitsX(x);
    dialog->rect.top = origin.y + UnitsY(y);
    dialog->rect.right = dialog->rect.left + UnitsX(cx) + dialog->frame.left + dialog->frame.right;
    dialog->rect.bottom = dialog->rect.top + UnitsY(cy) + dialog->frame.top + dialog->frame.bottom;
    // Pushed before any message is sent, so HostActiveDialog and the hooks see the dialog while it
    // is being built.
    Modal.push_back(dialog);
    bool failed = false;
    if (style & DS_SETFONT) {
        // Converts points to pixels at 96 per inch, rounded, and passes the result as a negative
        // height. Example: 8 points give -(768 + 36) / 72 = -11.
        dialog->dialogFont = HostCreateInternalFont(face.c_str(), -(points * 96 + 36) / 72);
        CallProc(dialog, WM_SETFONT, (WPARAM)dialog->dialogFont, 0);
    }
    // Stops early if a procedure destroyed the dialog during creation.
    for (WORD i = 0; i < count && !failed && dialog->alive; i++) {
        reader.AlignDword();
        DWORD itemStyle = reader.Dword();
        DWORD itemExStyle = reader.Dword();
        short ix = (short)reader.Word(), iy = (short)reader.Word(), icx = (short)reader.Word(), icy = (short)reader.Word();
        WORD id = reader.Word();
        int classOrdinal, titleOrdinal;
        std::string className = reader.NameOrOrdinal(classOrdinal);
        std::string text = reader.NameOrOrdinal(titleOrdinal);
        WORD extraBytes = reader.Word();
        if (extraBytes > 2) reader.at += extraBytes - 2;  // creation data, its size word included
        WindowKind kind;
        std::string shownClass;
        WindowClass *cls;
        // A truncated item fails without an error code; an unknown class sets the
        // cannot-find-class error.
        if (!reader.ok || !ControlKind(classOrdinal, className, kind, shownClass, cls)) {
            if (reader.ok) HostSetLastError(HOST_ERROR_CANNOT_FIND_WND_CLASS);
            failed = true;
            break;
        }
        Window *control = NewWindow(kind, shownClass, dialog, nullptr, id, itemStyle, itemExStyle, text);
        control->frame = FrameOf(itemStyle, false);
        // Control rectangles are in the dialog's client coordinates.
        control->rect = RECT{UnitsX(ix), UnitsY(iy), UnitsX(ix) + UnitsX(icx), UnitsY(iy) + UnitsY(icy)};
        if (cls) {
            control->proc = cls->proc;
            // The extra bytes start as zeros, sized by the class.
            control->extra.assign((size_t)cls->extra, 0);
            // A class procedure that returns -1 from WM_CREATE makes the whole dialog fail.
            if (CallProc(control, WM_CREATE, 0, 0) == -1) {
                failed = true;
                break;
            }
        }
        if (dialog->dialogFont && control->alive) CallProc(control, WM_SETFONT, (WPARAM)dialog->dialogFont, 0);
    }
    // On failure the dialog leaves Modal and is destroyed with WM_DESTROY, and the caller gets
    // null.
    if (failed || !dialog->alive) {
        Modal.erase(std::remove(Modal.begin(), Modal.end(), dialog), Modal.end());
        if (dialog->alive) DestroyTree(dialog, true);
        return nullptr;
    }
    // A dialog procedure that returns TRUE from WM_INITDIALOG lets the dialog manager give
    // the focus to the control named in wParam, the first one with a tab stop.
    Window *first = FirstTabStop(dialog);
    if (CallProc(dialog, WM_INITDIALOG, (WPARAM)AsHandle(first), param) && first) Focused = first;
    // A modal dialog is shown after WM_INITDIALOG, with or without WS_VISIBLE; the window
    // may refuse it in WM_WINDOWPOSCHANGING.
    if (dialog->alive && !dialog->ended && !dialog->visible) {
        // SWP_SHOWWINDOW is offered in flags; a procedure that clears it keeps the dialog hidden,
        // and that is logged.
        WINDOWPOS position = {AsHandle(dialog), nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE};
        CallProc(dialog, WM_WINDOWPOSCHANGING, 0, (LPARAM)&position);
        if (dialog->alive && (position.flags & SWP_SHOWWINDOW)) {
            dialog->visible = true;
            Invalidate(dialog, true);
        } else if (dialog->alive) {
            HostLog("dialog hidden");
        }
    }
    return dialog;
}

// Enter and Esc, as the dialog manager reads them before anything else sees them.
static bool DialogKey(Window *dialog, const MSG &msg) {
    // Handles only WM_KEYDOWN aimed at the dialog or one of its controls.
    if (msg.message != WM_KEYDOWN || !Targets(dialog, msg.hwnd)) return false;
    int id;
    if (msg.wParam == VK_RETURN)
        id = DefaultId(dialog);
    else if (msg.wParam == VK_ESCAPE)
        id = IDCANCEL;
    else
        return false;
    // A missing button still sends the command, with a null handle; a disabled or hidden button
    // swallows the key and sends no command.
    Window *button = FindChild(dialog, id);
    if (!button || (button->enabled && IsShown(button)))
        CallProc(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)AsHandle(button));
    // The key is consumed either way, so it is neither translated nor dispatched.
    return true;
}

// Sleeps until the earliest timer is due, but never longer than 1 millisecond, so the loop keeps
// offering idle time to the hook; nothing is slept when a timer is already due.
static void WaitForTimer() {
    uint64_t now = HostNowMs(), next = UINT64_MAX;
    for (const Timer &timer : Timers) next = std::min(next, timer.due);
    uint64_t wait = next > now ? std::min<uint64_t>(next - now, 1) : 0;
    if (wait) {
        struct timespec pause = {0, (long)(wait * 1000000)};
        nanosleep(&pause, nullptr);
    }
}

// Ends the dialog with result 0 and logs why; RunDialog destroys it afterwards.
static void EndByHost(Window *dialog, const std::string &why) {
    HostLog("dialog caption=" + HostQuote(dialog->text.c_str()) + " " + why);
    dialog->ended = true;
    dialog->result = 0;
}

// Returns -1 when the dialog cannot be built; otherwise returns the result it ended with.
static INT_PTR RunDialog(LPCDLGTEMPLATEA dialogTemplate, HWND owner, DLGPROC proc, LPARAM param, bool wide) {
    Window *ownerWindow = TopLevel(AsWindow(owner));
    // Every window made while the dialog is built is marked wide; the flag is cleared before the
    // loop runs.
    CreatingWide = wide;
    Window *dialog = CreateDialogFromTemplate(dialogTemplate, ownerWindow, proc, param);
    CreatingWide = false;
    if (!dialog) {
        HostLog("dialog failed");
        return -1;
    }
    HostLog("dialog caption=" + HostQuote(dialog->text.c_str()) + " open" + (wide ? " wide" : ""));
    // Only an owner that this dialog disabled is enabled again at the end.
    bool disabledOwner = ownerWindow && ownerWindow->alive && ownerWindow->enabled;
    if (disabledOwner) ownerWindow->enabled = false;
    Window *previousActive = Active;
    Active = dialog;

    unsigned idleRounds = 0, closeAttempts = 0;
    while (dialog->alive && !dialog->ended) {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!DialogKey(dialog, msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            // Timer and paint messages do not count as activity, so a dialog driven only by its
            // timers can still stall.
            if (msg.message != WM_TIMER && msg.message != WM_PAINT) idleRounds = 0;
            continue;
        }
        // The hook is asked only when no message is waiting; a true return means it acted.
        if (HostInstalledHooks.DialogIdle && HostInstalledHooks.DialogIdle(AsHandle(dialog))) {
            idleRounds = 0;
            continue;
        }
        if (!Timers.empty()) {  // something may still happen by itself
            // With the default limit, 10000 idle rounds pass, each waiting at most a millisecond,
            // before the dialog is ended.
            if (++idleRounds > IdleLimit) {
                EndByHost(dialog, "stalled: ended by host after " + std::to_string(IdleLimit) + " idle rounds");
                break;
            }
            WaitForTimer();
            continue;
        }
        // With no timers and no action from the hook, the dialog is asked to cancel. After three
        // requests the next idle pass ends it by force; later messages do not reset this count.
        if (++closeAttempts > 3) {
            EndByHost(dialog, "does not close: ended by host");
            break;
        }
        HostLog("dialog caption=" + HostQuote(dialog->text.c_str()) + " idle: cancel");
        PostMessageA(AsHandle(dialog), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }

    // Read before destruction; DestroyTree keeps the result because ended is already set.
    INT_PTR result = dialog->result;
    HostLog("dialog caption=" + HostQuote(dialog->text.c_str()) + " close result=" + std::to_string((long long)result));
    Modal.erase(std::remove(Modal.begin(), Modal.end(), dialog), Modal.end());
    if (dialog->alive) DestroyTree(dialog, true);
    if (disabledOwner && ownerWindow->alive) ownerWindow->enabled = true;
    // The previously active window comes back if it is still alive; otherwise the owner does.
    Active = previousActive && previousActive->alive ? previousActive : ownerWindow;
    return result;
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE, LPCDLGTEMPLATEA dialogTemplate, HWND owner, DLGPROC proc, LPARAM param) {
    if (HostCallFails("DialogBoxIndirectParamA")) return -1;
    return RunDialog(dialogTemplate, owner, proc, param, false);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE, LPCDLGTEMPLATEW dialogTemplate, HWND owner, DLGPROC proc, LPARAM param) {
    if (HostCallFails("DialogBoxIndirectParamW")) return -1;
    return RunDialog(dialogTemplate, owner, proc, param, true);
}

// Only marks the dialog; its loop notices on the next pass and destroys it.
BOOL EndDialog(HWND handle, INT_PTR result) {
    Window *dialog = AsWindow(handle);
    if (!dialog || dialog->kind != KIND_DIALOG) {
        HostSetLastError(HOST_ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    dialog->ended = true;
    dialog->result = result;
    dialog->visible = false;  // the dialog disappears at once; it is destroyed after its loop
    return TRUE;
}

// --- reset ----------------------------------------------------------------------------------

void HostResetWindows() {
    // Dead records are deleted too, so no handle from before the reset is valid afterwards.
    for (Window *window : AllWindows) delete window;
    AllWindows.clear();
    LiveWindows.clear();
    Classes.clear();
    Posted.clear();
    Timers.clear();
    NextThreadTimer = 0x7FF0;
    Modal.clear();
    Active = nullptr;
    IdleLimit = 10000;
    ShiftDown = false;
    CurrentCursor = nullptr;
    Focused = nullptr;
    CursorLog.clear();
    LastCursorName.clear();
}
