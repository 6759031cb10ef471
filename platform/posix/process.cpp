// The process: module path and handle, command line, environment, Windows directory and
// version, error mode, libraries (a small shell whose folder browser asks the driver's hook
// for the user's pick), WinExec, exit, the last error, and the one registry value the program
// reads.
#include "platform/posix/host_internal.h"

#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

static DWORD LastError;
static std::string ModulePath;
static std::vector<char> CommandLine(1, 0);
static std::map<std::string, std::pair<std::string, std::string>> Environment;  // folded name
static std::string WindowsDirectory;
static DWORD Version;
static UINT ErrorMode;
static std::map<std::string, std::string> Registry;  // folded key -> default value
static UINT WinExecResult;
static std::set<std::string> HiddenEntries;  // folded library or entry names

#define HOST_MAIN_MODULE ((HMODULE)(uintptr_t)0x00400000)
#define HOST_SHELL32 ((HMODULE)(uintptr_t)0x7C9C0000)
#define HOST_KERNEL32 ((HMODULE)(uintptr_t)0x7C800000)
#define HOST_OTHER_LIBRARY ((HMODULE)(uintptr_t)0x77400000)

static int Shell32Loads;  // LoadLibraryA count not yet freed

static std::string Folded(const char *text) {
    std::string out = text ? text : "";
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    return out;
}

void HostSetLastError(DWORD code) { LastError = code; }
DWORD GetLastError(void) { return LastError; }
DWORD GetTickCount(void) { return (DWORD)HostNowMs(); }

// --- module and command line ----------------------------------------------------------------

void HostSetModulePath(const char *windowsPath) { ModulePath = windowsPath ? windowsPath : ""; }

void HostSetCommandLine(const char *line) {
    const char *text = line ? line : "";
    CommandLine.assign(text, text + strlen(text) + 1);
}

LPSTR GetCommandLineA(void) { return CommandLine.data(); }

