// The program to run after unzipping. Its path comes from the archive's builder, but it is
// still taken as an entry name is: relative, inside the unzip folder, never searched for, and
// only the file this run wrote is started. It is started by its full path, with the unzip
// folder as its current directory and the builder's arguments as they were quoted at build
// time: a program as itself, through the shell when it needs consent or is no program.
#include "ui/runafter.h"

#include <string.h>

#include "base/abort.h"
#include "base/paths.h"
#include "base/state.h"
#include "extract/entry.h"
#include "extract/paths.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"

// The command line: the program's path, the builder's arguments with the folder put in for
// its placeholder, and the user's arguments.
#define RUN_LINE_SIZE 4096
#define USER_ARGUMENTS_SIZE 1024
#define HANDOFF_POLL_MS 200
#define PRIVATE_FOLDER_TRIES 100
#define PRIVATE_NAME_LENGTH 10  // "kx" and eight hex digits
#define ERROR_BAD_PATH_NAME 161
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740
#endif
#ifndef ERROR_BAD_ARGUMENTS
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_BAD_ARGUMENTS 160
#endif

// The private folder, while it exists; empty otherwise.
static char PrivateFolder[PATH_BUFFER_SIZE];
// What the user gave after "--" on the self-extractor's command line, for the program.
static char UserArguments[USER_ARGUMENTS_SIZE];
static BOOL UserArgumentsTooLong;

static const char NotWrittenText[] =
    "%s was already there and was not unzipped by this run: it is not started.";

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
    FolderIsWide = 0;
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

// Removing the private folder. Everything in it goes, whatever its name (the wide calls),
// read-only files too, but nothing outside it: a link is removed as a link, never followed.
// Windows marks links and junctions as reparse points. Wine shows a Unix symbolic link as the
// item it points to, and removing it by its path can reach the target; so where the system
// offers it, every item is opened first, checked to be the very item its folder lists (its
// final path is the folder's final path and its name), and removed through that handle.
// What cannot be removed (a file still open elsewhere) is left behind.
#define TREE_PATH_SIZE (2 * MAX_PATH + 2)
#define FINAL_PATH_SIZE (2 * MAX_PATH + 8)
#define FILE_BASIC_INFO_CLASS 0
#define FILE_DISPOSITION_INFO_CLASS 4

static const WCHAR AllItems[] = {'\\', '*', 0};

// Copies wide text with its NUL; returns where the NUL went.
static LPWSTR CopyWide(LPWSTR to, LPCWSTR from)
{
    while ((*to = *from++) != 0) to++;
    return to;
}

typedef BOOL(WINAPI *SetFileInformationByHandleProc)(HANDLE, int, LPVOID, DWORD);
static GetFinalPathNameByHandleWProc FinalPathOf;
static SetFileInformationByHandleProc SetInformationOf;

// What the checked handle path needs: the calls came with Windows Vista.
static void FindHandleCalls()
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    FinalPathOf = (GetFinalPathNameByHandleWProc)(void (*)(void))GetProcAddress(kernel, "GetFinalPathNameByHandleW");
    SetInformationOf =
        (SetFileInformationByHandleProc)(void (*)(void))GetProcAddress(kernel, "SetFileInformationByHandle");
    if (!SetInformationOf) FinalPathOf = NULL;
}

