// Output paths and folders: the entry name joined to the unzip-to folder, the folders it
// needs, the overwrite question.
#pragma once
#include "base/paths.h"

BOOL JoinPath();
BOOL MakeFolders();
BOOL ConfirmOverwrite();
BOOL DriveIsValid(LPCSTR path);
// True when an entry name could lead outside the unzip-to folder once joined.
BOOL NameIsUnsafe(LPCSTR name);
