// The headless dialog manager: templates built here run through DialogBoxIndirectParamA with a
// test dialog procedure; messages, timers, painting, scripted actions and message boxes.
#include "tools/host/host.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A classic dialog template, laid out as the resource compiler lays it out.
class Template {
public:
    // Writes the dialog header in this order: the style with DS_SETFONT forced on, so the point
    // size and face name at the end are part of the layout; an extended style of 0; the item
    // count; and the position and size in dialog units. Then come empty menu and class words and
    // the caption. Nothing here checks the count, so it has to match the number of Item calls that
    // follow.
    Template(DWORD style, const char *title, short x, short y, short cx, short cy, WORD count) {
        Dword(style | DS_SETFONT);
        Dword(0);
        Word(count);
        Word((WORD)x), Word((WORD)y), Word((WORD)cx), Word((WORD)cy);
        Word(0);  // no menu
        Word(0);  // the standard dialog class
        Text(title);
        // The point size. The face name written next ends the header.
        Word(8);
        Text("MS Sans Serif");
    }
    // classAtom 0x80 button, 0x81 edit, 0x82 static; or a class name.
    Template &Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom, const char *text) {
        // Header pads the template to a 4-byte boundary first. A 0xFFFF word then says the class
        // is given as a predefined atom and not as a name.
        Header(style, x, y, cx, cy, id);
        Word(0xFFFF), Word(classAtom);
        Text(text);
        // A zero word means the item carries no creation data.
        Word(0);
        return *this;
    }
    Template &Item(DWORD style, short x, short y, short cx, short cy, WORD id, const char *className,
                   const char *text) {
        // The class is written as a name string. The "gauge" item in StandardTemplate relies on
        // class names matching whatever their case, since SetUp registers "Gauge".
        Header(style, x, y, cx, cy, id);
        Text(className);
        Text(text);
        Word(0);
        return *this;
    }
    // A copy in a moveable global block, as the program passes its templates.
    LPCDLGTEMPLATEA Lock(size_t size = 0) {
        // A size of 0 copies the whole template. A smaller size copies only a prefix, which the
        // truncated-template test uses. A larger size leaves the extra bytes zero, because GHND
        // asks for zeroed memory.
        if (size == 0) size = bytes.size();
        // block holds only the latest allocation, so Free releases only the block from the most
        // recent Lock.
        block = GlobalAlloc(GHND, size);
        void *copy = GlobalLock(block);
        memcpy(copy, bytes.data(), std::min(size, bytes.size()));
        return (LPCDLGTEMPLATEA)copy;
    }
    void Free() {
        // The pointer returned by Lock must not be used after this.
        GlobalUnlock(block);
        GlobalFree(block);
    }
    size_t Size() const { return bytes.size(); }

private:
    // The template bytes, stored little-endian.
    std::vector<BYTE> bytes;
    HGLOBAL block = nullptr;
    // The low byte is stored first, so 0x1234 becomes the bytes 34 12.
    void Word(WORD w) {
        bytes.push_back((BYTE)w);
        bytes.push_back((BYTE)(w >> 8));
    }
    void Dword(DWORD d) {
        Word((WORD)d);
        Word((WORD)(d >> 16));
    }
    // Each character is widened to 16 bits through BYTE, and a zero word ends the string. For
    // example, "OK" takes 6 bytes: 4F 00 4B 00 00 00.
    void Text(const char *text) {
        for (; *text; text++) Word((BYTE)*text);
        Word(0);
    }
    // Pads with zero bytes until the size is a multiple of 4. For example, a header ending at 66
    // bytes gets two pad bytes, so the item starts at 68. The item's style, an extended style of
    // 0, its rectangle and its id as a single WORD follow.
    void Header(DWORD style, short x, short y, short cx, short cy, WORD id) {
        while (bytes.size() % 4) bytes.push_back(0);
        Dword(style);
        Dword(0);
        Word((WORD)x), Word((WORD)y), Word((WORD)cx), Word((WORD)cy);
        Word(id);
    }
};

// The frame every test dialog uses. The frame and caption sizes the tests expect (6 pixels wide,
// 25 high in total) come from this style.
const DWORD DIALOG_STYLE = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
const DWORD CHILD = WS_CHILD | WS_VISIBLE;

// The common test dialog: a text, an edit, a checkbox, OK, Cancel and a control of a
// registered class.
Template StandardTemplate() {
    // The count of 6 matches the six Item calls below.
    Template t(DIALOG_STYLE, "Test", 10, 20, 200, 100, 6);
    // Mixes the atom and name forms of the class. Static 101 has no WS_TABSTOP, so edit 106 is the
    // first tab stop, and the focus checks rely on that. OK carries BS_DEFPUSHBUTTON, so Enter and
    // the snapshot's default=1 point to it.
    t.Item(CHILD | SS_LEFT, 6, 6, 100, 16, 101, 0x82, "Intro")
        .Item(CHILD | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 6, 30, 100, 12, 106, "EDIT", "")
        .Item(CHILD | WS_TABSTOP | BS_AUTOCHECKBOX, 6, 46, 100, 10, 102, 0x80, "&Check")
        .Item(CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON, 140, 6, 50, 14, IDOK, 0x80, "OK")
        .Item(CHILD | WS_TABSTOP | BS_PUSHBUTTON, 140, 24, 50, 14, IDCANCEL, "button", "Cancel")
        .Item(CHILD | WS_BORDER, 6, 70, 180, 12, 201, "gauge", "");
    // Returned by value. No global block exists until Lock is called.
    return t;
}