// Opens the item at path for `access`, checked to be `expected` (null: any), with its final
// path in final; INVALID_HANDLE_VALUE when it cannot be opened or is somewhere else.
static HANDLE OpenChecked(LPCWSTR path, LPCWSTR expected, LPWSTR final, DWORD access)
{
    HANDLE item = CreateFileW(path, access | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (item == INVALID_HANDLE_VALUE) return item;
    DWORD length = FinalPathOf(item, final, FINAL_PATH_SIZE, 0);
    if (length == 0 || length >= FINAL_PATH_SIZE || (expected && lstrcmpiW(final, expected) != 0)) {
        CloseHandle(item);
        return INVALID_HANDLE_VALUE;
    }
    return item;
}

// Removes the item at path, checked once more to be `expected`, through the handle that
// checked it: it goes when the handle closes. A read-only item loses that attribute first.
static void RemoveChecked(LPCWSTR path, LPCWSTR expected, DWORD attributes)
{
    WCHAR final[FINAL_PATH_SIZE];
    HANDLE item = OpenChecked(path, expected, final, DELETE | FILE_WRITE_ATTRIBUTES);
    if (item == INVALID_HANDLE_VALUE) return;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        DWORD basic[10];  // four times, zero: unchanged; then the attributes
        memset(basic, 0, sizeof basic);
        DWORD rest = attributes & ~(DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
        basic[8] = rest ? rest : FILE_ATTRIBUTE_NORMAL;
        SetInformationOf(item, FILE_BASIC_INFO_CLASS, basic, sizeof basic);
    }
    BOOL remove = TRUE;
    SetInformationOf(item, FILE_DISPOSITION_INFO_CLASS, &remove, 1);
    CloseHandle(item);
}

// Removes everything in folder (a path in a buffer of TREE_PATH_SIZE characters), then the
// folder itself; final is the folder's checked final path when the handle calls exist.
static void RemoveTree(LPWSTR folder, LPCWSTR final, DWORD attributes)
{
    int length = lstrlenW(folder);
    WIN32_FIND_DATAW found;
    HANDLE search = INVALID_HANDLE_VALUE;
    if (length + 3 < TREE_PATH_SIZE) {
        CopyWide(folder + length, AllItems);
        search = FindFirstFileW(folder, &found);
    }
    folder[length] = 0;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            LPCWSTR name = found.cFileName;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            if (length + 1 + lstrlenW(name) >= TREE_PATH_SIZE) continue;
            folder[length] = '\\';
            CopyWide(folder + length + 1, name);
            DWORD itemAttributes = found.dwFileAttributes;
            BOOL isFolder = (itemAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (itemAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // A link or junction: the link goes, what it points to stays.
                if (isFolder)
                    RemoveDirectoryW(folder);
                else
                    DeleteFileW(folder);
            } else if (FinalPathOf) {
                WCHAR expected[FINAL_PATH_SIZE], itemFinal[FINAL_PATH_SIZE];
                if (lstrlenW(final) + 1 + lstrlenW(name) < FINAL_PATH_SIZE) {
                    LPWSTR end = CopyWide(expected, final);
                    *end++ = '\\';
                    CopyWide(end, name);
                    if (!isFolder) {
                        RemoveChecked(folder, expected, itemAttributes);
                    } else {
                        // Listed without a handle of ours open on it: a listing shares no delete.
                        HANDLE item = OpenChecked(folder, expected, itemFinal, 0);
                        if (item != INVALID_HANDLE_VALUE) {
                            CloseHandle(item);
                            RemoveTree(folder, itemFinal, itemAttributes);
                        }
                    }
                }
            } else {
                if (itemAttributes & FILE_ATTRIBUTE_READONLY)
                    SetFileAttributesW(folder, itemAttributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
                if (isFolder)
                    RemoveTree(folder, NULL, 0);
                else
                    DeleteFileW(folder);
            }
            folder[length] = 0;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    if (final)
        RemoveChecked(folder, final, attributes);
    else
        RemoveDirectoryW(folder);
}

void RemovePrivateFolder()
{
    if (!PrivateFolder[0]) return;
    WCHAR folder[TREE_PATH_SIZE];
    int made = MultiByteToWideChar(CP_ACP, 0, PrivateFolder, -1, folder, TREE_PATH_SIZE);
    PrivateFolder[0] = 0;
    if (!made) return;
    FindHandleCalls();
    if (!FinalPathOf) {
        RemoveTree(folder, NULL, 0);
        return;
    }
    // The folder itself must still be the one made: its final path ends in its own name.
    WCHAR final[FINAL_PATH_SIZE];
    HANDLE handle = OpenChecked(folder, NULL, final, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        // A file system that tells no final paths: it marks its links itself, as Windows does.
        RemoveTree(folder, NULL, 0);
        return;
    }
    CloseHandle(handle);
    LPCWSTR name = folder + lstrlenW(folder) - PRIVATE_NAME_LENGTH;
    int finalLength = lstrlenW(final);
    if (finalLength <= PRIVATE_NAME_LENGTH || final[finalLength - PRIVATE_NAME_LENGTH - 1] != '\\' ||
        lstrcmpiW(final + finalLength - PRIVATE_NAME_LENGTH, name) != 0)
        return;
    RemoveTree(folder, final, 0);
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

// The stored command taken apart: program (a buffer of RUN_AFTER_SIZE) gets the program's
// path, the result points at the arguments as the builder quoted them.
static LPCSTR SplitCommand(LPSTR program)
{
    // "PROGRAM|ARGUMENTS": the program's path ends at the first separator.
    lstrcpyA(program, RunAfterCommand);
    for (LPSTR p = program; *p; p++) {
        if (*p == RUN_AFTER_SEPARATOR) {
            *p = 0;
            return p + 1;
        }
    }
    return "";
}

// The program's full path inside TargetFolder (a buffer of PATH_WORK_SIZE), as the unzip
// writes it; false when the stored path is unsafe or too long.
static BOOL ProgramPath(LPCSTR program, LPSTR path)
{
    if (!RunPathIsSafe(program)) return FALSE;
    lstrcpyA(path, TargetFolder);
    AddBackslash(path);
    if (lstrlenA(path) + lstrlenA(program) > MAX_OUTPUT_PATH) return FALSE;
    lstrcatA(path, program);
    for (LPSTR p = path; *p; p++) {
        if (*p == '/') *p = '\\';
    }
    return TRUE;
}

void WatchRunTarget()
{
    WatchedOutput[0] = 0;
    WatchedOutputWritten = 0;
    if (!RunAfterWanted()) return;
    char program[RUN_AFTER_SIZE];
    SplitCommand(program);
    char path[PATH_WORK_SIZE];
    if (ProgramPath(program, path)) lstrcpyA(WatchedOutput, path);
}

static DWORD RunOptions()
{
    DWORD size;
    const BYTE *item = FindExtension(EXT_RUN_OPTIONS, &size);
    if (!item || size < 4) return 0;
    return item[0] | (item[1] << 8) | (item[2] << 16) | ((DWORD)item[3] << 24);
}

void TakeProgramArguments(LPSTR tail)
{
    UserArguments[0] = 0;
    UserArgumentsTooLong = FALSE;
    if (!RunAfterWanted() || !(RunOptions() & RUN_PASS_ARGUMENTS)) return;
    // The first "--" word outside quotes.
    BOOL quoted = FALSE;
    for (LPSTR p = tail; *p; p++) {
        if (*p == '"') quoted = !quoted;
        if (quoted || p[0] != '-' || p[1] != '-' || (p > tail && p[-1] != ' ' && p[-1] != '\t') ||
            (p[2] && p[2] != ' ' && p[2] != '\t'))
            continue;
        // The tail ends before the word and the blanks in front of it.
        LPSTR end = p;
        while (end > tail && (end[-1] == ' ' || end[-1] == '\t')) end--;
        *end = 0;
        p += 2;
        while (*p == ' ' || *p == '\t') p++;
        if (lstrlenA(p) < USER_ARGUMENTS_SIZE)
            lstrcpyA(UserArguments, p);
        else
            UserArgumentsTooLong = TRUE;
        return;
    }
}

// Appends text to the line (a buffer of RUN_LINE_SIZE); false when it does not fit.
static BOOL AppendText(LPSTR line, LPCSTR text)
{
    if (lstrlenA(line) + lstrlenA(text) >= RUN_LINE_SIZE) return FALSE;
    lstrcatA(line, text);
    return TRUE;
}

// The program's arguments: the builder's, with the folder put in for its placeholder, then
// the user's. False when they do not fit the line.
static BOOL BuildArguments(LPSTR line, LPCSTR stored)
{
    BOOL folderWord = (RunOptions() & RUN_FOLDER_ARGUMENT) != 0;
    int wordLength = lstrlenA(RUN_FOLDER_WORD);
    char one[2] = {0, 0};
    for (LPCSTR p = stored; *p;) {
        int length = lstrlenA(line);
        if (folderWord && memcmp(p, RUN_FOLDER_WORD, (size_t)wordLength) == 0) {
            p += wordLength;
            if (!AppendText(line, TargetFolder)) return FALSE;
            // Backslashes right before a closing quote would escape it: doubled, they stay
            // backslashes and the quote still ends the argument.
            if (*p == '"') {
                for (int i = lstrlenA(line); i > length && line[i - 1] == '\\'; i--) {
                    if (!AppendText(line, "\\")) return FALSE;
                }
            }
            continue;
        }
        one[0] = *p++;
        if (!AppendText(line, one)) return FALSE;
    }
    if (UserArgumentsTooLong) return FALSE;
    if (UserArguments[0]) {
        if (line[0] && !AppendText(line, " ")) return FALSE;
        if (!AppendText(line, UserArguments)) return FALSE;
    }
    return TRUE;
}

// Programs are started as themselves; anything else (a package, a script, a document) by
// the shell, through the command its type has.
static BOOL IsProgram(LPCSTR path)
{
    int length = lstrlenA(path);
    return length > 4 && (lstrcmpiA(path + length - 4, ".exe") == 0 || lstrcmpiA(path + length - 4, ".com") == 0);
}

// Starts the file through the shell, which also asks for consent when the program needs
// administrator rights. The error (0 when started); process gets the process's handle, or
// null when the shell handed the file to a program that was already running.
static DWORD ShellStart(HWND owner, LPCSTR path, LPCSTR arguments, HANDLE *process)
{
    *process = NULL;
    if (!Shell32Module) LoadShell();
    ShellExecuteExWProc shellExecute =
        Shell32Module ? (ShellExecuteExWProc)(void (*)(void))GetProcAddress(Shell32Module, "ShellExecuteExW") : NULL;
    if (!shellExecute) return ERROR_PROC_NOT_FOUND;
    WCHAR file[PATH_WORK_SIZE], folder[PATH_WORK_SIZE];
    static WCHAR parameters[RUN_LINE_SIZE];
    DWORD error = ERROR_BAD_PATH_NAME;
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, file, PATH_WORK_SIZE) &&
        MultiByteToWideChar(CP_ACP, 0, TargetFolder, -1, folder, PATH_WORK_SIZE) &&
        MultiByteToWideChar(CP_ACP, 0, arguments, -1, parameters, RUN_LINE_SIZE)) {
        SHELLEXECUTEINFOW info;
        memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | (SilentMode ? SEE_MASK_FLAG_NO_UI : 0);
        info.hwnd = owner;
        info.lpFile = file;
        info.lpParameters = parameters;
        info.lpDirectory = folder;
        info.nShow = SW_SHOWNORMAL;
        error = shellExecute(&info) ? 0 : GetLastError();
        if (!error) *process = info.hProcess;
    }
    return error;
}

// Waits until every process in the job has ended: the program's children too, however it
// handed off to them. A process that broke away from the job, or that another service
// started on the program's behalf, is out of reach.
static void WaitForHandOff(HANDLE job)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
    while (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, NULL) &&
           info.ActiveProcesses)
        Sleep(HANDOFF_POLL_MS);
}

