// The default unzip-to folder (TMP, TEMP, or the Windows TEMP folder) and the check for
// double-byte characters that hide a path separator.
#pragma once
#include "platform/winapi.h"

BOOL FindDefaultFolder(LPSTR targetFolder);
BOOL FolderHasBadDbcs(LPCSTR text);
BOOL TryEnvFolder(LPCSTR name, LPSTR buffer);
BOOL WindowsTempFolder(LPSTR buffer);
BOOL EnsureTempFolder(LPSTR path);

extern const char UnsupportedCharactersText[];