// What the procedures saw, one line per message of interest.
std::vector<std::string> Seen;
// These are globals because the dialog and window procedures are plain function pointers that
// cannot capture. Tests install lambdas into Handler, and SetUp and TearDown clear it.
std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)> Handler;
// Counts the WM_PAINT messages handled by gauge controls.
int GaugePaints;

void Note(const std::string &line) { Seen.push_back(line); }

// Records the message first and only then defers to Handler, so every message of interest is noted
// even when Handler ends the dialog.
INT_PTR CALLBACK TestDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // Whether control 101 already exists shows whether the font arrives before or after the
    // controls are created. The tests expect before.
    case WM_SETFONT: Note(GetDlgItem(dialog, 101) ? "setfont with controls" : "setfont before controls"); break;
    case WM_INITDIALOG: Note("initdialog " + std::to_string(lParam)); break;
    case WM_COMMAND: Note("command " + std::to_string(LOWORD(wParam)) + " " + std::to_string(HIWORD(wParam))); break;
    case WM_TIMER: Note("timer " + std::to_string(wParam)); break;
    case WM_KEYDOWN: Note("keydown " + std::to_string(wParam)); break;
    case WM_DESTROY: Note("destroy"); break;
    default:
        // Only WM_USER+10 through WM_USER+19 are logged, as the offset. For example, WM_USER+11
        // becomes "user 11".
        if (message >= WM_USER + 10 && message < WM_USER + 20) Note("user " + std::to_string(message - WM_USER));
    }
    // When a Handler is set, its result is returned and the default closing below never runs, so a
    // Handler must end the dialog itself.
    if (Handler) return Handler(dialog, message, wParam, lParam);
    // Without a Handler, OK or Cancel ends the dialog with its own id as the result, for example 2
    // for Cancel.
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    // TRUE for WM_INITDIALOG lets the manager set the focus. Any other message is reported as
    // unhandled.
    return message == WM_INITDIALOG;
}

LRESULT CALLBACK GaugeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        Note(GetParent(window) ? "gauge create" : "gauge create without parent");
        // Writes the upper word of the 4 extra bytes that SetUp registers. The first test reads
        // 0x1234 back during WM_INITDIALOG, which proves WM_CREATE ran before then.
        SetWindowWord(window, 2, 0x1234);
        return 0;
    case WM_SETFONT: Note("gauge setfont"); break;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // The BeginPaint and EndPaint pair validates the region. Without it, the gauge would stay
        // invalid and keep getting WM_PAINT. The pair also gives back the paint DC that the GDI
        // count checks.
        BeginPaint(window, &paint);
        GaugePaints++;
        EndPaint(window, &paint);
        return 0;
    }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class HostDialogs : public ::testing::Test {
protected:
    // The globals outlive each test, so they are reset here along with the host.
    void SetUp() override {
        HostReset();
        Seen.clear();
        Handler = nullptr;
        GaugePaints = 0;
        WNDCLASSA cls = {};
        cls.style = CS_HREDRAW | CS_VREDRAW;
        cls.lpfnWndProc = GaugeProc;
        // Four extra bytes, enough for the word at offset 2 (bytes 2 and 3).
        cls.cbWndExtra = 4;
        cls.lpszClassName = "Gauge";  // the template says "gauge": class names ignore case
        ASSERT_NE(RegisterClassA(&cls), 0);
        // Registering the same class name a second time fails and returns 0.
        EXPECT_EQ(RegisterClassA(&cls), 0);  // once only
    }
    void TearDown() override {
        // Clears Handler first so that a lambda capturing a finished test's locals is not left
        // installed.
        Handler = nullptr;
        HostReset();
    }
    // The template is taken by value, so Lock and Free work on this copy. The result is the
    // EndDialog value, or -1 when the dialog cannot be built.
    INT_PTR Run(Template t, LPARAM param = 0, HWND owner = nullptr) {
        LPCDLGTEMPLATEA copy = t.Lock();
        INT_PTR result = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), copy, owner, TestDialogProc, param);
        t.Free();
        return result;
    }
    // Keeps the transcript lines that start with prefix. An empty prefix compares zero characters
    // and so matches every line, and "dialog" also matches lines such as "dialog failed".
    static std::vector<std::string> Lines(const std::string &prefix = "") {
        std::vector<std::string> lines;
        std::istringstream all(HostTranscript());
        std::string line;
        while (std::getline(all, line))
            if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
        return lines;
    }
    static std::string Text(HWND dialog, int id) {
        // Starts as "?" so a call that writes nothing would show. Texts longer than 255 characters
        // are cut.
        char text[256] = "?";
        GetDlgItemTextA(dialog, id, text, sizeof text);
        return text;
    }
};

