/* uidrv: the Wine end-to-end test driver. A console program, run with wine next to the
 * program under test. It reads a script of steps, drives the program's windows (message
 * boxes and dialogs) and prints a transcript that the test runner (winetest.py) checks.
 *
 *   uidrv warmup               starts the Wine session, prints nothing
 *   uidrv swap X [FOLDER]      re-points drive X: at a unix folder (removable), or removes it
 *   uidrv load NAME            LoadLibraryA(NAME) with the default search; prints the path
 *   uidrv run SCRIPT           runs the steps of SCRIPT, one per line:
 *
 *   start "CMDLINE" ["CWD"]    start the program under test
 *   wait CLASS "CAPTION" MS    wait for a visible top-level window of the program whose class
 *                              is CLASS ("*" = any) and caption is exactly CAPTION; it becomes
 *                              the current window. Message boxes already answered are skipped.
 *   waitsub CLASS "TEXT" MS    the same, caption containing TEXT
 *   waitother CLASS MS         wait for a window of CLASS other than the current one and the
 *                              answered boxes (a window whose caption is not known)
 *   move X Y                   move the current window (keeps a box off what a screenshot shows)
 *   describe                   print the current window: caption, message text, buttons, icon
 *   text ID                    print the text of control ID of the current window
 *   controls                   print every child control: id, class, text, visible, enabled
 *   wtext ID                   print the text of control ID (-1: the window's caption) read
 *                              through the wide-character calls, as UTF-8
 *   close                      the window's close button (WM_SYSCOMMAND SC_CLOSE, posted)
 *   check ID                   print the check state of button ID
 *   settext ID "TEXT"          set the text of control ID
 *   type ID "TEXT"             type TEXT into control ID, character by character
 *   wsettext ID "TEXT"         set the text of control ID through the wide-character call
 *                              (TEXT in UTF-8), as an input method delivers any character
 *   click ID                   post a click of button ID (IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7)
 *   mouseclick ID              a real mouse click in the middle of control ID (0: the window)
 *   key VK                     a real key press, virtual-key code VK, to the current window
 *   hold NAME "GOFILE" MS      print "hold NAME", then wait until GOFILE exists (the runner
 *                              takes a screenshot meanwhile)
 *   sleep MS
 *   nowindow MS                print every window the program shows until it exits or MS
 *                              pass; used where nothing at all should be shown
 *   noother MS                 the same, but the current window may stay: wait MS (or until
 *                              the program ends) and print every other window shown
 *   exit MS                    wait for the program to end and print its exit code; on
 *                              timeout it is killed and "exit timeout" printed
 *
 * Strings are double-quoted with C escapes (\n \t \\ \" \xNN). Output strings are printed the
 * same way. A step that cannot be done prints "error ..." and ends the script; the program is
 * always ended before uidrv exits. Exit code: 0 when the script ran to its end, 1 otherwise.
 */
#include <windows.h>
#include <winioctl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static PROCESS_INFORMATION program;
static BOOL started;
static HWND current;
static HWND answered[256];
static int answeredCount;

/* ---- output ---------------------------------------------------------------------------- */

static void PrintQuoted(const char *s) {
    putchar('"');
    for (; *s; ++s) {
        unsigned char c = (unsigned char)*s;
        if (c == '\n') fputs("\\n", stdout);
        else if (c == '\r') fputs("\\r", stdout);
        else if (c == '\t') fputs("\\t", stdout);
        else if (c == '\\') fputs("\\\\", stdout);
        else if (c == '"') fputs("\\\"", stdout);
        else if (c < 0x20 || c >= 0x7F) printf("\\x%02X", c);
        else putchar(c);
    }
    putchar('"');
}

/* ---- script parsing -------------------------------------------------------------------- */