void RunAfterUnzip(HWND owner)
{
    char program[RUN_AFTER_SIZE];
    LPCSTR stored = SplitCommand(program);
    char path[PATH_WORK_SIZE];
    // The program is started through the A calls: a folder the code page cannot hold has no
    // path there.
    if (FolderIsWide || !ProgramPath(program, path)) {
        ReportRunError(owner, ERROR_BAD_PATH_NAME, program);
        return;
    }
    // Only the file this run wrote is started: one that was already there and was kept or
    // skipped could have been put there by anybody.
    if (!WatchedOutputWritten || lstrcmpiA(WatchedOutput, path) != 0) {
        wsprintfA(FormatBuffer, NotWrittenText, NameToFit(path, NotWrittenText, FORMAT_BUFFER_SIZE, 0));
        ShowEndingBox(owner, FormatBuffer, MB_ICONSTOP, EXIT_RUN_FAILED);
        return;
    }

    // The command line names the program by its full path, quoted; the arguments follow as
    // the builder quoted them. CreateProcessA may write into it, so it is a buffer of ours.
    static char line[RUN_LINE_SIZE];
    wsprintfA(line, "\"%s\" ", path);
    int programLength = lstrlenA(line);
    if (!BuildArguments(line, stored)) {
        ReportRunError(owner, ERROR_BAD_ARGUMENTS, path);
        return;
    }
    LPSTR arguments = line + programLength;
    if (!arguments[0]) line[programLength - 1] = 0;

    // Everything the program starts stays in its job, so that the wait covers a hand-off.
    HANDLE job = CreateJobObjectA(NULL, NULL);
    HANDLE process = NULL;
    DWORD error = ERROR_ELEVATION_REQUIRED;
    if (IsProgram(path)) {
        STARTUPINFOA startup;
        memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started;
        memset(&started, 0, sizeof started);
        if (CreateProcessA(path, line, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, TargetFolder, &startup,
                           &started)) {
            process = started.hProcess;
            if (job) AssignProcessToJobObject(job, process);
            ResumeThread(started.hThread);
            CloseHandle(started.hThread);
            error = 0;
        } else {
            error = GetLastError();
        }
    }
    // A program that asks for administrator rights, and anything that is not a program.
    if (error == ERROR_ELEVATION_REQUIRED) {
        if (arguments[0]) arguments[-1] = 0;
        error = ShellStart(owner, path, arguments, &process);
        if (!error && process && job) AssignProcessToJobObject(job, process);
    }
    if (error == ERROR_CANCELLED) {
        // The person at the consent prompt said no.
        ExitCode = EXIT_CANCELLED;
    } else if (error) {
        ReportRunError(owner, error, path);
    } else {
        // The dialog has nothing more to offer while the program runs.
        if (owner) ShowWindow(owner, SW_HIDE);
        ExitCode = EXIT_DONE;
        if (process) {
            WaitForSingleObject(process, INFINITE);
            DWORD code;
            ExitCode = GetExitCodeProcess(process, &code) ? (int)code : EXIT_RUN_FAILED;
            CloseHandle(process);
        }
        if (job) WaitForHandOff(job);
    }
    if (job) CloseHandle(job);
}