TEST_F(HostDialogs, DialogIsBuiltInWindowsOrder) {
    std::string intro, edit, caption;
    WORD extra = 0;
    BOOL visibleDuringInit = TRUE;
    HWND focus = nullptr, firstTab = nullptr;
    RECT gaugeClient = {}, dialogRect = {};
    // Gathers everything during WM_INITDIALOG and ends at once with 42. Every other message
    // returns FALSE through this Handler.
    Handler = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
        if (message != WM_INITDIALOG) return FALSE;
        intro = Text(dialog, 101);
        char title[64];
        GetWindowTextA(dialog, title, sizeof title);
        caption = title;
        extra = GetWindowWord(GetDlgItem(dialog, 201), 2);
        visibleDuringInit = IsWindowVisible(GetDlgItem(dialog, 101));  // shown only after WM_INITDIALOG
        // The wParam of WM_INITDIALOG is the control that gets the focus. That is edit 106, the
        // first WS_TABSTOP control.
        focus = (HWND)wParam;
        firstTab = GetDlgItem(dialog, 106);
        GetClientRect(GetDlgItem(dialog, 201), &gaugeClient);
        GetWindowRect(dialog, &dialogRect);
        EndDialog(dialog, 42);
        return TRUE;
    };
    EXPECT_EQ(Run(StandardTemplate(), 777), 42);
    // The font comes before the controls, the gauge gets its font after it is created, the init
    // lParam is 777, and destroy follows EndDialog.
    std::vector<std::string> expected = {"setfont before controls", "gauge create", "gauge setfont", "initdialog 777",
                                         "destroy"};
    EXPECT_EQ(Seen, expected);
    EXPECT_EQ(intro, "Intro");
    EXPECT_EQ(caption, "Test");
    EXPECT_EQ(extra, 0x1234);
    EXPECT_FALSE(visibleDuringInit);
    EXPECT_EQ(focus, firstTab);  // the first tab stop
    // Horizontal units scale by 6/4 and vertical units by 13/8. For example, 180*6/4=270 less 2
    // for the border is 268, and 12*13/8=19 after integer division, less 2 is 17.
    EXPECT_EQ(gaugeClient.right, 180 * 6 / 4 - 2);  // dialog units, less the border
    EXPECT_EQ(gaugeClient.bottom, 12 * 13 / 8 - 2);
    // 10*6/4 gives 15. The width is 200*6/4=300 plus 6 for the frame, which is 306.
    EXPECT_EQ(dialogRect.left, 10 * 6 / 4);
    EXPECT_EQ(dialogRect.right - dialogRect.left, 200 * 6 / 4 + 6);  // client and frame
    EXPECT_EQ(Lines("dialog"), (std::vector<std::string>{"dialog caption=\"Test\" open",
                                                        "dialog caption=\"Test\" close result=42"}));
    // No actions were queued, so no action lines are written.
    EXPECT_EQ(Lines("action").size(), 0u);
}

TEST_F(HostDialogs, ControlsKeepTextsChecksAndStates) {
    Handler = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
        // This Handler sees every message, so Cancel is tested before the init check. The click:2
        // action below produces this command.
        if (message == WM_COMMAND && wParam == IDCANCEL) EndDialog(dialog, IDCANCEL);
        if (message != WM_INITDIALOG) return FALSE;
        HWND check = GetDlgItem(dialog, 102);
        EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
        SendDlgItemMessageA(dialog, 102, BM_SETCHECK, BST_CHECKED, 0);
        EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_CHECKED);
        EXPECT_TRUE(SetDlgItemTextA(dialog, 106, "C:\\out"));
        EXPECT_EQ(SendDlgItemMessageA(dialog, 106, WM_GETTEXTLENGTH, 0, 0), 6);
        char small[4] = "###";
        // With a buffer of 4, the result is 3 characters plus the terminator.
        EXPECT_EQ(GetDlgItemTextA(dialog, 106, small, 4), 3u);  // size - 1 characters
        EXPECT_STREQ(small, "C:\\");
        EXPECT_EQ(GetDlgItemTextA(dialog, 999, small, 4), 0u);  // no such control
        EXPECT_STREQ(small, "");
        EXPECT_EQ(GetDlgItem(dialog, 999), nullptr);
        HWND ok = GetDlgItem(dialog, IDOK);
        // EnableWindow returns whether the window was disabled before, so FALSE here and TRUE at
        // the next enable.
        EXPECT_FALSE(EnableWindow(ok, FALSE));  // it was enabled
        EXPECT_FALSE(IsWindowEnabled(ok));
        EXPECT_TRUE(EnableWindow(ok, TRUE));
        EXPECT_EQ(GetParent(ok), dialog);
        // The dialog owns no popup, so it is its own last active popup.
        EXPECT_EQ(GetLastActivePopup(dialog), dialog);
        EXPECT_TRUE(DestroyWindow(GetDlgItem(dialog, 101)));
        EXPECT_EQ(GetDlgItem(dialog, 101), nullptr);
        EXPECT_EQ(GetWindowLongA(GetDlgItem(dialog, 201), GWL_STYLE) & WS_BORDER, WS_BORDER);
        // The hidden gauge appears as visible=0 in the snapshot.
        ShowWindow(GetDlgItem(dialog, 201), SW_HIDE);
        return TRUE;
    };
    // The snapshot is taken after WM_INITDIALOG has made these changes, and then click:2 presses
    // Cancel.
    HostQueueActions("snapshot;click:2");
    EXPECT_EQ(Run(StandardTemplate()), IDCANCEL);
    std::vector<std::string> snapshot = Lines("snapshot");
    ASSERT_EQ(snapshot.size(), 6u);  // the dialog and five controls left
    EXPECT_EQ(snapshot[0], "snapshot dialog caption=\"Test\" default=1");
    // The transcript doubles backslashes. The controls are listed in template order without the
    // destroyed 101 (106, 102, 1, 2, 201), so index 5 is the gauge. Its class is shown as spelled
    // in the template.
    EXPECT_EQ(snapshot[1], "snapshot control id=106 class=Edit visible=1 enabled=1 text=\"C:\\\\out\"");
    EXPECT_EQ(snapshot[2], "snapshot control id=102 class=Button visible=1 enabled=1 check=1 text=\"&Check\"");
    EXPECT_EQ(snapshot[5], "snapshot control id=201 class=gauge visible=0 enabled=1 text=\"\"");
}

