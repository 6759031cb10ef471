// Output paths and folders: the entry name joined to the unzip-to folder, the folders it
// needs, the overwrite question.
#pragma once
#include "base/paths.h"

BOOL JoinPath();
BOOL MakeFolders();
// The folders MakeFolders remembers within a run: forgotten at the start of each run, and
// whenever a create fails under one of them.
void ForgetFolders();
BOOL FoldersRemembered();
BOOL ConfirmOverwrite();
BOOL DriveIsValid(LPCSTR path);
// True when an entry name could lead outside the unzip-to folder once joined.
BOOL NameIsUnsafe(LPCSTR name);