/* Takes the next word or quoted string from *line into out; returns FALSE at the end. */
static BOOL NextArgument(char **line, char *out, int size) {
    char *p = *line;
    int n = 0;
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p || *p == '\n' || *p == '\r') return FALSE;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') {
            char c = *p++;
            if (c == '\\' && *p) {
                char e = *p++;
                if (e == 'n') c = '\n';
                else if (e == 'r') c = '\r';
                else if (e == 't') c = '\t';
                else if (e == 'x' && p[0] && p[1]) {
                    char hex[3] = {p[0], p[1], 0};
                    c = (char)strtoul(hex, NULL, 16);
                    p += 2;
                } else c = e;
            }
            if (n < size - 1) out[n++] = c;
        }
        if (*p == '"') ++p;
    } else {
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
            if (n < size - 1) out[n++] = *p;
            ++p;
        }
    }
    out[n] = 0;
    *line = p;
    return TRUE;
}

/* ---- windows of the program ------------------------------------------------------------ */

static BOOL IsAnswered(HWND window) {
    for (int i = 0; i < answeredCount; ++i)
        if (answered[i] == window) return TRUE;
    return FALSE;
}

static BOOL IsMessageBox(HWND window) {
    char cls[64];
    GetClassNameA(window, cls, sizeof cls);
    return !strcmp(cls, "#32770") && GetDlgItem(window, 0xFFFF) != NULL;
}

struct Search {
    const char *cls, *caption;
    BOOL substring;
    HWND hit;
};

static BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
    struct Search *search = (struct Search *)param;
    DWORD pid;
    char cls[64], caption[512];
    GetWindowThreadProcessId(window, &pid);
    if (pid != program.dwProcessId || !IsWindowVisible(window) || IsAnswered(window)) return TRUE;
    GetClassNameA(window, cls, sizeof cls);
    GetWindowTextA(window, caption, sizeof caption);
    if (strcmp(search->cls, "*") && strcmp(cls, search->cls)) return TRUE;
    if (search->substring ? !strstr(caption, search->caption) : strcmp(caption, search->caption))
        return TRUE;
    search->hit = window;
    return FALSE;
}

static BOOL ProgramEnded(DWORD ms) {
    return WaitForSingleObject(program.hProcess, ms) == WAIT_OBJECT_0;
}

static HWND WaitWindow(const char *cls, const char *caption, BOOL substring, DWORD ms) {
    DWORD begin = GetTickCount();
    for (;;) {
        struct Search search = {cls, caption, substring, NULL};
        EnumWindows(MatchWindow, (LPARAM)&search);
        if (search.hit) {
            Sleep(100); /* let WM_INITDIALOG finish */
            return search.hit;
        }
        if (ProgramEnded(50) || GetTickCount() - begin > ms) return NULL;
    }
}

static void GetText(HWND window, char *buffer, int size) {
    DWORD_PTR result;
    buffer[0] = 0;
    if (window) SendMessageTimeoutA(window, WM_GETTEXT, size, (LPARAM)buffer, SMTO_ABORTIFHUNG, 5000, &result);
}

static void Describe(HWND window) {
    static const char *const names[] = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
    char cls[64], buffer[2048];
    GetClassNameA(window, cls, sizeof cls);
    GetText(window, buffer, sizeof buffer);
    printf("window handle=%p class=", (void *)window);
    PrintQuoted(cls);
    printf(" caption=");
    PrintQuoted(buffer);
    printf("\n");
    if (IsMessageBox(window)) {
        GetText(GetDlgItem(window, 0xFFFF), buffer, sizeof buffer);
        printf("message text=");
        PrintQuoted(buffer);
        /* the buttons as the user sees them, left to right */
        int ids[8], lefts[8], count = 0;
        for (int id = 1; id <= 7; ++id) {
            HWND button = GetDlgItem(window, id);
            RECT box;
            if (button && IsWindowVisible(button) && GetWindowRect(button, &box)) {
                int at = count++;
                while (at > 0 && lefts[at - 1] > box.left) {
                    ids[at] = ids[at - 1];
                    lefts[at] = lefts[at - 1];
                    --at;
                }
                ids[at] = id;
                lefts[at] = box.left;
            }
        }
        printf(" buttons=");
        for (int i = 0; i < count; ++i) printf("%s%s", i ? "," : "", names[ids[i]]);
        /* The icon control exists in every box; it holds an icon only when one was asked for. */
        HWND icon = GetDlgItem(window, 1088);
        DWORD_PTR handle = 0;
        if (icon) SendMessageTimeoutA(icon, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 5000, &handle);
        printf(" icon=%s owner=%s\n", handle && IsWindowVisible(icon) ? "yes" : "no",
               GetWindow(window, GW_OWNER) ? "yes" : "no");
    }
}