TEST_F(HostDialogs, IdleDialogIsClosedAsAUserWouldWithCancel) {
    // With no Handler and no actions, the host cancels the idle dialog. The default procedure sees
    // "command 2 0" and ends with 2.
    EXPECT_EQ(Run(StandardTemplate()), IDCANCEL);
    EXPECT_EQ(Lines("dialog"),
              (std::vector<std::string>{"dialog caption=\"Test\" open", "dialog caption=\"Test\" idle: cancel",
                                        "dialog caption=\"Test\" close result=2"}));
    EXPECT_EQ(Seen.back(), "destroy");
    EXPECT_EQ(Seen[Seen.size() - 2], "command 2 0");
}

TEST_F(HostDialogs, DialogThatNeverClosesIsEndedByTheHost) {
    // This Handler never ends the dialog, so even the idle cancels have no effect.
    Handler = [](HWND, UINT message, WPARAM, LPARAM) -> INT_PTR { return message == WM_INITDIALOG; };
    // After three idle cancels, the host ends the dialog itself with 0.
    EXPECT_EQ(Run(StandardTemplate()), 0);
    EXPECT_EQ(Lines("dialog caption=\"Test\" idle: cancel").size(), 3u);
    EXPECT_EQ(Lines("dialog caption=\"Test\" does not close: ended by host").size(), 1u);
}

TEST_F(HostDialogs, PendingTimerNeverDueIsEndedAfterTheIdleLimit) {
    // Sets the limit to 50 idle rounds.
    HostSetIdleLimit(50);
    Handler = [](HWND dialog, UINT message, WPARAM, LPARAM) -> INT_PTR {
        // 3600000 ms is one hour, so the timer never falls due during the test.
        if (message == WM_INITDIALOG) SetTimer(dialog, 3, 3600000, nullptr);
        return message == WM_INITDIALOG;
    };
    EXPECT_EQ(Run(StandardTemplate()), 0);
    EXPECT_EQ(Lines("dialog caption=\"Test\" stalled: ended by host after 50 idle rounds").size(), 1u);
    EXPECT_EQ(Lines("dialog caption=\"Test\" idle").size(), 0u);  // a timer pending: no cancel
}

TEST_F(HostDialogs, ActionsActAsAUserWould) {
    std::string typed, set;
    LRESULT checked = -1;
    std::vector<std::string> probes;
    // The probe gets the dialog and the tag, and notes the edit's text at that moment, which is
    // "set" from the first action.
    HostSetActionProbe([](HWND dialog, const char *tag) { Note(std::string("probe ") + tag + " " + Text(dialog, 106)); });
    Handler = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
        if (message == WM_INITDIALOG) {
            // Caps the edit at 5 characters, so typing "abcdefgh" leaves "abcde".
            SendDlgItemMessageA(dialog, 106, EM_LIMITTEXT, 5, 0);
            // Disables the gauge, so click:201 is ignored.
            EnableWindow(GetDlgItem(dialog, 201), FALSE);
            return TRUE;
        }
        if (message == WM_COMMAND && wParam == IDOK) {
            typed = Text(dialog, 106);
            checked = SendDlgItemMessageA(dialog, 102, BM_GETCHECK, 0, 0);
            EndDialog(dialog, 1);
            return TRUE;
        }
        // Control id 106 with EN_CHANGE (0x0300) in the high word, which is sent when typing
        // changes the edit.
        if (message == WM_COMMAND && wParam == MAKEWPARAM(106, 0x0300)) Note("edit changed");
        return FALSE;
    };
    // Actions are separated by semicolons, and the spaces around them are trimmed, as the expected
    // "action probe:one" shows. Each action is logged, with a reason when it is ignored, and an
    // ignored action does not stop the later ones, so click:1 still ends the dialog.
    HostQueueActions(" text:106=set;probe:one ; type:106=abcdefgh;check:102=1;check:102=1;click:201;"
                     "click:999;type:101=x;bogus;click:1");
    EXPECT_EQ(Run(StandardTemplate()), 1);
    EXPECT_EQ(typed, "abcde");  // limited by EM_LIMITTEXT
    EXPECT_EQ(checked, BST_CHECKED);
    std::vector<std::string> actions = Lines("action");
    std::vector<std::string> expected = {
        "action text:106=set",          "action probe:one",
        "action type:106=abcdefgh",     "action check:102=1",
        "action check:102=1",           "action click:201 ignored: disabled",
        "action click:999 ignored: no such control", "action type:101=x ignored: not an edit",
        "action bogus ignored: unknown action",      "action click:1"};
    EXPECT_EQ(actions, expected);
    auto has = [](const std::string &line) { return std::find(Seen.begin(), Seen.end(), line) != Seen.end(); };
    EXPECT_TRUE(has("probe one set"));
    EXPECT_TRUE(has("edit changed"));
    EXPECT_TRUE(has("command 102 0"));  // the checkbox was clicked, once: the second check had nothing to do
    // The second check:102=1 found the box already checked and sent no command.
    EXPECT_EQ(std::count(Seen.begin(), Seen.end(), "command 102 0"), 1);
}

TEST_F(HostDialogs, ActionValuesMayHoldEscapedSeparators) {
    std::string seen;
    Handler = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
        if (message == WM_COMMAND && wParam == IDOK) {
            seen = Text(dialog, 106);
            EndDialog(dialog, 1);
        }
        return message == WM_INITDIALOG;
    };
    HostQueueActions("text:106=a\\;b\\\\c;click:1");
    Run(StandardTemplate());
    EXPECT_EQ(seen, "a;b\\c");
}

