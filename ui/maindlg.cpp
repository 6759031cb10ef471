// The main dialog: names the file, offers the unzip-to folder, and runs the extraction inside
// its Unzip handler. During a run the procedure is re-entered through the run's cancel poll
// for timer and paint messages; the deferred-meter timer lives here.
#include "ui/maindlg.h"

#include <string.h>

#include "base/abort.h"
#include "base/face.h"
#include "base/state.h"
#include "base/paths.h"
#include "extract/names.h"
#include "extract/plumbing.h"
#include "extract/run.h"
#include "extract/walker.h"
#include "extract/window.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"
#include "ui/deffolder.h"
#include "ui/handoff.h"
#include "ui/meter.h"
#include "ui/password.h"
#include "ui/runafter.h"

UINT_PTR MeterTimer;

// The intro text, the caption and the outcome text are formatted here.
#define DIALOG_TEXT_SIZE 300
// Folder browser's display name (not used afterwards, but the browser fills it).
#define DISPLAY_NAME_SIZE 512
// Longer names give way to a generic phrase in the intro text, which has little room.
#define INTRO_NAME_LIMIT 24
// Archives whose end record lies this far in show the meter from the start.
#define LARGE_ARCHIVE_OFFSET 0x80000
#define FOLDER_EDIT_LIMIT 260

int FormatWithName(LPSTR buffer, int size, LPCSTR format, LPCSTR name)
{
    return wsprintfA(buffer, format, NameToFit(name, format, size, 0));
}

void ShowStatusLine(LPCSTR text)
{
    SetDlgItemTextA(MainWindow, IDC_STATUS, text);
    InvalidateRect(GetDlgItem(MainWindow, IDC_STATUS), NULL, FALSE);
}