static BOOL CALLBACK PrintControl(HWND control, LPARAM param) {
    char cls[64], buffer[1024];
    if (GetParent(control) != (HWND)param) return TRUE; /* direct children only */
    GetClassNameA(control, cls, sizeof cls);
    GetText(control, buffer, sizeof buffer);
    printf("control id=%d class=", GetDlgCtrlID(control));
    PrintQuoted(cls);
    printf(" text=");
    PrintQuoted(buffer);
    printf(" visible=%d enabled=%d\n", IsWindowVisible(control) ? 1 : 0, IsWindowEnabled(control) ? 1 : 0);
    return TRUE;
}

/* ---- disk swaps through Wine's mount manager ------------------------------------------- */

#define IOCTL_MOUNTMGR_DEFINE_UNIX_DRIVE \
    CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)
struct UnixDrive { /* the mount manager's request layout */
    ULONG size, type, fs_type;
    DWORD serial;
    ULONGLONG unix_dev;
    WCHAR letter;
    USHORT mount_point_offset, device_offset, label_offset;
};

static BOOL SwapDisk(char letter, const char *folder) {
    char buffer[sizeof(struct UnixDrive) + MAX_PATH] = {0};
    struct UnixDrive *drive = (struct UnixDrive *)buffer;
    DWORD done;
    drive->size = sizeof *drive;
    drive->type = folder ? DRIVE_REMOVABLE : DRIVE_NO_ROOT_DIR;
    drive->letter = (WCHAR)(letter | 0x20);
    if (folder) {
        drive->mount_point_offset = sizeof *drive;
        lstrcpynA(buffer + sizeof *drive, folder, MAX_PATH);
    }
    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, 0);
    if (manager == INVALID_HANDLE_VALUE) return FALSE;
    BOOL ok = DeviceIoControl(manager, IOCTL_MOUNTMGR_DEFINE_UNIX_DRIVE, buffer,
                              sizeof *drive + strlen(buffer + sizeof *drive) + 1, NULL, 0, &done, NULL);
    CloseHandle(manager);
    return ok;
}

/* ---- the script ------------------------------------------------------------------------ */

static BOOL NeedCurrent(void) {
    if (current && IsWindow(current)) return TRUE;
    printf("error no current window\n");
    return FALSE;
}