TEST_F(HostDialogs, PostedMessagesArriveInOrderAndKeysWorkTheDialog) {
    Handler = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
        if (message == WM_INITDIALOG) {
            // The posted messages arrive in the order they were posted, so the user messages come
            // before the click and Enter queued after them.
            PostMessageA(dialog, WM_USER + 11, 0, 0);
            PostMessageA(dialog, WM_USER + 12, 0, 0);
            PostMessageA(dialog, WM_USER + 13, 0, 0);
            PostMessageA(GetDlgItem(dialog, 102), WM_LBUTTONDOWN, 1, 0);  // a click on the checkbox
            PostMessageA(dialog, WM_KEYDOWN, VK_RETURN, 0);             // Enter: the default button
            return TRUE;
        }
        if (message == WM_COMMAND && wParam == IDOK) {
            // The posted click toggled the auto checkbox before Enter's command arrived.
            EXPECT_EQ(SendDlgItemMessageA(dialog, 102, BM_GETCHECK, 0, 0), BST_CHECKED);
            // From now on Enter means Cancel, as the program does after its first Unzip.
            SendMessageA(dialog, DM_SETDEFID, IDCANCEL, 0);
            SendDlgItemMessageA(dialog, IDOK, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
            // The low 4 bits of the style hold the button type, and BM_SETSTYLE replaced
            // BS_DEFPUSHBUTTON.
            EXPECT_EQ(GetWindowLongA(GetDlgItem(dialog, IDOK), GWL_STYLE) & 0xF, BS_PUSHBUTTON);
            EnableWindow(GetDlgItem(dialog, 102), FALSE);
            PostMessageA(GetDlgItem(dialog, 102), WM_LBUTTONDOWN, 1, 0);  // disabled: nothing happens
            // After DM_SETDEFID, Enter now yields the IDCANCEL command, and the Handler ends the
            // dialog with 9.
            PostMessageA(dialog, WM_KEYDOWN, VK_RETURN, 0);
            return TRUE;
        }
        if (message == WM_COMMAND && wParam == IDCANCEL) EndDialog(dialog, 9);
        return FALSE;
    };
    EXPECT_EQ(Run(StandardTemplate()), 9);
    std::vector<std::string> expected = {"setfont before controls", "gauge create", "gauge setfont", "initdialog 0",
                                         "user 11", "user 12", "user 13", "command 102 0", "command 1 0",
                                         "command 2 0", "destroy"};
    // There is only one "command 102 0", because the click on the disabled checkbox produced
    // nothing.
    EXPECT_EQ(Seen, expected);
}

TEST_F(HostDialogs, EscapeCancelsAndOtherKeysReachTheDialogTranslated) {
    Handler = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
        if (message == WM_INITDIALOG) {
            // 'A' is not a dialog key, so it reaches the procedure as keydown 65 and is translated
            // to WM_CHAR 97, lower case since Shift is not down.
            PostMessageA(dialog, WM_KEYDOWN, 'A', 0x001E0001);
            // Escape becomes the IDCANCEL command.
            PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
            return TRUE;
        }
        if (message == WM_CHAR) Note("char " + std::to_string(wParam));
        // Any command ends the dialog with 3, and only Escape produces one.
        if (message == WM_COMMAND) EndDialog(dialog, 3);
        return FALSE;
    };
    EXPECT_EQ(Run(StandardTemplate()), 3);
    std::vector<std::string> expected = {"setfont before controls", "gauge create", "gauge setfont", "initdialog 0",
                                         "keydown 65", "char 97", "command 2 0", "destroy"};
    EXPECT_EQ(Seen, expected);
}

TEST_F(HostDialogs, TimersFallDueByTheClock) {
    UINT_PTR id = 0;
    Handler = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
        if (message == WM_INITDIALOG) {
            // With a window given, SetTimer returns the caller's id, 69.
            id = SetTimer(dialog, 69, 30, nullptr);
            MSG msg;
            EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "not due yet";
            // Moves the host clock forward by 30 ms, so the timer falls due.
            HostAdvanceClock(30);
            // PM_NOREMOVE leaves the message in place, so the next peek still returns it.
            EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
            EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
            EXPECT_EQ(msg.message, (UINT)WM_TIMER);
            EXPECT_EQ(msg.hwnd, dialog);
            EXPECT_EQ(msg.wParam, 69u);
            // Removing the timer message re-arms it for 30 ms later.
            EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "next one in 30 ms";
            return TRUE;
        }
        // The modal loop waits for the timer by the real clock and dispatches it.
        if (message == WM_TIMER && wParam == 69) {
            EXPECT_TRUE(KillTimer(dialog, 69));
            // The timer is already gone, so the second kill fails.
            EXPECT_FALSE(KillTimer(dialog, 69));
            EndDialog(dialog, 6);
        }
        return FALSE;
    };
    EXPECT_EQ(Run(StandardTemplate()), 6);
    EXPECT_EQ(id, 69u);
    // The timer ended the dialog, so the host never cancelled it as idle.
    EXPECT_EQ(Lines("dialog caption=\"Test\" idle").size(), 0u);
    // Makes the next SetTimer call fail, which returns 0.
    HostFailCall("SetTimer", 1);
    EXPECT_EQ(SetTimer(nullptr, 0, 10, nullptr), 0u);
}

