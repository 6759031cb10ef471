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
