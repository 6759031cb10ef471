// Output paths and folders: an entry name joined to the unzip-to folder, the folder levels it
// needs, the overwrite question, and the small path operations other modules share.
// Both '\' and '/' separate components; paths made here use '\'.
#include <string.h>

#include "extract/paths.h"
#include "base/abort.h"
#include "base/face.h"
#include "base/state.h"
#include "extract/names.h"
#include "extract/plumbing.h"
#include "extract/run.h"
#include "extract/walker.h"
#include "extract/window.h"
#include "image/catalogue.h"

#define OVERWRITE_TEXT_SIZE 320

// A component made of dots and blanks only, with two dots or more, is taken as the parent
// folder: Windows drops trailing dots and blanks from names, so ". ." or "..." may end up
// meaning "..".
static BOOL IsParentComponent(LPCSTR start, LPCSTR end)
{
    int dots = 0;
    for (LPCSTR p = start; p < end; p++) {
        if (*p == '.')
            dots++;
        else if (*p != ' ')
            return FALSE;
    }
    return dots >= 2;
}

// Windows opens a device, in any folder, for a name whose base (before any extension, without
// trailing dots and blanks) is one of these, in any case; COM and LPT take a digit 1-9 or a
// superscript one, two or three.
static const char *const DeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
#define DEVICE_NAME_MAX 7

static WCHAR UpperAsciiW(WCHAR c)
{
    return (c >= 'a' && c <= 'z') ? (WCHAR)(c - 32) : c;
}

