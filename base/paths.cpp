// Small path operations that every floor shares: separators, the file name part, a trailing
// backslash, a name cut to fit a message, the long form of a name, whether a path exists.
// Both '\' and '/' separate components; paths made here use '\'.
#include "base/paths.h"

#include <string.h>

static char FittedName[PATH_WORK_SIZE];

BOOL IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

BOOL EndsInSeparator(LPCSTR path)
{
    int length = lstrlenA(path);
    return length > 0 && IsSeparator(path[length - 1]);
}

LPCSTR NameToFit(LPCSTR name, LPCSTR format, int size, int extra)
{
    // The format's "%s" (2 characters) gives way to the name.
    int room = size - 1 - extra - (lstrlenA(format) - 2);
    if (room < 0) room = 0;
    if (room > PATH_WORK_SIZE - 1) room = PATH_WORK_SIZE - 1;
    // Cut at a character boundary, so that no lone lead byte of a double-byte character
    // ends the name.
    LPCSTR end = name;
    while (*end) {
        LPCSTR next = CharNextA(end);
        if (next == end || next - name > room) break;
        end = next;
    }
    int kept = (int)(end - name);
    memcpy(FittedName, name, kept);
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
    int length = lstrlenA(path);
    if (length <= 2 || path[length - 1] != '\\') return;
    char before = path[length - 2];
    if (before == '\\' || before == ':') return;
    path[length - 1] = 0;
}

LPSTR FileNamePart(LPCSTR path)
{
    // The first character is not looked at: "\name" is a name of its own.
    for (int i = lstrlenA(path) - 1; i >= 1; i--) {
        if (IsSeparator(path[i])) return (LPSTR)path + i + 1;
    }
    return (LPSTR)path;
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
