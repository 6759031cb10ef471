// The default unzip-to folder (TMP, TEMP, or the Windows TEMP folder) and the check for
// double-byte characters that hide a path separator.
#pragma once
#include "platform/winapi.h"

BOOL FindDefaultFolder(LPSTR targetFolder);
BOOL FolderHasBadDbcs(LPCSTR text);
BOOL TryEnvFolder(LPCSTR name, LPSTR buffer);
BOOL WindowsTempFolder(LPSTR buffer);
BOOL EnsureTempFolder(LPSTR path);

// Replaces every %NAME% of path (PATH_BUFFER_SIZE units) with the value of that environment
// variable. A variable that is not set, or a result that does not fit, fails with its message
// in FormatBuffer and path unchanged.
BOOL ExpandVariables(LPWSTR path);

extern const char UnsupportedCharactersText[];