HMODULE GetModuleHandleA(LPCSTR name) {
    if (!name) return HOST_MAIN_MODULE;
    std::string folded = Folded(name);
    if (folded == "KERNEL32.DLL" || folded == "KERNEL32") return HOST_KERNEL32;
    if ((folded == "SHELL32.DLL" || folded == "SHELL32") && Shell32Loads > 0) return HOST_SHELL32;
    HostSetLastError(HOST_ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// Like Windows: at most size - 1 characters and a NUL; a cut path returns `size`.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    if (HostCallFails("GetModuleFileNameA") || (module && module != HOST_MAIN_MODULE) || ModulePath.empty()) {
        HostSetLastError(HOST_ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!buffer || size == 0) {
        HostSetLastError(HOST_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A path the ANSI page cannot hold comes back with '?' for what it lacks, as on Windows.
    std::string path = HostAnsiOfHostName(ModulePath.c_str());
    size_t length = path.size();
    if (length < size) {
        memcpy(buffer, path.c_str(), length + 1);
        return (DWORD)length;
    }
    memcpy(buffer, path.c_str(), size - 1);
    buffer[size - 1] = 0;
    HostSetLastError(HOST_ERROR_INSUFFICIENT_BUFFER);
    return size;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    if (HostCallFails("GetModuleFileNameW") || (module && module != HOST_MAIN_MODULE) || ModulePath.empty()) {
        HostSetLastError(HOST_ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!buffer || size == 0) {
        HostSetLastError(HOST_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::vector<WCHAR> wide(ModulePath.size() + 1);
    HostWideOfHostName(ModulePath.c_str(), wide.data(), wide.size());
    size_t length = 0;
    while (wide[length]) length++;
    if (length < size) {
        memcpy(buffer, wide.data(), (length + 1) * sizeof(WCHAR));
        return (DWORD)length;
    }
    memcpy(buffer, wide.data(), (size - 1) * sizeof(WCHAR));
    buffer[size - 1] = 0;
    HostSetLastError(HOST_ERROR_INSUFFICIENT_BUFFER);
    return size;
}

// --- environment, Windows directory, version ------------------------------------------------

void HostSetEnv(const char *name, const char *value) {
    if (!name) return;
    if (value)
        Environment[Folded(name)] = std::make_pair(std::string(name), std::string(value));
    else
        Environment.erase(Folded(name));
}

// Names match without regard to case. The length without the NUL, or the size needed with
// it when the buffer is too small, or 0 when the variable is not set.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    auto it = Environment.find(Folded(name));
    if (!name || it == Environment.end()) {
        HostSetLastError(HOST_ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const std::string &value = it->second.second;
    if (!buffer || size < value.size() + 1) return (DWORD)value.size() + 1;
    memcpy(buffer, value.c_str(), value.size() + 1);
    if (value.empty()) HostSetLastError(0);
    return (DWORD)value.size();
}

// The variable's value as the host keeps wide texts (the ANSI page's bytes, or UTF-8 for what
// the page lacks), in UTF-16; the counts as the A form's, in units.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    if (!name) return GetEnvironmentVariableA(nullptr, nullptr, 0);
    std::string narrowName = HostBytesOfWide(name);
    DWORD needed = GetEnvironmentVariableA(narrowName.c_str(), nullptr, 0);
    if (!needed) return 0;
    std::string value(needed, '\0');
    GetEnvironmentVariableA(narrowName.c_str(), &value[0], needed);
    std::vector<WCHAR> wide(needed + 1);
    HostWideOfHostName(value.c_str(), wide.data(), wide.size());
    DWORD length = (DWORD)lstrlenW(wide.data());
    if (!buffer || size < length + 1) return length + 1;
    memcpy(buffer, wide.data(), (length + 1) * sizeof(WCHAR));
    if (!length) HostSetLastError(0);
    return length;
}

// The first of TMP, TEMP and USERPROFILE that is set, else the Windows directory, with a
// backslash at its end. The length without the NUL, or the size needed with it.
DWORD GetTempPathA(DWORD size, LPSTR buffer) {
    std::string path;
    for (const char *name : {"TMP", "TEMP", "USERPROFILE"}) {
        auto it = Environment.find(name);
        if (it != Environment.end() && !it->second.second.empty()) {
            path = it->second.second;
            break;
        }
    }
    if (path.empty()) path = WindowsDirectory;
    if (path.empty() || path.back() != '\\') path += '\\';
    if (!buffer || size < path.size() + 1) return (DWORD)path.size() + 1;
    memcpy(buffer, path.c_str(), path.size() + 1);
    return (DWORD)path.size();
}

void HostSetWindowsDirectory(const char *windowsPath) { WindowsDirectory = windowsPath ? windowsPath : ""; }

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    if (!buffer || size < WindowsDirectory.size() + 1) return (UINT)WindowsDirectory.size() + 1;
    memcpy(buffer, WindowsDirectory.c_str(), WindowsDirectory.size() + 1);
    return (UINT)WindowsDirectory.size();
}

// The system folder is "system32" in the Windows directory.
static std::string SystemDirectory() {
    std::string folder = WindowsDirectory;
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder + "system32";
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    std::string folder = SystemDirectory();
    if (!buffer || size < folder.size() + 1) return (UINT)folder.size() + 1;
    memcpy(buffer, folder.c_str(), folder.size() + 1);
    return (UINT)folder.size();
}

void HostSetVersion(DWORD version) { Version = version; }
DWORD GetVersion(void) { return Version; }

UINT SetErrorMode(UINT mode) {
    UINT previous = ErrorMode;
    ErrorMode = mode;
    return previous;
}

// --- the shell's folder browser -------------------------------------------------------------

struct HostItemList {
    ITEMIDLIST head;
    std::string path;
};
static std::set<HostItemList *> &LiveItemLists = *new std::set<HostItemList *>();

struct HostMalloc : IMalloc {
    ULONG references = 0;
    ULONG Release() override { return references ? --references : 0; }
    void Free(void *block) override {
        HostItemList *list = (HostItemList *)block;
        if (LiveItemLists.erase(list)) delete list;
    }
};
static HostMalloc ShellAllocator;

static LPITEMIDLIST WINAPI HostSHBrowseForFolder(LPBROWSEINFOA info) {
    char flags[16];
    snprintf(flags, sizeof flags, "0x%x", info ? info->ulFlags : 0);
    const char *pick = HostInstalledHooks.BrowseForFolder
                           ? HostInstalledHooks.BrowseForFolder(info ? info->lpszTitle : nullptr, info ? info->ulFlags : 0)
                           : nullptr;
    bool chosen = pick != nullptr;
    std::string result = chosen ? pick : "";
    HostLog(std::string("browse title=") + HostQuote(info ? info->lpszTitle : nullptr) + " flags=" + flags +
            " result=" + (chosen ? HostQuote(result.c_str()) : std::string("cancel")));
    if (!info || !chosen) return nullptr;
    if (info->pszDisplayName) {
        size_t cut = result.find_last_of("\\/");
        std::string name = cut == std::string::npos ? result : result.substr(cut + 1);
        snprintf(info->pszDisplayName, MAX_PATH, "%s", name.c_str());
    }
    HostItemList *list = new HostItemList();
    list->path = result;
    LiveItemLists.insert(list);
    return &list->head;
}

static HRESULT WINAPI HostSHGetMalloc(LPMALLOC *allocator) {
    if (!allocator) return (HRESULT)0x80070057;  // E_INVALIDARG
    if (HostCallFails("SHGetMalloc")) {
        *allocator = nullptr;
        return (HRESULT)0x80004005;  // E_FAIL
    }
    ShellAllocator.references++;
    *allocator = &ShellAllocator;
    return S_OK;
}

// The path as the host keeps it; null for a list that is not live or a path too long.
static const std::string *PathOfList(LPCITEMIDLIST item) {
    HostItemList *list = (HostItemList *)item;
    if (!LiveItemLists.count(list) || list->path.size() >= MAX_PATH) return nullptr;
    return &list->path;
}

// In the ANSI page: '?' for what it lacks.
static BOOL WINAPI HostSHGetPathFromIDList(LPCITEMIDLIST item, LPSTR path) {
    if (!path) return FALSE;
    const std::string *found = PathOfList(item);
    std::string ansi = found ? HostAnsiOfHostName(found->c_str()) : "";
    memcpy(path, ansi.c_str(), ansi.size() + 1);
    return found != nullptr;
}

static BOOL WINAPI HostSHGetPathFromIDListW(LPCITEMIDLIST item, LPWSTR path) {
    if (!path) return FALSE;
    const std::string *found = PathOfList(item);
    path[0] = 0;
    if (found) HostWideOfHostName(found->c_str(), path, MAX_PATH);
    return found != nullptr;
}

int HostLiveShellItems() { return (int)LiveItemLists.size(); }

// --- libraries ------------------------------------------------------------------------------

void HostHideLibraryEntry(const char *name) {
    if (name)
        HiddenEntries.insert(Folded(name));
    else
        HiddenEntries.clear();
}

// The system libraries the program may load besides Shell32: they exist, and offer nothing.
static bool IsOtherSystemLibrary(const std::string &folded) {
    static const char *const names[] = {"COMCTL32.DLL", "OLE32.DLL", "OLEAUT32.DLL", "SHLWAPI.DLL"};
    for (const char *name : names)
        if (folded == name) return true;
    return false;
}

HMODULE LoadLibraryA(LPCSTR name) {
    // A full path finds a system library only in the system folder; a name alone is searched
    // for, and found there too.
    std::string given = name ? name : "";
    size_t cut = given.find_last_of("\\/");
    std::string folder = cut == std::string::npos ? "" : given.substr(0, cut);
    std::string folded = Folded(given.c_str() + (cut == std::string::npos ? 0 : cut + 1));
    bool inSystemFolder = folder.empty() || Folded(folder.c_str()) == Folded(SystemDirectory().c_str());
    HMODULE module = nullptr;
    if (!HostCallFails("LoadLibraryA") && !HiddenEntries.count(folded) && inSystemFolder) {
        if (folded == "SHELL32.DLL" || folded == "SHELL32") {
            module = HOST_SHELL32;
            Shell32Loads++;
        } else if (folded == "KERNEL32.DLL" || folded == "KERNEL32") {
            module = HOST_KERNEL32;
        } else if (IsOtherSystemLibrary(folded)) {
            module = HOST_OTHER_LIBRARY;
        }
    }
    HostLog(std::string("load library=") + HostQuote(name) + " result=" + (module ? "ok" : "missing"));
    if (!module) HostSetLastError(HOST_ERROR_MOD_NOT_FOUND);
    return module;
}

// The host's libraries have no dependencies of their own: where they are looked for does not
// matter.
HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) { return LoadLibraryA(name); }

static BOOL WINAPI HostShellExecuteExW(SHELLEXECUTEINFOW *info);

// Entry points of differing types pass through the generic pointer type, as on Windows.
template <typename Proc> static FARPROC AsFarProc(Proc proc) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(proc));
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    FARPROC proc = nullptr;
    // Entry points asked for by ordinal are not offered.
    if (name && (uintptr_t)name >= 0x10000 && !HiddenEntries.count(Folded(name))) {
        std::string entry = name;
        if (module == HOST_SHELL32 && Shell32Loads > 0) {
            if (entry == "SHBrowseForFolder" || entry == "SHBrowseForFolderA")
                proc = AsFarProc(HostSHBrowseForFolder);
            else if (entry == "SHGetMalloc")
                proc = AsFarProc(HostSHGetMalloc);
            else if (entry == "SHGetPathFromIDList" || entry == "SHGetPathFromIDListA")
                proc = AsFarProc(HostSHGetPathFromIDList);
            else if (entry == "SHGetPathFromIDListW")
                proc = AsFarProc(HostSHGetPathFromIDListW);
            else if (entry == "ShellExecuteExW")
                proc = AsFarProc(HostShellExecuteExW);
        }
        // kernel32 here predates SetDefaultDllDirectories: the caller falls back.
    }
    if (!proc) HostSetLastError(HOST_ERROR_PROC_NOT_FOUND);
    return proc;
}

BOOL FreeLibrary(HMODULE module) {
    if (module == HOST_SHELL32 && Shell32Loads > 0) {
        Shell32Loads--;
        HostLog("free library=\"Shell32.dll\"");
        return TRUE;
    }
    if (module == HOST_KERNEL32 || module == HOST_OTHER_LIBRARY) return TRUE;
    HostSetLastError(HOST_ERROR_INVALID_HANDLE);
    return FALSE;
}

// --- running programs, exit -----------------------------------------------------------------

void HostSetWinExecResult(UINT result) { WinExecResult = result; }

UINT WinExec(LPCSTR command, UINT show) {
    char tail[64];
    snprintf(tail, sizeof tail, " show=%u result=%u", show, WinExecResult);
    HostLog(std::string("exec command=") + HostQuote(command) + tail);
    return WinExecResult;
}

// --- processes ------------------------------------------------------------------------------

// A started program: it runs once resumed (at once unless started suspended), ends when
// somebody waits for it, and may leave a child behind in its folder and its job.
struct HostProcess {
    std::string folder;  // the host path of its current folder
    HANDLE job = nullptr;
    bool suspended = false;
    bool ended = false;
    bool child = false;
    uint64_t endsAt = 0;  // children: when they end
};

static DWORD ProcessExitCode;
static std::set<HANDLE> &ProcessHandles = *new std::set<HANDLE>();
static std::set<HANDLE> &JobHandles = *new std::set<HANDLE>();
static std::map<HANDLE, size_t> &ProcessOfHandle = *new std::map<HANDLE, size_t>();  // process or thread
static std::vector<HostProcess> &Processes = *new std::vector<HostProcess>();
static uintptr_t NextProcessHandle = 0x5000;
static bool ElevationRequired, ConsentRefused;
static DWORD ChildLifetime;
static std::string PlantedLinkName, PlantedLinkTarget;

void HostSetProcessExitCode(DWORD code) { ProcessExitCode = code; }
void HostSetElevation(bool required, bool refused) {
    ElevationRequired = required;
    ConsentRefused = refused;
}
void HostSetChildLifetime(DWORD milliseconds) { ChildLifetime = milliseconds; }
void HostSetPlantedLink(const char *name, const char *target) {
    PlantedLinkName = name ? name : "";
    PlantedLinkTarget = target ? target : "";
}

static std::string FolderOf(const char *windowsPath) {
    char native[4096];
    if (!windowsPath || !HostNativePath(windowsPath, native, sizeof native)) return "";
    return native;
}

// The program starts running.
static void RunProcess(HostProcess &process) {
    process.suspended = false;
    if (PlantedLinkName.empty() || process.folder.empty()) return;
    std::string link = process.folder + "/" + PlantedLinkName;
    bool made = symlink(PlantedLinkTarget.c_str(), link.c_str()) == 0;
    HostLog("process plant link=" + HostQuote(PlantedLinkName.c_str()) + (made ? " made=yes" : " made=no"));
}

static void EndChild(HostProcess &process) {
    process.ended = true;
    struct stat st;
    bool present = !process.folder.empty() && stat(process.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    HostLog(std::string("process child-exit folder=") + (present ? "present" : "gone"));
}

// Children whose time has come end.
static void EndDueChildren() {
    uint64_t now = HostNowMs();
    for (HostProcess &process : Processes)
        if (process.child && !process.ended && process.endsAt <= now) EndChild(process);
}

// The program ends; a handing-off program has started its child just before.
static void EndProgram(size_t index) {
    if (Processes[index].ended) return;
    if (Processes[index].suspended) RunProcess(Processes[index]);
    Processes[index].ended = true;
    if (ChildLifetime) {
        HostProcess child;
        child.folder = Processes[index].folder;
        child.job = Processes[index].job;
        child.child = true;
        child.endsAt = HostNowMs() + ChildLifetime;
        Processes.push_back(child);
        HostLog(std::string("process child-start job=") + (child.job ? "yes" : "no"));
    }
}

void HostFinishProcesses() {
    for (HostProcess &process : Processes)
        if (process.child && !process.ended) EndChild(process);
}

static HANDLE NewHandle(size_t process) {
    HANDLE handle = (HANDLE)NextProcessHandle++;
    ProcessHandles.insert(handle);
    ProcessOfHandle[handle] = process;
    return handle;
}

// Checks what Windows checks before a program starts: the program file exists and is a file,
// the current directory exists. The program itself is not run; the start is reported and
// the process ends with the exit code set for it once it is waited for.
BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES process,
                    LPSECURITY_ATTRIBUTES thread, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startup,
                    LPPROCESS_INFORMATION information) {
    HostLog(std::string("process application=") + HostQuote(application) + " command=" +
            HostQuote(commandLine) + " folder=" + HostQuote(currentDirectory) +
            " inherit=" + (inheritHandles ? "yes" : "no"));
    if (!startup || !information || (!application && !commandLine)) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Without an application name the program would be searched for; the host has no search.
    char native[4096];
    struct stat st;
    if (!application || !HostNativePath(application, native, sizeof native) ||
        stat(native, &st) != 0) {
        HostSetLastError(HOST_ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (!S_ISREG(st.st_mode)) {
        HostSetLastError(HOST_ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (currentDirectory &&
        (!HostNativePath(currentDirectory, native, sizeof native) || stat(native, &st) != 0 ||
         !S_ISDIR(st.st_mode))) {
        HostSetLastError(HOST_ERROR_DIRECTORY);
        return FALSE;
    }
    // A program that asks for administrator rights cannot be started by CreateProcess.
    if (ElevationRequired) {
        HostSetLastError(ERROR_ELEVATION_REQUIRED);
        return FALSE;
    }
    HostProcess started;
    started.folder = FolderOf(currentDirectory);
    started.suspended = (creationFlags & CREATE_SUSPENDED) != 0;
    Processes.push_back(started);
    size_t index = Processes.size() - 1;
    information->hProcess = NewHandle(index);
    information->hThread = NewHandle(index);
    information->dwProcessId = (DWORD)(uintptr_t)information->hProcess;
    information->dwThreadId = (DWORD)(uintptr_t)information->hThread;
    if (!started.suspended) RunProcess(Processes[index]);
    HostLog("process exit=" + std::to_string(ProcessExitCode));
    return TRUE;
}

DWORD ResumeThread(HANDLE thread) {
    auto it = ProcessOfHandle.find(thread);
    if (!ProcessHandles.count(thread) || it == ProcessOfHandle.end()) {
        HostSetLastError(HOST_ERROR_INVALID_HANDLE);
        return (DWORD)-1;
    }
    HostProcess &process = Processes[it->second];
    if (!process.suspended) return 0;
    RunProcess(process);
    return 1;
}

// What the shell does with a file: starts it through its type's command (a program as
// itself), with the consent prompt for a program that asks for administrator rights.
static BOOL WINAPI HostShellExecuteExW(SHELLEXECUTEINFOW *info) {
    if (!info || info->cbSize != sizeof *info || !info->lpFile) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string file = HostBytesOfWide(info->lpFile);
    std::string parameters = info->lpParameters ? HostBytesOfWide(info->lpParameters) : "";
    std::string folder = info->lpDirectory ? HostBytesOfWide(info->lpDirectory) : "";
    std::string verb = info->lpVerb ? HostBytesOfWide(info->lpVerb) : "";
    char mask[16];
    snprintf(mask, sizeof mask, "0x%lx", (unsigned long)info->fMask);
    HostLog("shell verb=" + HostQuote(info->lpVerb ? verb.c_str() : nullptr) + " file=" + HostQuote(file.c_str()) +
            " parameters=" + HostQuote(parameters.c_str()) + " folder=" + HostQuote(folder.c_str()) +
            " show=" + std::to_string(info->nShow) + " mask=" + mask);
    info->hProcess = nullptr;
    char native[4096];
    struct stat st;
    if (!HostNativePath(file.c_str(), native, sizeof native) || stat(native, &st) != 0 || !S_ISREG(st.st_mode)) {
        HostSetLastError(HOST_ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (ElevationRequired) {
        HostLog(std::string("shell consent=") + (ConsentRefused ? "refused" : "given"));
        if (ConsentRefused) {
            HostSetLastError(ERROR_CANCELLED);
            return FALSE;
        }
    }
    HostProcess started;
    started.folder = FolderOf(folder.c_str());
    Processes.push_back(started);
    size_t index = Processes.size() - 1;
    RunProcess(Processes[index]);
    HostLog("process exit=" + std::to_string(ProcessExitCode));
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS) info->hProcess = NewHandle(index);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    auto it = ProcessOfHandle.find(object);
    if (!ProcessHandles.count(object) || it == ProcessOfHandle.end()) {
        HostSetLastError(HOST_ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    EndProgram(it->second);
    return WAIT_OBJECT_0;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD code) {
    if (!ProcessHandles.count(process) || !ProcessOfHandle.count(process) || !code) {
        HostSetLastError(HOST_ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *code = Processes[ProcessOfHandle[process]].ended ? ProcessExitCode : 259;  // STILL_ACTIVE
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    HostAdvanceClock(milliseconds);
    EndDueChildren();
}

HANDLE CreateJobObjectA(LPSECURITY_ATTRIBUTES security, LPCSTR name) {
    if (HostCallFails("CreateJobObjectA")) {
        HostSetLastError(HOST_ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HANDLE job = (HANDLE)NextProcessHandle++;
    ProcessHandles.insert(job);
    JobHandles.insert(job);
    return job;
}

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) {
    auto it = ProcessOfHandle.find(process);
    if (!JobHandles.count(job) || !ProcessHandles.count(process) || it == ProcessOfHandle.end()) {
        HostSetLastError(HOST_ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Processes[it->second].job = job;
    HostLog("process job=yes");
    return TRUE;
}

BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS type, LPVOID information, DWORD size,
                               LPDWORD returned) {
    if (!JobHandles.count(job)) {
        HostSetLastError(HOST_ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (type != JobObjectBasicAccountingInformation || !information ||
        size < sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION)) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    EndDueChildren();
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION *info = (JOBOBJECT_BASIC_ACCOUNTING_INFORMATION *)information;
    memset(info, 0, sizeof *info);
    for (const HostProcess &process : Processes) {
        if (process.job != job) continue;
        info->TotalProcesses++;
        if (!process.ended) info->ActiveProcesses++;
    }
    if (returned) *returned = sizeof *info;
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    if (!ProcessHandles.erase(object)) {
        HostSetLastError(HOST_ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ProcessOfHandle.erase(object);
    JobHandles.erase(object);
    return TRUE;
}

int HostOpenProcessHandles() { return (int)ProcessHandles.size(); }

void ExitProcess(UINT code) {
    HostFinishProcesses();
    HostLog("exit code=" + std::to_string(code));
    fflush(stdout);
    fflush(stderr);
    exit((int)code);
}

// --- registry -------------------------------------------------------------------------------

void HostSetRegistryValue(const char *classesRootKey, const char *value) {
    if (!classesRootKey) return;
    if (value)
        Registry[Folded(classesRootKey)] = value;
    else
        Registry.erase(Folded(classesRootKey));
}

// The default value of a key under HKEY_CLASSES_ROOT. `size` is the buffer size on the way in
// and the size of the value with its NUL on the way out (also when the buffer is too small).
LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR value, PLONG size) {
    if (key != HKEY_CLASSES_ROOT) return HOST_ERROR_INVALID_HANDLE;
    auto it = Registry.find(Folded(subKey ? subKey : ""));
    if (it == Registry.end()) return HOST_ERROR_FILE_NOT_FOUND;
    LONG needed = (LONG)it->second.size() + 1;
    if (!value) {
        if (size) *size = needed;
        return ERROR_SUCCESS;
    }
    if (!size) return HOST_ERROR_INVALID_PARAMETER;
    if (*size < needed) {
        *size = needed;
        return HOST_ERROR_MORE_DATA;
    }
    memcpy(value, it->second.c_str(), (size_t)needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// --- reset ----------------------------------------------------------------------------------

void HostResetProcess() {
    LastError = 0;
    ModulePath.clear();
    HostSetCommandLine("");
    Environment.clear();
    WindowsDirectory = "C:\\WINDOWS";
    Version = 0x1DB10106;  // NT 6.1, build 7601
    ErrorMode = 0;
    Registry.clear();
    WinExecResult = 33;
    ProcessExitCode = 0;
    ProcessHandles.clear();
    JobHandles.clear();
    ProcessOfHandle.clear();
    Processes.clear();
    ElevationRequired = ConsentRefused = false;
    ChildLifetime = 0;
    PlantedLinkName.clear();
    PlantedLinkTarget.clear();
    HiddenEntries.clear();
    Shell32Loads = 0;
    for (HostItemList *list : LiveItemLists) delete list;
    LiveItemLists.clear();
    ShellAllocator.references = 0;
}
