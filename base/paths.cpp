// Small path operations that every floor shares: separators, the file name part, a trailing
// backslash, a name cut to fit a message, the long form of a name, whether a path exists.
// Both '\' and '/' separate components; paths made here use '\'.
#include "base/paths.h"
#include "base/state.h"

#include <string.h>

static char FittedName[PATH_WORK_SIZE];

BOOL IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Paths are walked a character at a time: the trail byte of a double-byte character may be
// 0x5C, the byte of '\', and is no separator.
BOOL EndsInSeparator(LPCSTR path)
{
    LPCSTR last = NULL;
    for (LPCSTR p = path; *p; p = CharNextA(p)) last = p;
    return last && IsSeparator(*last);
}

// The characters that turn the direction of the text around them (marks, embeddings,
// overrides, isolates): a name holding them could show as another name in a message.
static BOOL IsBidiControl(WCHAR c)
{
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The character of the code page that starts at p (length bytes) is a bidirectional control.
static BOOL ShowsAsBidiControl(LPCSTR p, int length)
{
    if ((BYTE)*p < 0x80) return FALSE;
    WCHAR wide[2];
    return MultiByteToWideChar(CP_ACP, 0, p, length, wide, 2) == 1 && IsBidiControl(wide[0]);
}

// The next character of a name; under a UTF-8 code page a whole sequence, which CharNextA
// steps through a byte at a time.
static LPCSTR NextShownCharacter(LPCSTR p, BOOL utf8)
{
    LPCSTR next = CharNextA(p);
    if (utf8 && (BYTE)*p >= 0xC0) {
        while (next - p < 4 && ((BYTE)*next & 0xC0) == 0x80) next++;
    }
    return next;
}

// Shell32 and its folder browser load the libraries they are made of (COM, the common
// controls' tree view) by name, some as Shell32 loads and some only when the browser opens:
// a search that a DLL planted in the program's folder could win. Loaded first from the
// system folder by full path, they are found already loaded by name. They stay loaded for
// the life of the process, as they would once the browser had opened. This happens when the
// shell is first needed (Browse, a start through the shell): most runs never pay for them.
static const char *const ShellLibraries[] = {"ole32.dll", "oleaut32.dll", "comctl32.dll", "shlwapi.dll"};

void LoadShell()
{
    for (int i = 0; i < (int)(sizeof(ShellLibraries) / sizeof(ShellLibraries[0])); i++)
        LoadSystemLibrary(ShellLibraries[i]);
    Shell32Module = LoadSystemLibrary("Shell32.dll");
    if (!Shell32Module) return;
    ShBrowseForFolder =
        (SHBrowseForFolderProc)(void (*)(void))GetProcAddress(Shell32Module, "SHBrowseForFolder");
    ShGetMalloc = (SHGetMallocProc)(void (*)(void))GetProcAddress(Shell32Module, "SHGetMalloc");
    ShGetPathFromIDList = (SHGetPathFromIDListProc)(void (*)(void))GetProcAddress(
        Shell32Module, "SHGetPathFromIDList");
}

LPCSTR NameToFit(LPCSTR name, LPCSTR format, int size, int extra)
{
    // The format's "%s" (2 characters) gives way to the name.
    int room = size - 1 - extra - (lstrlenA(format) - 2);
    if (room < 0) room = 0;
    if (room > PATH_WORK_SIZE - 1) room = PATH_WORK_SIZE - 1;
    // Cut at a character boundary, so that no lone lead byte of a double-byte character
    // ends the name. A bidirectional control is shown as '?', as any character the code page
    // lacks is.
    BOOL utf8 = GetACP() == CP_UTF8;
    int kept = 0;
    LPCSTR p = name;
    while (*p) {
        LPCSTR next = NextShownCharacter(p, utf8);
        if (next == p) break;
        int length = (int)(next - p);
        BOOL hidden = ShowsAsBidiControl(p, length);
        int shown = hidden ? 1 : length;
        if (kept + shown > room) break;
        if (hidden)
            FittedName[kept] = '?';
        else
            memcpy(FittedName + kept, p, length);
        kept += shown;
        p = next;
    }
    FittedName[kept] = 0;
    return FittedName;
}

BOOL PathExists(LPCSTR path, DWORD *folderFlag)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return FALSE;
    FindClose(search);
    if (folderFlag && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        *folderFlag = FILE_ATTRIBUTE_DIRECTORY;
    return TRUE;
}

HMODULE LoadSystemLibrary(LPCSTR name)
{
    char path[PATH_WORK_SIZE];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (!length || length >= MAX_PATH) return NULL;
    AddBackslash(path);
    lstrcatA(path, name);
    // The libraries it needs in turn are looked for in its own folder first, not in ours.
    return LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

BOOL MakeDir(LPCSTR path)
{
    return CreateDirectoryA(path, NULL) != 0;
}

void AddBackslash(LPSTR path)
{
    if (EndsInSeparator(path)) return;
    lstrcatA(path, "\\");
}

void TrimTrailingBackslash(LPSTR path)
{
    // The last two characters, whole (the byte before a final '\\' may end a double-byte one).
    LPSTR before = NULL, last = NULL;
    for (LPSTR p = path; *p; p = CharNextA(p)) {
        before = last;
        last = p;
    }
    if (lstrlenA(path) <= 2 || *last != '\\') return;
    if (!before || *before == '\\' || *before == ':') return;
    *last = 0;
}

LPSTR FileNamePart(LPCSTR path)
{
    // The first character is not looked at: "\name" is a name of its own.
    LPCSTR part = path;
    if (!*path) return (LPSTR)path;
    for (LPCSTR p = CharNextA(path); *p; p = CharNextA(p)) {
        if (IsSeparator(*p)) part = p + 1;
    }
    return (LPSTR)part;
}

void LongName(LPSTR path)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FindClose(search);
    LPSTR name = FileNamePart(path);
    // The long form must still fit the path's 261 bytes; otherwise the path stays as it is.
    if ((name - path) + lstrlenA(found.cFileName) > MAX_OUTPUT_PATH) return;
    lstrcpyA(name, found.cFileName);
}

HFILE OpenOwnFile(LPCSTR suffix, BOOL denyWrite)
{
    if (!ExePathIsWide) {
        char path[PATH_WORK_SIZE];
        if (lstrlenA(ExePath) + lstrlenA(suffix) >= PATH_WORK_SIZE) return HFILE_ERROR;
        lstrcpyA(path, ExePath);
        lstrcatA(path, suffix);
        return _lopen(path, OF_READ | (denyWrite ? OF_SHARE_DENY_WRITE : OF_SHARE_DENY_NONE));
    }
    // What _lopen does, on the wide name.
    WCHAR path[PATH_WORK_SIZE];
    int length = 0;
    while (ExePathWide[length]) {
        path[length] = ExePathWide[length];
        length++;
    }
    while (*suffix && length < PATH_WORK_SIZE - 1) path[length++] = (WCHAR)*suffix++;
    path[length] = 0;
    HANDLE file = CreateFileW(path, GENERIC_READ,
                              denyWrite ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    return file == INVALID_HANDLE_VALUE ? HFILE_ERROR : (HFILE)(INT_PTR)file;
}

HFILE CreateWideFile(LPCWSTR path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    return file == INVALID_HANDLE_VALUE ? HFILE_ERROR : (HFILE)(INT_PTR)file;
}