TEST_F(HostDialogs, MessageBoxesTakeQueuedAnswersOrTheirDefault) {
    struct Case {
        UINT type;
        const char *queued;  // null: none queued
        int answer;
        const char *name;
    } cases[] = {
        {MB_OK | MB_ICONSTOP, nullptr, IDOK, "ok"},
        {MB_YESNO, nullptr, IDYES, "yes"},
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, nullptr, IDNO, "no"},
        {MB_ABORTRETRYIGNORE | MB_ICONQUESTION, "ignore", IDIGNORE, "ignore"},
        {MB_YESNOCANCEL, "Cancel", IDCANCEL, "cancel"},
        {MB_OKCANCEL, "retry", IDOK, "ok"},  // not a button of this box: the default
        {MB_RETRYCANCEL, "retry", IDRETRY, "retry"},
    };
    for (const Case &c : cases) {
        // Resets for each case, so Lines("box")[0] and the note count cover only this case's box.
        HostReset();
        if (c.queued) HostQueueAnswers(c.queued);
        EXPECT_EQ(MessageBoxA(nullptr, "Line one\nsaid \"so\"", "Kestro Self-Extractor", c.type), c.answer);
        char type[16];
        // The type is logged in hex. For example, MB_YESNO is written as 0x4.
        snprintf(type, sizeof type, "0x%x", c.type);
        std::string expected = std::string("box caption=\"Kestro Self-Extractor\" type=") + type +
                               " text=\"Line one\\nsaid \\\"so\\\"\" answer=" + c.name;
        ASSERT_FALSE(Lines("box").empty());
        EXPECT_EQ(Lines("box")[0], expected);
        EXPECT_EQ(Lines("note").size(), c.type == MB_OKCANCEL ? 1u : 0u);
    }
    HostReset();
    // Answers are separated by commas, with spaces trimmed, and each box takes the next one. Once
    // three are used, the fourth box gets its default, IDYES.
    HostQueueAnswers("no, yes ,cancel");
    EXPECT_EQ(MessageBoxA(nullptr, "", "c", MB_YESNOCANCEL), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "", "c", MB_YESNOCANCEL), IDYES);
    EXPECT_EQ(MessageBoxA(nullptr, "", "c", MB_YESNOCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "", "c", MB_YESNOCANCEL), IDYES);  // the list is used up
}