void CentreDialog(HWND dialog)
{
    RECT frame;
    GetWindowRect(dialog, &frame);
    int x = (GetSystemMetrics(SM_CXSCREEN) + frame.left - frame.right) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) + frame.top - frame.bottom) / 2;
    SetWindowPos(dialog, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

static void ShowControl(HWND dialog, int id, int show)
{
    HWND control = GetDlgItem(dialog, id);
    if (control) ShowWindow(control, show);
}

static void SetLocaleFont(HWND control)
{
    if (control) SendMessageA(control, WM_SETFONT, (WPARAM)LocaleFont, TRUE);
}

static void RepaintMainWindow()
{
    InvalidateRect(MainWindow, NULL, FALSE);
    UpdateWindow(MainWindow);
}

// Where a control lies in the dialog's client area.
static RECT ControlRect(HWND dialog, int id)
{
    RECT rect = {0, 0, 0, 0};
    GetWindowRect(GetDlgItem(dialog, id), &rect);
    MapWindowPoints(NULL, dialog, (LPPOINT)&rect, 2);
    return rect;
}

static void PlaceControl(HWND dialog, int id, int x, int y)
{
    SetWindowPos(GetDlgItem(dialog, id), NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// A plain dialog has no Run and About buttons; Close and Help move up into their places so
// that the column has no gaps.
static void LayOutPlain(HWND dialog)
{
    RECT run = ControlRect(dialog, IDC_RUN_ARCHIVER);
    RECT close = ControlRect(dialog, IDCANCEL);
    PlaceControl(dialog, IDCANCEL, run.left, run.top);
    PlaceControl(dialog, IDC_HELP_BUTTON, close.left, close.top);
    DestroyWindow(GetDlgItem(dialog, IDC_RUN_ARCHIVER));
    DestroyWindow(GetDlgItem(dialog, IDC_ABOUT));
}

// The controls a progress-only window does without: everything but the intro and the meter.
static const BYTE ProgressOnlyHidden[] = {IDC_FOLDER_LABEL, IDC_FOLDER, IDC_BROWSE, IDC_OVERWRITE,
                                          IDC_HIDDEN_OPTION, IDOK, IDC_RUN_ARCHIVER, IDCANCEL,
                                          IDC_ABOUT, IDC_HELP_BUTTON, IDC_EMPTY_LINE, IDC_STATUS};

// The progress-only window: the title above the meter (which names the file being unzipped),
// nothing to press; the window shrinks to fit them.
static void LayOutProgressOnly(HWND dialog)
{
    for (int i = 0; i < (int)sizeof ProgressOnlyHidden; i++)
        ShowControl(dialog, ProgressOnlyHidden[i], SW_HIDE);
    // Without a title the program's own name stands in: the intro's text speaks of a button
    // this window does not have.
    LPCSTR title = ShownTitle;
    UINT page = TitlePage;
    if (!title[0]) {
        title = FileNamePart(ExePath);
        page = CP_ACP;
    }
    SetTextIn(GetDlgItem(dialog, IDC_INTRO), title, page);
    SetTextIn(dialog, title, page);
    RECT intro = ControlRect(dialog, IDC_INTRO);
    RECT meter = ControlRect(dialog, IDC_METER);
    RECT label = ControlRect(dialog, IDC_FOLDER_LABEL);
    PlaceControl(dialog, IDC_METER, meter.left, label.top);
    RECT frame, client;
    GetWindowRect(dialog, &frame);
    GetClientRect(dialog, &client);
    int height = frame.bottom - frame.top - client.bottom + label.top + meter.bottom - meter.top + intro.top;
    SetWindowPos(dialog, NULL, 0, 0, frame.right - frame.left, height, SWP_NOMOVE | SWP_NOZORDER);
    CentreDialog(dialog);
}

// The folder browser can be offered: a new enough system, and a Shell32 with the three entry
// points, or one not loaded yet (every system new enough has them).
static BOOL BrowseOffered()
{
    if (!BrowseAvailable) return FALSE;
    return !Shell32Module || (ShBrowseForFolder && ShGetMalloc && ShGetPathFromIDList);
}

static void InitMainDialog(HWND dialog)
{
    // The font goes to the dialog itself, whose WM_SETFONT handler hands it on to the two
    // texts that may hold national characters.
    if (LocaleFont) SendMessageA(dialog, WM_SETFONT, (WPARAM)LocaleFont, TRUE);
    CentreDialog(dialog);

    if (!BrowseOffered()) {
        HWND browse = GetDlgItem(dialog, IDC_BROWSE);
        if (browse) DestroyWindow(browse);
    }
    SendDlgItemMessageA(dialog, IDC_OVERWRITE, BM_SETCHECK, OverwriteFiles, 0);
    ShowControl(dialog, IDC_METER, SW_HIDE);
    RunInProgress = 0;

    char text[DIALOG_TEXT_SIZE];
    LPSTR name = FileNamePart(ExePath);
    LPCSTR introName = lstrlenA(name) > INTRO_NAME_LIMIT ? CatalogueText(MSG_THIS_FILE) : name;
    FormatWithName(text, sizeof text, CatalogueText(MSG_INTRO), introName);
    SetDlgItemTextA(dialog, IDC_INTRO, text);

    // ExePath holds at most 260 characters, so the caption always fits in full.
    wsprintfA(text, "%s - %s", ProgramCaption, NameToFit(name, "%s", MAX_PATH + 1, 0));
    SetWindowTextA(dialog, text);
    if (TheStubRecord.Flags & SFX_TITLE_CAPTION)
        SetWindowTextA(dialog, CatalogueText(MSG_SETUP));
    if (((TheStubRecord.Flags & SFX_TITLE_CAPTION) || (FaceFlags & FACE_PLAIN)) && ShownTitle[0])
        SetTextIn(dialog, ShownTitle, TitlePage);
    if (FaceFlags & FACE_PLAIN) LayOutPlain(dialog);
    if (FaceFlags & FACE_OWN_ICON) {
        HICON icon = LoadIconA(ModuleHandle, MAKEINTRESOURCEA(1));
        SendMessageA(dialog, WM_SETICON, ICON_BIG, (LPARAM)icon);
        SendMessageA(dialog, WM_SETICON, ICON_SMALL, (LPARAM)icon);
    }
    if (SilentMode == SILENT_WINDOW) LayOutProgressOnly(dialog);

    SendDlgItemMessageA(dialog, IDC_FOLDER, EM_LIMITTEXT, FOLDER_EDIT_LIMIT, 0);
    if (!TargetFolder[0])
        FindDefaultFolder(TargetFolder);
    else if (lstrcmpiA(TargetFolder, ".") == 0)
        GetCurrentDirectoryA(PATH_BUFFER_SIZE, TargetFolder);  // start-up made it the stub's
    if (FolderIsWide)
        SendDlgItemMessageW(dialog, IDC_FOLDER, WM_SETTEXT, 0, (LPARAM)TargetFolderWide);
    else
        SetDlgItemTextA(dialog, IDC_FOLDER, TargetFolder);
    if (PrivateFolderWanted()) {
        // The files go to a private folder of their own: there is no folder to choose.
        EnableWindow(GetDlgItem(dialog, IDC_FOLDER), FALSE);
        HWND browse = GetDlgItem(dialog, IDC_BROWSE);
        if (browse) EnableWindow(browse, FALSE);
    }

    MainWindow = dialog;
    ShowControl(dialog, IDC_HIDDEN_OPTION, SW_HIDE);
    SetDlgItemTextA(dialog, IDC_STATUS, "");
    if (AutoMode) PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    if (HiddenRun()) return;
    SetForegroundWindow(dialog);
    SetActiveWindow(dialog);
}

// Before a run: the meter starts hidden behind a timer for small archives, so that a quick
// run shows its progress in the status line alone; large and spanned archives show it at once.
static void PrepareProgress(HWND dialog)
{
    MeterVisible = 0;
    HWND meter = GetDlgItem(dialog, IDC_METER);
    if (!meter) return;
    SendMessageA(meter, MTR_SETPOS, 0, 0);
    SendMessageA(meter, MTR_SETRANGE, 100, 0);
    MeterTimer = 0;
    if ((LONG)TheStubRecord.EndRecordOffset < LARGE_ARCHIVE_OFFSET && !SpannedSet() &&
        SilentMode != SILENT_WINDOW)
        MeterTimer = SetTimer(dialog, METER_TIMER_ID, METER_TIMER_MS, NULL);
    if (!MeterTimer) {
        ShowControl(dialog, IDC_STATUS, SW_HIDE);
        ShowWindow(meter, SW_SHOW);
        MeterVisible = 1;
    }
}

static void FinishProgress(HWND dialog)
{
    if (MeterTimer) KillTimer(dialog, METER_TIMER_ID);
    MeterTimer = 0;
    SendDlgItemMessageA(dialog, IDC_METER, MTR_SETPOS, 100, 0);
    RepaintMainWindow();
    HWND meter = GetDlgItem(dialog, IDC_METER);
    if (meter && MeterVisible) ShowWindow(meter, SW_HIDE);
    RepaintMainWindow();
    EndShownProgress();
    // The status line is not shown again: once the meter took its place it stays hidden.
    SetDlgItemTextA(dialog, IDC_STATUS, "");
}

// An unusable folder: the user may type another one, except in a silent run, which ends with
// the failure's code instead of a box nobody would answer.
static void RefuseFolder(HWND dialog, LPCSTR text)
{
    if (SilentMode) {
        ShowEndingBox(dialog, text, MB_ICONSTOP, EXIT_UNZIP_FAILED);
        EndDialog(dialog, 1);
        return;
    }
    ShowBox(dialog, text, CP_ACP, MB_ICONSTOP);
}

// Returns what the dialog procedure returns for the command.
static BOOL UnzipCommand(HWND dialog)
{
    // From the first Unzip on, Enter means Close.
    SendMessageA(dialog, DM_SETDEFID, IDCANCEL, 0);
    SendDlgItemMessageA(dialog, IDOK, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageA(dialog, IDCANCEL, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    HWND unzipButton = GetDlgItem(dialog, IDOK);
    EnableWindow(unzipButton, FALSE);

    OverwriteFiles = (DWORD)SendDlgItemMessageA(dialog, IDC_OVERWRITE, BM_GETCHECK, 0, 0);
    if (FolderMayBeWide) {
        SendDlgItemMessageW(dialog, IDC_FOLDER, WM_GETTEXT, PATH_BUFFER_SIZE, (LPARAM)TargetFolderWide);
        TakeWideFolder();
    } else {
        GetDlgItemTextA(dialog, IDC_FOLDER, TargetFolder, PATH_BUFFER_SIZE);
    }

    if (!EnterPrivateFolder()) {
        EndDialog(dialog, 1);
    } else if (!TargetFolder[0]) {
        RefuseFolder(dialog, CatalogueText(MSG_NO_FOLDER));
    } else if (FolderHasBadDbcs(TargetFolder)) {
        RefuseFolder(dialog, UnsupportedCharactersText);
    } else if (SilentMode && EntryEncrypted && !Password) {
        // Nobody can type the password of a silent run.
        ExitCode = EXIT_PASSWORD;
        EndDialog(dialog, 1);
    } else {
        SetDlgItemTextA(dialog, IDC_STATUS, "");
        if (!ShowPasswordDialog(dialog)) {
            EnableWindow(unzipButton, TRUE);
            return TRUE;
        }
        PrepareProgress(dialog);
        ForgetShownProgress();
        BytesDone = 0;
        ProgressMark = 0;
        FilesUnzipped = 0;
        WatchRunTarget();
        int result = ExtractionRun();
        FinishProgress(dialog);

        if (result) {
            // The cause has set its own code; a run never ends unexplained as a success.
            if (ExitCode == EXIT_DONE) ExitCode = EXIT_UNZIP_FAILED;
            SetDlgItemTextA(dialog, IDC_STATUS, CatalogueText(MSG_UNZIP_ABORTED));
            // Nothing is run after a failed or cancelled run; half-unzipped private files go.
            RemovePrivateFolder();
            EndDialog(dialog, 1);
        } else {
            ExitCode = EXIT_DONE;
            char outcome[DIALOG_TEXT_SIZE];
            wsprintfA(outcome, CatalogueText(MSG_FILES_UNZIPPED), FilesUnzipped);
            SetDlgItemTextA(dialog, IDC_STATUS, outcome);
            if (!AutoMode) ShowBox(MainWindow, outcome, CP_ACP, MB_OK);
            else LogLine(outcome);
            if (RunAfterWanted()) {
                // The program's exit code becomes the self-extractor's; its work done, the
                // dialog closes.
                RunAfterUnzip(dialog);
                RemovePrivateFolder();
                EndDialog(dialog, 1);
            } else if (AutoMode) {
                PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
            }
        }
    }
    EnableWindow(unzipButton, TRUE);
    return FALSE;
}

static void BrowseCommand(HWND dialog)
{
    if (!Shell32Module && BrowseAvailable) LoadShell();
    // The button goes when the shell turns out to lack an entry point; a stray command does
    // nothing.
    if (!ShGetMalloc || !ShBrowseForFolder || !ShGetPathFromIDList) {
        HWND browse = GetDlgItem(dialog, IDC_BROWSE);
        if (browse) DestroyWindow(browse);
        return;
    }
    LPMALLOC allocator = NULL;
    if (ShGetMalloc(&allocator) != S_OK || !allocator) return;

    char displayName[DISPLAY_NAME_SIZE];
    BROWSEINFOA request;
    memset(&request, 0, sizeof request);
    request.hwndOwner = dialog;
    request.pidlRoot = NULL;
    request.pszDisplayName = displayName;
    request.lpszTitle = CatalogueText(MSG_BROWSE_TITLE);
    request.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
    request.lpfn = NULL;
    request.lParam = 0;

    LPITEMIDLIST chosen = ShBrowseForFolder(&request);
    if (chosen) {
        // A folder box that keeps any character is given the folder in UTF-16, where the
        // shell offers it.
        SHGetPathFromIDListWProc wideGet =
            FolderMayBeWide ? (SHGetPathFromIDListWProc)(void (*)(void))GetProcAddress(Shell32Module, "SHGetPathFromIDListW")
                            : NULL;
        WCHAR wide[MAX_PATH];
        if (wideGet) {
            if (wideGet(chosen, wide)) SendDlgItemMessageW(dialog, IDC_FOLDER, WM_SETTEXT, 0, (LPARAM)wide);
        } else if (ShGetPathFromIDList(chosen, TargetFolder)) {
            SetDlgItemTextA(dialog, IDC_FOLDER, TargetFolder);
        }
        allocator->Free(chosen);
    }
    allocator->Release();
}

// The deferred meter: shown only when the run is still going and less than a third is done.
static void MeterTimerTick(HWND dialog, WPARAM id)
{
    // While a message box or other popup of the dialog is up, wait for the next tick.
    if (id != METER_TIMER_ID || GetLastActivePopup(dialog) != dialog) return;
    if (MeterTimer) KillTimer(dialog, METER_TIMER_ID);
    MeterTimer = 0;

    HWND meter = GetDlgItem(dialog, IDC_METER);
    if (!meter || !RunInProgress || BytesDone >= TheStubRecord.TotalSize / 3) return;
    ShowControl(dialog, IDC_STATUS, SW_HIDE);
    MeterVisible = 1;
    ShowWindow(meter, SW_SHOW);
    InvalidateRect(meter, NULL, FALSE);
}

BOOL HiddenRun()
{
    return SilentMode == SILENT_RUN && (FaceFlags & FACE_INVISIBLE);
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETFONT:
        // Also arrives while the dialog is being built, before any control exists.
        if (LocaleFont) {
            SetLocaleFont(GetDlgItem(dialog, IDC_INTRO));
            SetLocaleFont(GetDlgItem(dialog, IDC_STATUS));
        }
        return FALSE;
    case WM_INITDIALOG:
        InitMainDialog(dialog);
        return TRUE;  // the focus goes to the first tab stop, the folder edit
    case WM_COMMAND:
        switch (wParam) {
        case IDOK:
            return UnzipCommand(dialog);
        case IDCANCEL:
            // Closing the progress-only window cancels its run, without a question.
            if (RunInProgress && SilentMode == SILENT_WINDOW) {
                CancelWanted = TRUE;
                return TRUE;
            }
            EndDialog(dialog, 1);
            return TRUE;
        case IDC_HELP_BUTTON:
            ShowHelp();
            return FALSE;
        case IDC_ABOUT:
            ShowAbout(dialog);
            return FALSE;
        case IDC_RUN_ARCHIVER:
            if (RunArchiver()) EndDialog(dialog, 1);
            return FALSE;
        case IDC_BROWSE:
            BrowseCommand(dialog);
            return FALSE;
        }
        return FALSE;
    case WM_TIMER:
        MeterTimerTick(dialog, wParam);
        return FALSE;
    case WM_WINDOWPOSCHANGING:
        // The dialog manager shows a modal dialog whatever its template says; a hidden run
        // keeps it hidden.
        if (HiddenRun()) ((WINDOWPOS *)lParam)->flags &= ~SWP_SHOWWINDOW;
        return FALSE;
    }
    return FALSE;
}
