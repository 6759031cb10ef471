// Small path operations that every floor shares. Both '\' and '/' separate components;
// paths made here use '\'.
#pragma once
#include "platform/winapi.h"

#define PATH_WORK_SIZE 520
#define MAX_OUTPUT_PATH 260

BOOL IsSeparator(char c);
BOOL EndsInSeparator(LPCSTR path);
BOOL PathExists(LPCSTR path, DWORD *folderFlag);
BOOL MakeDir(LPCSTR path);
void AddBackslash(LPSTR path);
void TrimTrailingBackslash(LPSTR path);
LPSTR FileNamePart(LPCSTR path);
// Replaces the file name part of path with its long form when the file exists and the result
// still fits 261 bytes.
void LongName(LPSTR path);
// The name, cut where needed so that format (one %s) formatted with it fits size bytes, extra
// being the most that the format's other placeholders can add. Points to a buffer of its own
// that the next call reuses.
// Loads a library of the system folder by its full path: by name alone the search could start
// in the program's own folder (a download folder), where anybody may have left a DLL of that
// name. Null when the library or the system folder cannot be had.
HMODULE LoadSystemLibrary(LPCSTR name);
// Loads Shell32 and the libraries it and the folder browser load by name, all from the system
// folder, and takes the folder browser's entry points (Shell32Module stays null when it
// cannot be had). Called where the shell is first needed; the caller checks Shell32Module.
void LoadShell();
LPCSTR NameToFit(LPCSTR name, LPCSTR format, int size, int extra);
// Opens the program's own file (suffix "") or one of its streams (":Zone.Identifier") for
// reading, by ExePath, or by ExePathWide when the code page cannot hold the name. denyWrite:
// nobody may write to it while it is open. HFILE_ERROR when it cannot be opened.
HFILE OpenOwnFile(LPCSTR suffix, BOOL denyWrite);
// What _lcreat does, on a wide name: read and write, shared, created or truncated. The handle
// serves the _l* calls; HFILE_ERROR on failure.
HFILE CreateWideFile(LPCWSTR path);