TEST_F(HostDialogs, AnswerSwapsTheDiskBeforeReturning) {
    char pattern[] = "/tmp/kestro-disks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string disk1 = std::string(pattern) + "/d1", disk2 = std::string(pattern) + "/d2";
    mkdir(disk1.c_str(), 0777);
    mkdir(disk2.c_str(), 0777);
    // The label file gives disk2 its volume label, which is read back after the swap.
    FILE *label = fopen((disk2 + "/.windows-label").c_str(), "w");
    fputs("PKBACK# 002\n", label);
    fclose(label);
    HostMapDrive('A', disk1.c_str(), DRIVE_REMOVABLE);
    char text[32];
    ASSERT_TRUE(GetVolumeInformationA("A:", text, sizeof text, nullptr, nullptr, nullptr, nullptr, 0));
    // disk1 has no label file, so its label is empty.
    EXPECT_STREQ(text, "");
    // "retry@A=path" answers retry and puts disk2 in drive A before the box returns. "retry@A="
    // with an empty path takes the disk out. The "ok" is never used.
    HostQueueAnswers(("retry@A=" + disk2 + ",retry@A=,ok").c_str());
    EXPECT_EQ(MessageBoxA(nullptr, "Insert disk 2", "c", MB_ABORTRETRYIGNORE), IDRETRY);
    ASSERT_TRUE(GetVolumeInformationA("A:", text, sizeof text, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_STREQ(text, "PKBACK# 002");
    EXPECT_EQ(MessageBoxA(nullptr, "Take it out", "c", MB_RETRYCANCEL), IDRETRY);
    // With no disk in the drive, the volume query fails.
    EXPECT_FALSE(GetVolumeInformationA("A:", text, sizeof text, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetDriveTypeA("A:\\"), (UINT)DRIVE_REMOVABLE);  // the drive stays, without a disk
    EXPECT_EQ(Lines("swap").size(), 2u);
    std::string command = std::string("rm -rf '") + pattern + "'";
    // Removes the temporary folder and both disks.
    ASSERT_EQ(system(command.c_str()), 0);
}

// While a box is open its owner is disabled, the box is the owner's active popup, and the
// thread's due timers are dispatched.
TEST_F(HostDialogs, TimersRunUnderAnOpenBox) {
    HWND popupDuringTick = nullptr;
    BOOL enabledDuringTick = TRUE;
    int ticks = 0;
    Handler = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
        if (message == WM_INITDIALOG) {
            // A 500 ms timer.
            SetTimer(dialog, 69, 500, nullptr);
            // "no" answers at once without time passing. "yes@wait=600" keeps the second box open
            // for 600 ms, so the 500 ms timer fires once, since the next one would be due at 1000
            // ms.
            HostQueueAnswers("no,yes@wait=600");
            EXPECT_EQ(MessageBoxA(dialog, "first", "c", MB_YESNO), IDNO);
            EXPECT_EQ(ticks, 0) << "no time passed under the first box";
            EXPECT_EQ(MessageBoxA(dialog, "second", "c", MB_YESNO), IDYES);
            EXPECT_EQ(ticks, 1);
            // Once the box is closed, the dialog is its own popup again and is enabled.
            EXPECT_EQ(GetLastActivePopup(dialog), dialog);
            EXPECT_TRUE(IsWindowEnabled(dialog));
            // Killed before EndDialog so no further tick arrives.
            KillTimer(dialog, 69);
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (message == WM_TIMER) {
            ticks++;
            popupDuringTick = GetLastActivePopup(dialog);
            enabledDuringTick = IsWindowEnabled(dialog);
        }
        return FALSE;
    };
    EXPECT_EQ(Run(StandardTemplate()), 1);
    EXPECT_NE(popupDuringTick, nullptr);
    EXPECT_FALSE(enabledDuringTick);
    // The handle saved during the tick refers to the box, which is destroyed by now.
    EXPECT_EQ(GetParent(popupDuringTick), nullptr) << "the box is gone";
}

TEST_F(HostDialogs, NestedDialogOwnsTheActionsWhileItIsOpen) {
    HWND outer = nullptr, innerPopup = nullptr;
    BOOL outerEnabled = TRUE;
    std::string innerText;
    INT_PTR innerResult = -5;
    Handler = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
        // Both dialogs use TestDialogProc, so lParam tells them apart: 1 is the outer dialog and 2
        // the inner one.
        if (message == WM_INITDIALOG && lParam == 1) {
            outer = dialog;
            return TRUE;
        }
        if (message == WM_INITDIALOG && lParam == 2) {
            EXPECT_EQ(GetParent(dialog), outer);  // a popup answers with its owner
            return TRUE;
        }
        // OK on the outer dialog runs the inner one modally. The call returns only when the inner
        // dialog ends, with 8.
        if (message == WM_COMMAND && wParam == IDOK && dialog == outer) {
            Template inner = StandardTemplate();
            LPCDLGTEMPLATEA copy = inner.Lock();
            innerResult = DialogBoxIndirectParamA(nullptr, copy, dialog, TestDialogProc, 2);
            inner.Free();
            // The owner is enabled again once the inner dialog has closed.
            EXPECT_TRUE(IsWindowEnabled(outer));
            EndDialog(dialog, 7);
            return TRUE;
        }
        // Reached only by the inner dialog, since the branch above takes the outer one.
        if (message == WM_COMMAND && wParam == IDOK) {
            // The owner is disabled once the nested dialog runs its loop.
            innerPopup = GetLastActivePopup(outer);
            outerEnabled = IsWindowEnabled(outer);
            innerText = Text(dialog, 106);
            EndDialog(dialog, 8);
            return TRUE;
        }
        return FALSE;
    };
    // The first click:1 hits the outer dialog. The other two actions go to the inner dialog, which
    // owns the actions once it is open.
    HostQueueActions("click:1;text:106=inner;click:1");
    EXPECT_EQ(Run(StandardTemplate(), 1), 7);
    EXPECT_EQ(innerResult, 8);
    EXPECT_EQ(innerText, "inner");
    EXPECT_NE(innerPopup, outer);
    EXPECT_NE(innerPopup, nullptr);
    // An open line and a close line for each of the two dialogs.
    EXPECT_EQ(Lines("dialog").size(), 4u);
    EXPECT_FALSE(outerEnabled);
}

// keyafter and clickafter count the writes to files made by _lcreat and post, after the Nth,
// a key to the active dialog or a click to one of its controls; a run polls them out.
TEST_F(HostDialogs, KeysAndClicksArriveAfterTheNthOutputWrite) {
    char folder[] = "/tmp/kestro-writes-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Maps C: to the temporary folder, so _lcreat writes there.
    HostMapDrive('C', folder, DRIVE_FIXED);
    std::vector<std::string> polled;
    Handler = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
        if (message == WM_COMMAND && wParam == IDOK) {
            HFILE out = _lcreat("C:\\out.bin", 0);
            // Four writes, with the queue drained after each one so a posted key or click is tied
            // to the write that caused it.
            for (int write = 1; write <= 4; write++) {
                _lwrite(out, "data", 4);
                MSG msg;
                // WM_PAINT is dispatched. Any message other than the expected key or click is
                // recorded as "other", which makes the comparison fail.
                while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    if (msg.message == WM_KEYDOWN && msg.hwnd == dialog)
                        polled.push_back("key after " + std::to_string(write));
                    else if (msg.message == WM_LBUTTONDOWN && msg.hwnd == GetDlgItem(dialog, 102))
                        polled.push_back("click after " + std::to_string(write));
                    else if (msg.message != WM_PAINT)
                        polled.push_back("other " + std::to_string(msg.message));
                    else
                        DispatchMessageA(&msg);
                }
            }
            _lclose(out);
            EndDialog(dialog, 1);
            return TRUE;
        }
        return message == WM_INITDIALOG;
    };
    // keyafter:2 posts a key after the second write, and clickafter:3:102 posts a click to control
    // 102 after the third. click:1 starts the writes.
    HostQueueActions("keyafter:2;clickafter:3:102;click:1");
    EXPECT_EQ(Run(StandardTemplate()), 1);
    EXPECT_EQ(polled, (std::vector<std::string>{"key after 2", "click after 3"}));
    EXPECT_EQ(Lines("action keyafter:2 fired").size(), 1u);
    EXPECT_EQ(Lines("action clickafter:3:102 fired").size(), 1u);
    std::string command = std::string("rm -rf '") + folder + "'";
    ASSERT_EQ(system(command.c_str()), 0);
}