static BOOL RunStep(char *line) {
    char step[32], a[2048], b[2048], c[64];
    DWORD_PTR result;
    if (!NextArgument(&line, step, sizeof step) || step[0] == '#') return TRUE;

    if (!strcmp(step, "start")) {
        STARTUPINFOA startup = {sizeof startup};
        char folder[MAX_PATH];
        if (!NextArgument(&line, a, sizeof a)) return FALSE;
        BOOL hasFolder = NextArgument(&line, folder, sizeof folder);
        if (!CreateProcessA(NULL, a, NULL, NULL, FALSE, 0, NULL, hasFolder ? folder : NULL, &startup, &program)) {
            printf("error start failed %lu\n", GetLastError());
            return FALSE;
        }
        started = TRUE;
        printf("started\n");
        return TRUE;
    }
    if (!strcmp(step, "wait") || !strcmp(step, "waitsub")) {
        if (!NextArgument(&line, c, sizeof c) || !NextArgument(&line, a, sizeof a) ||
            !NextArgument(&line, b, sizeof b))
            return FALSE;
        current = WaitWindow(c, a, step[4] == 's', strtoul(b, NULL, 10));
        if (!current) {
            printf("error no window ");
            PrintQuoted(a);
            printf("%s\n", ProgramEnded(0) ? " (program ended)" : "");
            return FALSE;
        }
        Describe(current);
        return TRUE;
    }
    if (!strcmp(step, "waitother")) {
        /* any new window of the class: neither the current one nor an answered box */
        if (!NextArgument(&line, c, sizeof c) || !NextArgument(&line, b, sizeof b)) return FALSE;
        HWND previous = current;
        if (previous && answeredCount < 256) answered[answeredCount++] = previous;
        current = WaitWindow(c, "", TRUE, strtoul(b, NULL, 10));
        if (previous && answeredCount > 0) --answeredCount;
        if (!current) {
            printf("error no other window%s\n", ProgramEnded(0) ? " (program ended)" : "");
            return FALSE;
        }
        Describe(current);
        return TRUE;
    }
    if (!strcmp(step, "move")) {
        if (!NeedCurrent() || !NextArgument(&line, a, sizeof a) || !NextArgument(&line, b, sizeof b))
            return FALSE;
        SetWindowPos(current, NULL, atoi(a), atoi(b), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return TRUE;
    }
    if (!strcmp(step, "describe")) {
        if (!NeedCurrent()) return FALSE;
        Describe(current);
        return TRUE;
    }
    if (!strcmp(step, "text")) {
        if (!NeedCurrent() || !NextArgument(&line, c, sizeof c)) return FALSE;
        int id = (int)strtol(c, NULL, 0);
        GetText(GetDlgItem(current, id), a, sizeof a);
        printf("text id=%d value=", id);
        PrintQuoted(a);
        printf("\n");
        return TRUE;
    }
    if (!strcmp(step, "wtext")) {
        WCHAR wide[1024];
        if (!NeedCurrent() || !NextArgument(&line, c, sizeof c)) return FALSE;
        int id = (int)strtol(c, NULL, 0);
        wide[0] = 0;
        /* A caption is read as the window manager keeps it (WM_GETTEXT would pass through an
           ANSI window procedure of the program, and lose what its code page lacks). */
        if (id == -1) InternalGetWindowText(current, wide, 1024);
        else if (GetDlgItem(current, id))
            SendMessageTimeoutW(GetDlgItem(current, id), WM_GETTEXT, 1024, (LPARAM)wide, SMTO_ABORTIFHUNG, 5000, &result);
        if (!WideCharToMultiByte(CP_UTF8, 0, wide, -1, a, sizeof a, NULL, NULL)) a[0] = 0;
        printf("wtext id=%d value=", id);
        PrintQuoted(a);
        printf("\n");
        return TRUE;
    }
    if (!strcmp(step, "close")) {
        if (!NeedCurrent()) return FALSE;
        PostMessageA(current, WM_SYSCOMMAND, SC_CLOSE, 0);
        printf("closed\n");
        return TRUE;
    }
    if (!strcmp(step, "controls")) {
        if (!NeedCurrent()) return FALSE;
        EnumChildWindows(current, PrintControl, (LPARAM)current);
        return TRUE;
    }
    if (!strcmp(step, "check")) {
        if (!NeedCurrent() || !NextArgument(&line, c, sizeof c)) return FALSE;
        int id = (int)strtol(c, NULL, 0);
        SendMessageTimeoutA(GetDlgItem(current, id), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
        printf("check id=%d value=%d\n", id, (int)result);
        return TRUE;
    }
    if (!strcmp(step, "settext") || !strcmp(step, "type")) {
        if (!NeedCurrent() || !NextArgument(&line, c, sizeof c)) return FALSE;
        if (!NextArgument(&line, a, sizeof a)) a[0] = 0;
        HWND control = GetDlgItem(current, (int)strtol(c, NULL, 0));
        if (!control) {
            printf("error no control %s\n", c);
            return FALSE;
        }
        if (step[0] == 's') {
            SendMessageTimeoutA(control, WM_SETTEXT, 0, (LPARAM)a, SMTO_ABORTIFHUNG, 5000, &result);
        } else {
            /* sent, not posted: a later read-back must see every character */
            for (const char *p = a; *p; ++p)
                SendMessageTimeoutA(control, WM_CHAR, (BYTE)*p, 1, SMTO_ABORTIFHUNG, 5000, &result);
        }
        return TRUE;
    }
    if (!strcmp(step, "wsettext")) {
        WCHAR wide[1024];
        if (!NeedCurrent() || !NextArgument(&line, c, sizeof c)) return FALSE;
        if (!NextArgument(&line, a, sizeof a)) a[0] = 0;
        HWND control = GetDlgItem(current, (int)strtol(c, NULL, 0));
        if (!control || !MultiByteToWideChar(CP_UTF8, 0, a, -1, wide, 1024)) {
            printf("error no control %s\n", c);
            return FALSE;
        }
        SendMessageTimeoutW(control, WM_SETTEXT, 0, (LPARAM)wide, SMTO_ABORTIFHUNG, 5000, &result);
        return TRUE;
    }
    if (!strcmp(step, "click")) {
        if (!NeedCurrent() || !NextArgument(&line, c, sizeof c)) return FALSE;
        int id = (int)strtol(c, NULL, 0);
        HWND button = GetDlgItem(current, id);
        if (!button) {
            printf("error no button %d\n", id);
            return FALSE;
        }
        /* Posted: a sent click that opens another modal box would return only when that box
           closes. A message box just answered stays visible for a moment: skip it later. */
        if (IsMessageBox(current) && answeredCount < 256) answered[answeredCount++] = current;
        PostMessageA(current, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
        printf("clicked %d\n", id);
        return TRUE;
    }
    if (!strcmp(step, "mouseclick")) {
        /* A real left click in the middle of control ID, through the input queue, as a user
           makes it: the program sees WM_LBUTTONDOWN/UP on that control. */
        if (!NeedCurrent() || !NextArgument(&line, c, sizeof c)) return FALSE;
        int id = (int)strtol(c, NULL, 0);
        HWND control = id ? GetDlgItem(current, id) : current;
        RECT box;
        if (!control || !GetWindowRect(control, &box)) {
            printf("error no control %d\n", id);
            return FALSE;
        }
        SetForegroundWindow(current);
        SetCursorPos((box.left + box.right) / 2, (box.top + box.bottom) / 2);
        Sleep(50);
        INPUT input[2] = {{0}};
        input[0].type = input[1].type = INPUT_MOUSE;
        input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        UINT sent = SendInput(2, input, sizeof(INPUT));
        printf("mouseclicked %d%s\n", id, sent == 2 ? "" : " (input refused)");
        return sent == 2;
    }
    if (!strcmp(step, "key")) {
        /* A key press (virtual-key code, e.g. 0x41 for A) to the current window. */
        if (!NeedCurrent() || !NextArgument(&line, c, sizeof c)) return FALSE;
        WORD key = (WORD)strtol(c, NULL, 0);
        SetForegroundWindow(current);
        Sleep(50);
        INPUT input[2] = {{0}};
        input[0].type = input[1].type = INPUT_KEYBOARD;
        input[0].ki.wVk = input[1].ki.wVk = key;
        input[1].ki.dwFlags = KEYEVENTF_KEYUP;
        UINT sent = SendInput(2, input, sizeof(INPUT));
        printf("pressed 0x%02X%s\n", key, sent == 2 ? "" : " (input refused)");
        return sent == 2;
    }
    if (!strcmp(step, "hold")) {
        if (!NextArgument(&line, c, sizeof c) || !NextArgument(&line, a, sizeof a) ||
            !NextArgument(&line, b, sizeof b))
            return FALSE;
        printf("hold %s\n", c);
        fflush(stdout);
        DWORD begin = GetTickCount(), limit = strtoul(b, NULL, 10);
        while (GetFileAttributesA(a) == INVALID_FILE_ATTRIBUTES) {
            if (GetTickCount() - begin > limit) {
                printf("error hold %s timed out\n", c);
                return FALSE;
            }
            Sleep(50);
        }
        return TRUE;
    }
    if (!strcmp(step, "sleep")) {
        if (!NextArgument(&line, c, sizeof c)) return FALSE;
        Sleep(strtoul(c, NULL, 10));
        return TRUE;
    }
    if (!strcmp(step, "nowindow") || !strcmp(step, "noother")) {
        if (!NextArgument(&line, c, sizeof c)) return FALSE;
        DWORD begin = GetTickCount(), limit = strtoul(c, NULL, 10);
        HWND seen[64];
        int seenCount = 0;
        /* noother: the current window is expected; it is passed over like an answered box */
        BOOL skipCurrent = !strcmp(step, "noother") && current && answeredCount < 256;
        if (skipCurrent) answered[answeredCount++] = current;
        while (!ProgramEnded(50) && GetTickCount() - begin < limit) {
            struct Search search = {"*", "", TRUE, NULL};
            EnumWindows(MatchWindow, (LPARAM)&search);
            if (!search.hit) continue;
            int known = 0;
            for (int i = 0; i < seenCount; ++i) known |= seen[i] == search.hit;
            if (!known && seenCount < 64) {
                seen[seenCount++] = search.hit;
                printf("unexpected ");
                Describe(search.hit);
            }
        }
        if (skipCurrent) --answeredCount;
        return TRUE;
    }
    if (!strcmp(step, "exit")) {
        if (!started || !NextArgument(&line, c, sizeof c)) return FALSE;
        DWORD code;
        if (!ProgramEnded(strtoul(c, NULL, 10))) {
            printf("exit timeout\n");
            return FALSE;
        }
        GetExitCodeProcess(program.hProcess, &code);
        printf("exit %lu\n", code);
        started = FALSE;
        return TRUE;
    }
    printf("error unknown step %s\n", step);
    return FALSE;
}

static int RunScript(const char *path) {
    char line[4096];
    FILE *script = fopen(path, "rb");
    if (!script) {
        printf("error cannot open script %s\n", path);
        return 1;
    }
    BOOL ok = TRUE;
    while (ok && fgets(line, sizeof line, script)) ok = RunStep(line);
    fclose(script);
    if (started && !ProgramEnded(0)) {
        /* Never leave the program behind: the next case shares the session. */
        if (ok) printf("error program still running at the end of the script\n");
        TerminateProcess(program.hProcess, 255);
        ProgramEnded(5000);
        ok = FALSE;
    }
    printf("end %s\n", ok ? "ok" : "failed");
    return ok ? 0 : 1;
}

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc > 1 && !strcmp(argv[1], "warmup")) return GetDesktopWindow() == NULL;
    if (argc > 2 && !strcmp(argv[1], "swap")) return !SwapDisk(argv[2][0], argc > 3 ? argv[3] : NULL);
    if (argc > 2 && !strcmp(argv[1], "run")) return RunScript(argv[2]);
    if (argc > 2 && !strcmp(argv[1], "load")) {
        /* Loads a library the plain way, from wherever the default search finds it: the
           control for the DLL-planting case (run from the folder of the planted DLL). */
        char path[MAX_PATH] = "";
        HMODULE module = LoadLibraryA(argv[2]);
        if (module) GetModuleFileNameA(module, path, sizeof path);
        printf("load %s ", module ? "ok" : "failed");
        PrintQuoted(path);
        printf("\n");
        return module == NULL;
    }
    if (argc > 2 && !strcmp(argv[1], "shortname")) {
        /* The 8.3 alias the file system gives an existing file. */
        char alias[MAX_PATH] = "";
        DWORD length = GetShortPathNameA(argv[2], alias, sizeof alias);
        printf("short ");
        PrintQuoted(length && length < sizeof alias ? alias : "");
        printf("\n");
        return !(length && length < sizeof alias);
    }
    fprintf(stderr, "usage: uidrv warmup | swap X [FOLDER] | run SCRIPT | load DLL | shortname PATH\n");
    return 2;
}
