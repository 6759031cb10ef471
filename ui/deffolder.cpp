// The default unzip-to folder: the user's temporary folder from TMP or TEMP, or a TEMP folder
// under the Windows directory (made when missing). Also the check that refuses a folder whose
// double-byte characters hide a path separator byte.
#include "ui/deffolder.h"

#include "base/state.h"
#include "base/paths.h"
#include "base/abort.h"
#include "image/catalogue.h"
#include "ui/maindlg.h"

const char UnsupportedCharactersText[] =
    "The selected folder contains unsupported\ncharacters, please choose a different folder.";

static const char MissingVariableText[] =
    "The unzip folder names %%%s%%, a variable that is not set on this computer (or whose "
    "value is too long).";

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

// Says which variable (or which path) could not be had, in FormatBuffer; always false.
static BOOL RefuseVariable(LPCWSTR name)
{
    char shown[2 * PATH_BUFFER_SIZE];
    if (!WideCharToMultiByte(CP_ACP, 0, name, -1, shown, sizeof shown, NULL, NULL)) shown[0] = 0;
    FormatWithName(FormatBuffer, FORMAT_BUFFER_SIZE, MissingVariableText, shown);
    return FALSE;
}

BOOL ExpandVariables(LPWSTR path)
{
    WCHAR result[PATH_BUFFER_SIZE];
    WCHAR name[PATH_BUFFER_SIZE];
    int used = 0;
    LPCWSTR p = path;
    while (*p) {
        LPCWSTR end = p + 1;
        if (*p == '%') {
            while (*end && *end != '%') end++;
        }
        // Plain text, and a '%' with no partner, are taken as they are.
        if (*p != '%' || !*end) {
            if (used >= PATH_BUFFER_SIZE - 1) break;
            result[used++] = *p++;
            continue;
        }
        lstrcpynW(name, p + 1, (int)(end - p));
        DWORD room = (DWORD)(PATH_BUFFER_SIZE - used);
        DWORD length = name[0] ? GetEnvironmentVariableW(name, result + used, room) : 0;
        // Never a literal "%NAME%" folder: the run stops and says which variable it lacks.
        if (length == 0 || length >= room) return RefuseVariable(name);
        used += (int)length;
        p = end + 1;
    }
    if (*p) return RefuseVariable(path);
    result[used] = 0;
    lstrcpyW(path, result);
    return TRUE;
}