static BOOL IsPortDigit(WCHAR c)
{
    return (c >= '1' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
}

static BOOL SameAsciiNoCase(const WCHAR *chars, int count, LPCSTR name)
{
    for (int i = 0; i < count; i++) {
        if (!name[i] || UpperAsciiW(chars[i]) != (WCHAR)name[i]) return FALSE;
    }
    return name[count] == 0;
}

BOOL WideComponentIsDevice(const WCHAR *start, const WCHAR *end)
{
    // The base name: up to the first dot, then without trailing dots and blanks.
    const WCHAR *stop = start;
    while (stop < end && *stop != '.') stop++;
    while (stop > start && (stop[-1] == ' ' || stop[-1] == '.')) stop--;
    int count = (int)(stop - start);
    if (count < 3 || count > DEVICE_NAME_MAX) return FALSE;
    for (int i = 0; i < (int)(sizeof(DeviceNames) / sizeof(DeviceNames[0])); i++) {
        if (SameAsciiNoCase(start, count, DeviceNames[i])) return TRUE;
    }
    return count == 4 && IsPortDigit(start[3]) &&
           (SameAsciiNoCase(start, 3, "COM") || SameAsciiNoCase(start, 3, "LPT"));
}

BOOL ComponentIsDevice(LPCSTR start, LPCSTR end)
{
    // Windows decides on the characters the code page makes of the bytes (0xB9 is a
    // superscript one in 1252, a katakana letter in 932). Only the base, up to the first dot
    // and without trailing blanks and dots, can name a device; no device name takes more
    // bytes than this in any code page.
    LPCSTR stop = start;
    while (stop < end && *stop != '.') stop++;
    while (stop > start && (stop[-1] == ' ' || stop[-1] == '.')) stop--;
    int length = (int)(stop - start);
    WCHAR chars[3 * DEVICE_NAME_MAX];
    if (length == 0 || length > 3 * DEVICE_NAME_MAX) return FALSE;
    int count = MultiByteToWideChar(CP_ACP, 0, start, length, chars, 3 * DEVICE_NAME_MAX);
    return count > 0 && WideComponentIsDevice(chars, chars + count);
}

BOOL NameIsUnsafe(LPCSTR name)
{
    // An empty name would stand for the folder itself.
    if (!name || !*name) return TRUE;
    // A drive letter anywhere, or a stream name, is never a place inside the folder.
    for (LPCSTR p = name; *p; p++) {
        if (*p == ':') return TRUE;
    }
    // Without a folder the name is taken as it stands, so any leading separator roots it.
    // With one, a single leading separator is dropped by the join, and a second would root
    // the rest (or make it a UNC name).
    if (IsSeparator(name[0])) {
        if (!TargetFolder[0] || IsSeparator(name[1])) return TRUE;
    }
    LPCSTR start = name;
    for (LPCSTR p = name;; p = CharNextA(p)) {
        if (!*p || IsSeparator(*p)) {
            if (IsParentComponent(start, p) || ComponentIsDevice(start, p)) return TRUE;
            if (!*p) break;
            start = p + 1;
        }
    }
    return FALSE;
}

// Stops the run when a path cannot be used; nothing has been created for it yet.
[[noreturn]] static void RefusePath(int entry, LPCSTR path)
{
    LPCSTR format = CatalogueText(entry);
    wsprintfA(FormatBuffer, format, NameToFit(path, format, FORMAT_BUFFER_SIZE, 0));
    FatalError(FormatBuffer);
}

BOOL JoinPath()
{
    if (WidePathInUse) return JoinWidePath();
    if (TargetFolder[0]) {
        char work[PATH_WORK_SIZE];
        lstrcpyA(work, TargetFolder);
        AddBackslash(work);
        LPCSTR name = NameBuffer;
        if (IsSeparator(*name)) name++;
        lstrcatA(work, name);
        // The output path must fit NameBuffer; a longer one could not be created anyway.
        if (lstrlenA(work) > MAX_OUTPUT_PATH) RefusePath(MSG_CANNOT_CREATE, work);
        lstrcpyA(NameBuffer, work);
    }
    for (LPSTR p = NameBuffer; *p; p++) {
        if (*p == '/') *p = '\\';
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------
// Folders this run has found or made. Probing every level of every entry's path cost a
// round trip to the file system per level and entry; a folder remembered here (and every
// folder on the way to it) is taken as there. Should one have vanished meanwhile, the create
// that fails under it makes MakeFolders forget them all and walk the path again level by
// level, so the outcome is what a full walk would give. A folder entry's own folder is
// looked at every time, since nothing is created in it that could fail. Only used during a
// run.

#define REMEMBERED_FOLDERS 8
static char RememberedFolders[REMEMBERED_FOLDERS][PATH_WORK_SIZE];
static int NextRememberedFolder;
static char RememberedDrive;  // the drive letter found valid this run, or 0

void ForgetFolders()
{
    for (int i = 0; i < REMEMBERED_FOLDERS; i++) RememberedFolders[i][0] = 0;
    NextRememberedFolder = 0;
    RememberedDrive = 0;
}

BOOL FoldersRemembered()
{
    return RememberedDrive || RememberedFolders[0][0];
}

// True when path is a remembered folder or lies on the way to one.
static BOOL FolderIsRemembered(LPCSTR path)
{
    int length = lstrlenA(path);
    for (int i = 0; i < REMEMBERED_FOLDERS; i++) {
        LPCSTR folder = RememberedFolders[i];
        if (folder[0] && memcmp(folder, path, length) == 0 && (folder[length] == 0 || folder[length] == '\\'))
            return TRUE;
    }
    return FALSE;
}

static void RememberFolder(LPCSTR path)
{
    if (!path[0] || FolderIsRemembered(path)) return;
    lstrcpyA(RememberedFolders[NextRememberedFolder], path);
    NextRememberedFolder = (NextRememberedFolder + 1) % REMEMBERED_FOLDERS;
}

// The path MakeFolders works on, in work.
static void FolderWorkPath(LPSTR work)
{
    if (EndsInSeparator(NameBuffer)) {
        // A folder entry: its name has not been joined yet.
        lstrcpyA(work, TargetFolder);
        if (work[0] && !EndsInSeparator(work)) lstrcatA(work, "\\");
        lstrcatA(work, NameBuffer);
    } else {
        lstrcpyA(work, NameBuffer);
    }
}

// Tests and makes each folder level of work, skipping those remembered when remember is set.
// False when a create failed under a remembered folder (nothing is refused then); every other
// failure unwinds.
static BOOL MakeFolderLevels(LPSTR work, BOOL remember)
{
    BOOL trusted = FALSE;  // a level was taken from memory
    if (work[0] && work[1] == ':') {
        if (remember && work[0] == RememberedDrive) {
            trusted = TRUE;
        } else if (!DriveIsValid(work)) {
            work[1] = 0;
            RefusePath(MSG_INVALID_DRIVE, work);
        } else if (remember) {
            RememberedDrive = work[0];
        }
    }

    // Levels are found a character at a time (a double-byte character may end in 0x5C).
    LPSTR p = work;
    if (work[0] == '\\' && work[1] == '\\') {
        // Server and share of a UNC path are never tested or created.
        p = work + 2;
        while (*p && !IsSeparator(*p)) p = CharNextA(p);
        if (*p) {
            p++;
            while (*p && !IsSeparator(*p)) p = CharNextA(p);
        }
    }
    if (IsSeparator(*p)) p++;

    LPSTR end = FileNamePart(work);
    while (p < end) {
        if (IsSeparator(*p)) {
            // An empty level (two separators in a row) names nothing new.
            *p++ = '\\';
            continue;
        }
        while (*p && !IsSeparator(*p)) p = CharNextA(p);
        char separator = *p;
        *p = 0;
        BOOL bareDrive = lstrlenA(work) == 2 && work[1] == ':';
        // The deepest level of a folder entry is always looked at: no file create follows
        // that would find it vanished.
        BOOL folderEntryEnd = separator && p[1] == 0;
        if (remember && !bareDrive && !folderEntryEnd && FolderIsRemembered(work)) {
            trusted = TRUE;
        } else if (!bareDrive && !PathExists(work, NULL) && !MakeDir(work) &&
                   GetLastError() != ERROR_ALREADY_EXISTS) {
            // (A folder that exists but cannot be listed is there all the same.)
            if (trusted) return FALSE;
            RefusePath(MSG_CANNOT_CREATE_FOLDER, work);
        }
        if (!separator) break;
        *p++ = '\\';
    }
    if (remember && end > work) {
        // The deepest folder of the path, without its final separator.
        char kept = end[-1];
        end[-1] = 0;
        if (IsSeparator(kept)) RememberFolder(work);
        end[-1] = kept;
    }
    return TRUE;
}

BOOL MakeFolders()
{
    if (WidePathInUse) return MakeWideFolders();
    char work[PATH_WORK_SIZE];
    FolderWorkPath(work);
    if (!MakeFolderLevels(work, RunInProgress != 0)) {
        // A remembered folder has vanished: walk the whole path again, as if nothing were known.
        ForgetFolders();
        FolderWorkPath(work);
        MakeFolderLevels(work, TRUE);
    }
    return TRUE;
}

// A file found under another name than the one asked for, other than by case, was reached
// through an alias (a short 8.3 name such as LONGFI~1.TXT): writing would replace a file the
// archive does not name. Trailing dots and blanks are dropped by Windows and do not count.
// A name with a wildcard found some file by pattern, not by alias; no file can be made
// under it, so the question and the failing create follow as for any existing file.
BOOL PathReachedThroughAlias(LPCSTR path)
{
    for (LPCSTR p = path; *p; p++) {
        if (*p == '*' || *p == '?') return FALSE;
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return FALSE;
    FindClose(search);
    char asked[MAX_PATH];
    lstrcpynA(asked, FileNamePart(path), MAX_PATH);
    int length = lstrlenA(asked);
    while (length > 0 && (asked[length - 1] == '.' || asked[length - 1] == ' ')) asked[--length] = 0;
    return lstrcmpiA(asked, found.cFileName) != 0;
}

BOOL ConfirmOverwrite()
{
    if (!EntryPathExists()) return TRUE;
    if (EntryReachedThroughAlias()) RefuseUnsafeName();
    if (OverwriteFiles) return TRUE;
    // Nobody is there to ask: the packager's answer was "overwrite" (OverwriteFiles) or "skip".
    if (SilentMode) return FALSE;

    // The question may stay open a while: the meter shows how far the run has come.
    if (MeterVisible) ShowProgress();

    char text[OVERWRITE_TEXT_SIZE];
    lstrcpyA(CurrentName, NameBuffer);
    LPCSTR format = CatalogueText(MSG_OVERWRITE_QUESTION);
    wsprintfA(text, format, NameToFit(CurrentName, format, OVERWRITE_TEXT_SIZE, 0));
    int answer = ShowBox(MainWindow, text, CP_ACP, MB_YESNOCANCEL);
    if (answer == IDCANCEL) UserCancelled(UNWIND_CANCELLED);
    return answer == IDYES;
}

BOOL DriveIsValid(LPCSTR path)
{
    char root[4];
    root[0] = path[0];
    root[1] = ':';
    root[2] = '\\';
    root[3] = 0;
    return GetDriveTypeA(root) > DRIVE_NO_ROOT_DIR;
}