TEST_F(HostDialogs, UpdateWindowPaintsWhatIsInvalidAndShown) {
    // The GDI object count before the dialog, compared once it has closed.
    int live = HostLiveGdiObjects();
    Handler = [&](HWND dialog, UINT message, WPARAM, LPARAM) -> INT_PTR {
        if (message == WM_INITDIALOG) {
            PostMessageA(dialog, WM_USER + 10, 0, 0);  // look again once the dialog shows
            return TRUE;
        }
        if (message == WM_USER + 10) {
            HWND gauge = GetDlgItem(dialog, 201);
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);  // first paints
            int before = GaugePaints;
            EXPECT_GE(before, 1) << "a shown dialog paints its controls";
            // Nothing is invalid, so no paint happens.
            UpdateWindow(dialog);
            EXPECT_EQ(GaugePaints, before) << "nothing invalid";
            InvalidateRect(gauge, nullptr, FALSE);
            UpdateWindow(dialog);  // the dialog's controls too
            EXPECT_EQ(GaugePaints, before + 1);
            ShowWindow(gauge, SW_HIDE);
            InvalidateRect(gauge, nullptr, FALSE);
            // The gauge is invalid but hidden.
            UpdateWindow(gauge);
            EXPECT_EQ(GaugePaints, before + 1) << "hidden windows are not painted";
            EXPECT_FALSE(IsWindowVisible(gauge));
            // Showing the gauge again queues exactly one WM_PAINT for it.
            ShowWindow(gauge, SW_SHOW);
            EXPECT_TRUE(PeekMessageA(&msg, gauge, WM_PAINT, WM_PAINT, PM_REMOVE));
            DispatchMessageA(&msg);
            EXPECT_EQ(GaugePaints, before + 2);
            EXPECT_FALSE(PeekMessageA(&msg, gauge, WM_PAINT, WM_PAINT, PM_REMOVE));
            EndDialog(dialog, 1);
        }
        return FALSE;
    };
    EXPECT_EQ(Run(StandardTemplate()), 1);
    EXPECT_EQ(HostLiveGdiObjects(), live) << "every paint DC was given back";
}

TEST_F(HostDialogs, CentringUsesTheScreenAndTheWindowRectangle) {
    RECT moved = {};
    Handler = [&](HWND dialog, UINT message, WPARAM, LPARAM) -> INT_PTR {
        if (message != WM_INITDIALOG) return FALSE;
        RECT r;
        GetWindowRect(dialog, &r);
        // Half of the screen width less the window width: (1024-306)/2 = 359.
        int x = (GetSystemMetrics(SM_CXSCREEN) + r.left - r.right) / 2;
        // The height is 100*13/8=162 plus 25 for the frame, which is 187, and (768-187)/2 = 290.
        int y = (GetSystemMetrics(SM_CYSCREEN) + r.top - r.bottom) / 2;
        SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        GetWindowRect(dialog, &moved);
        RECT control;
        GetWindowRect(GetDlgItem(dialog, 101), &control);
        // 3 pixels of frame plus 6*6/4=9 from the dialog units.
        EXPECT_EQ(control.left, moved.left + 3 + 6 * 6 / 4);  // frame and dialog units
        // 22 pixels of caption and frame plus 6*13/8=9 after integer division.
        EXPECT_EQ(control.top, moved.top + 22 + 6 * 13 / 8);
        EndDialog(dialog, 1);
        return TRUE;
    };
    Run(StandardTemplate());
    EXPECT_EQ(moved.left, (1024 - (200 * 6 / 4 + 6)) / 2);
    EXPECT_EQ(moved.right - moved.left, 200 * 6 / 4 + 6);
    EXPECT_EQ(moved.top, (768 - (100 * 13 / 8 + 25)) / 2);
}

TEST_F(HostDialogs, DialogsThatCannotBeBuiltGiveMinusOne) {
    // A single item whose class is not registered.
    Template unknownClass(DIALOG_STYLE, "Bad", 0, 0, 50, 50, 1);
    unknownClass.Item(CHILD, 0, 0, 10, 10, 5, "NoSuchClass", "");
    // A dialog whose control class is unknown cannot be built, so the result is -1.
    EXPECT_EQ(Run(unknownClass), -1);

    Template good = StandardTemplate();
    // Only half of the bytes are copied, so the items run past the end of the block.
    LPCDLGTEMPLATEA cut = good.Lock(good.Size() / 2);  // a template running past its block
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, cut, nullptr, TestDialogProc, 0), -1);
    good.Free();

    // Makes the next DialogBoxIndirectParamA call fail.
    HostFailCall("DialogBoxIndirectParamA", 1);
    EXPECT_EQ(Run(StandardTemplate()), -1);
    // The lines accumulate over all three attempts, because nothing resets the host between them.
    EXPECT_EQ(Lines("dialog failed").size(), 2u);
    // No dialog ever opened.
    EXPECT_EQ(Lines("dialog caption").size(), 0u);
    // WM_INITDIALOG was never delivered.
    EXPECT_TRUE(std::find(Seen.begin(), Seen.end(), "initdialog 0") == Seen.end());
}

TEST_F(HostDialogs, KeyStateAndCursorsAreScripted) {
    // A negative result, with the high bit set, means the key is down. Shift starts up.
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    HostSetShiftDown(true);
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT), arrow = LoadCursorA(nullptr, IDC_ARROW);
    ASSERT_NE(wait, nullptr);
    ASSERT_NE(arrow, nullptr);
    EXPECT_NE(wait, arrow);
    SetCursor(wait);
    // SetCursor returns the previous cursor, which is wait.
    EXPECT_EQ(SetCursor(wait), wait);
    SetCursor(arrow);
    // Three calls give two log lines, so setting the cursor that is already current adds no line.
    EXPECT_STREQ(HostCursorLog(), "wait\narrow\n");
}

}  // namespace
