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

BOOL ExpandVariables(LPSTR path)
{
    char result[PATH_BUFFER_SIZE];
    char name[PATH_BUFFER_SIZE];
    int used = 0;
    LPCSTR p = path;
    while (*p) {
        LPCSTR end = p + 1;
        if (*p == '%') {
            while (*end && *end != '%') end++;
        }
        // Plain text, and a '%' with no partner, are taken as they are.
        if (*p != '%' || !*end) {
            if (used >= PATH_BUFFER_SIZE - 1) break;
            result[used++] = *p++;
            continue;
        }
        lstrcpynA(name, p + 1, (int)(end - p));
        DWORD room = (DWORD)(PATH_BUFFER_SIZE - used);
        DWORD length = name[0] ? GetEnvironmentVariableA(name, result + used, room) : 0;
        // Never a literal "%NAME%" folder: the run stops and says which variable it lacks.
        if (length == 0 || length >= room) {
            FormatWithName(FormatBuffer, FORMAT_BUFFER_SIZE, MissingVariableText, name);
            return FALSE;
        }
        used += (int)length;
        p = end + 1;
    }
    if (*p) {
        FormatWithName(FormatBuffer, FORMAT_BUFFER_SIZE, MissingVariableText, path);
        return FALSE;
    }
    result[used] = 0;
    lstrcpyA(path, result);
    return TRUE;
}

BOOL Utf8ToAnsiPath(const BYTE *text, DWORD size, LPSTR path)
{
    // The builder writes no empty path item, so an empty result is always a failure.
    WCHAR wide[PATH_BUFFER_SIZE];
    BOOL lost = FALSE;
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, (LPCSTR)text, (int)size, wide,
                                     PATH_BUFFER_SIZE - 1);
    int bytes = length ? WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, length, path,
                                             PATH_BUFFER_SIZE - 1, NULL, &lost)
                       : 0;
    path[bytes] = 0;
    return bytes && !lost;
}
