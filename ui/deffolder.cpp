// The default unzip-to folder: the user's temporary folder from TMP or TEMP, or a TEMP folder
// under the Windows directory (made when missing). Also the check that refuses a folder whose
// double-byte characters hide a path separator byte.
#include "ui/deffolder.h"

#include "base/state.h"
#include "base/paths.h"
#include "image/catalogue.h"

const char UnsupportedCharactersText[] =
    "The selected folder contains unsupported\ncharacters, please choose a different folder.";

// Candidates are assembled here: a full path plus room for "\TEMP".
#define CANDIDATE_SIZE 264
#define WINDOWS_DIRECTORY_SIZE 250

BOOL FolderHasBadDbcs(LPCSTR text)
{
    if (!text || !*text) return FALSE;
    LPCSTR character = text;
    while (*character) {
        LPCSTR next = CharNextA(character);
        if (next == character) break;
        // A separator byte inside a double-byte character would split the path in the wrong
        // place; single-byte separators are ordinary.
        if (next - character > 1) {
            BYTE lead = (BYTE)character[0];
            BYTE trail = (BYTE)character[1];
            if (lead == '/' || lead == '\\' || trail == '/' || trail == '\\') return TRUE;
        }
        character = next;
    }
    return FALSE;
}

BOOL TryEnvFolder(LPCSTR name, LPSTR buffer)
{
    // A value of 261 characters or more does not fit: the call then reports the size needed.
    DWORD length = GetEnvironmentVariableA(name, buffer, PATH_BUFFER_SIZE);
    if (length < 1 || length > PATH_BUFFER_SIZE - 1) return FALSE;
    return !FolderHasBadDbcs(buffer);
}

BOOL EnsureTempFolder(LPSTR path)
{
    AddBackslash(path);
    lstrcatA(path, CatalogueText(MSG_TEMP));
    DWORD folder = 0;
    if (PathExists(path, &folder)) return folder != 0;  // a file named TEMP is no folder
    return MakeDir(path);
}

BOOL WindowsTempFolder(LPSTR buffer)
{
    UINT length = GetWindowsDirectoryA(buffer, WINDOWS_DIRECTORY_SIZE);
    if (length < 1 || length > WINDOWS_DIRECTORY_SIZE - 1) return FALSE;
    if (!EnsureTempFolder(buffer)) return FALSE;
    // Checked after the folder was made: a refused candidate may leave a new TEMP behind.
    return !FolderHasBadDbcs(buffer);
}

BOOL FindDefaultFolder(LPSTR targetFolder)
{
    char candidate[CANDIDATE_SIZE];
    if (!TryEnvFolder("TMP", candidate) && !TryEnvFolder("TEMP", candidate) &&
        !WindowsTempFolder(candidate))
        return FALSE;
    TrimTrailingBackslash(candidate);
    lstrcpyA(targetFolder, candidate);
    return TRUE;
}
