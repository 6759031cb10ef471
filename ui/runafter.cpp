// The program to run after unzipping. Its path comes from the archive's builder, but it is
// still taken as an entry name is: relative, inside the unzip folder, never searched for. It
// is started by its full path, with no shell, the unzip folder as its current directory, and
// the builder's arguments as they were quoted at build time.
#include "ui/runafter.h"

#include <string.h>

#include "base/abort.h"
#include "base/paths.h"
#include "base/state.h"
#include "extract/paths.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"

#define RUN_LINE_SIZE (PATH_WORK_SIZE + RUN_AFTER_SIZE + 4)
#define PRIVATE_FOLDER_TRIES 100
#define ERROR_BAD_PATH_NAME 161

// The private folder, while it exists; empty otherwise.
static char PrivateFolder[PATH_BUFFER_SIZE];

BOOL RunAfterWanted()
{
    return (RecordFlags() & SFX_RUN_AFTER) && RunAfterCommand[0];
}

static void ReportRunError(HWND owner, DWORD error, LPCSTR command)
{
    LPCSTR format = CatalogueText(MSG_RUN_ERROR);
    wsprintfA(FormatBuffer, format, (int)error, NameToFit(command, format, FORMAT_BUFFER_SIZE, 12));
    ShowEndingBox(owner, FormatBuffer, MB_ICONSTOP, EXIT_RUN_FAILED);
}

static void AppendHex(LPSTR text, DWORD value)
{
    static const char digits[] = "0123456789ABCDEF";
    int length = lstrlenA(text);
    for (int shift = 28; shift >= 0; shift -= 4) text[length++] = digits[(value >> shift) & 0xF];
    text[length] = 0;
}

BOOL PrivateFolderWanted()
{
    return RunAfterWanted() && (RecordFlags() & SFX_RUN_IN_TEMP);
}

BOOL EnterPrivateFolder()
{
    if (!PrivateFolderWanted()) return TRUE;
    if (PrivateFolder[0]) {
        lstrcpyA(TargetFolder, PrivateFolder);
        return TRUE;
    }
    char base[PATH_BUFFER_SIZE];
    DWORD length = GetTempPathA(PATH_BUFFER_SIZE, base);
    // Room for the name made below: "kx" and eight hex digits.
    if (length == 0 || length + 11 >= PATH_BUFFER_SIZE) {
        ReportRunError(MainWindow, GetLastError(), "TEMP");
        return FALSE;
    }
    AddBackslash(base);
    DWORD seed = GetTickCount();
    for (int i = 0; i < PRIVATE_FOLDER_TRIES; i++) {
        char folder[PATH_BUFFER_SIZE];
        lstrcpyA(folder, base);
        lstrcatA(folder, "kx");
        AppendHex(folder, seed + (DWORD)i * 7919);
        // Only a folder this call has made is ours: one that exists already is never used.
        if (CreateDirectoryA(folder, NULL)) {
            lstrcpyA(PrivateFolder, folder);
            lstrcpyA(TargetFolder, folder);
            return TRUE;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    ReportRunError(MainWindow, GetLastError(), base);
    return FALSE;
}

// Removes everything in folder (a path in a buffer of PATH_WORK_SIZE bytes), then folder.
// Links to folders are removed as links, never followed.
static void RemoveTree(LPSTR folder)
{
    int length = lstrlenA(folder);
    if (length + 3 >= PATH_WORK_SIZE) return;
    lstrcatA(folder, "\\*");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(folder, &found);
    folder[length] = 0;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            LPCSTR name = found.cFileName;
            if (lstrcmpA(name, ".") == 0 || lstrcmpA(name, "..") == 0) continue;
            if (length + 1 + lstrlenA(name) >= PATH_WORK_SIZE) continue;
            folder[length] = '\\';
            lstrcpyA(folder + length + 1, name);
            DWORD attributes = found.dwFileAttributes;
            if (attributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesA(folder, attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA(folder);
            else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                RemoveDirectoryA(folder);
            else
                RemoveTree(folder);
            folder[length] = 0;
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder);
}

void RemovePrivateFolder()
{
    if (!PrivateFolder[0]) return;
    char folder[PATH_WORK_SIZE];
    lstrcpyA(folder, PrivateFolder);
    PrivateFolder[0] = 0;
    RemoveTree(folder);
}

// A program path as the builder stored it: relative, staying inside the folder, naming a file.
static BOOL RunPathIsSafe(LPCSTR path)
{
    if (!path[0] || IsSeparator(path[0]) || EndsInSeparator(path)) return FALSE;
    for (LPCSTR p = path; *p; p++) {
        if (*p == '"') return FALSE;
    }
    return !NameIsUnsafe(path);
}

void RunAfterUnzip(HWND owner)
{
    // "PROGRAM|ARGUMENTS": the program's path ends at the first separator.
    char program[RUN_AFTER_SIZE];
    lstrcpyA(program, RunAfterCommand);
    LPCSTR arguments = "";
    for (LPSTR p = program; *p; p++) {
        if (*p == RUN_AFTER_SEPARATOR) {
            *p = 0;
            arguments = p + 1;
            break;
        }
    }
    if (!RunPathIsSafe(program)) {
        ReportRunError(owner, ERROR_BAD_PATH_NAME, program);
        return;
    }

    char path[PATH_WORK_SIZE];
    lstrcpyA(path, TargetFolder);
    AddBackslash(path);
    if (lstrlenA(path) + lstrlenA(program) > MAX_OUTPUT_PATH) {
        ReportRunError(owner, ERROR_BAD_PATH_NAME, program);
        return;
    }
    lstrcatA(path, program);
    for (LPSTR p = path; *p; p++) {
        if (*p == '/') *p = '\\';
    }

    // The command line names the program by its full path, quoted; the arguments follow as
    // the builder quoted them. CreateProcessA may write into it, so it is a buffer of ours.
    char line[RUN_LINE_SIZE];
    lstrcpyA(line, "\"");
    lstrcatA(line, path);
    lstrcatA(line, "\"");
    if (arguments[0]) {
        lstrcatA(line, " ");
        lstrcatA(line, arguments);
    }
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    memset(&started, 0, sizeof started);
    if (!CreateProcessA(path, line, NULL, NULL, FALSE, 0, NULL, TargetFolder, &startup, &started)) {
        ReportRunError(owner, GetLastError(), path);
        return;
    }
    CloseHandle(started.hThread);
    // The dialog has nothing more to offer while the program runs.
    if (owner) ShowWindow(owner, SW_HIDE);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code;
    ExitCode = GetExitCodeProcess(started.hProcess, &code) ? (int)code : EXIT_RUN_FAILED;
    CloseHandle(started.hProcess);
}
