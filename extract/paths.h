// Output paths and folders, and the small path operations other modules share.
#pragma once
#include "platform/winapi.h"

#define PATH_WORK_SIZE 520

BOOL JoinPath();
BOOL MakeFolders();
BOOL ConfirmOverwrite();
BOOL DriveIsValid(LPCSTR path);
BOOL PathExists(LPCSTR path, DWORD *folderFlag);
BOOL MakeDir(LPCSTR path);
void AddBackslash(LPSTR path);
void TrimTrailingBackslash(LPSTR path);
LPSTR FileNamePart(LPCSTR path);
void LongName(LPSTR path);
// True when an entry name could lead outside the unzip-to folder once joined.
BOOL NameIsUnsafe(LPCSTR name);
// The name, cut where needed so that format (one %s) formatted with it fits size bytes, extra
// being the most that the format's other placeholders can add. Points to a buffer of its own
// that the next call reuses.
LPCSTR NameToFit(LPCSTR name, LPCSTR format, int size, int extra);
