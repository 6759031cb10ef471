// Entry names written as UTF-8 (bit 11, or the Unicode Path extra field) or in the OEM code
// page with bytes above 0x7F: the UTF-16 form, its safety check, the choice between the A
// calls and the wide-character calls, the legible form shown in messages, and the wide
// path's folders, existence test and file creation.
#include "extract/names.h"
#include "base/abort.h"
#include "base/paths.h"
#include "base/state.h"
#include "codec/crc32.h"
#include "extract/paths.h"
#include "extract/walker.h"
#include "image/catalogue.h"

DWORD NameIsDecoded;
DWORD WidePathInUse;
WCHAR WidePath[WIDE_PATH_SIZE];

static WCHAR WideName[MAX_PATH + 1];  // the entry name in UTF-16
static DWORD NameIsInvalid;           // marked UTF-8 but not valid UTF-8
static int WidePathLength;
static char FieldName[UTF8_NAME_SIZE];  // the Unicode Path field's name, when there is one
static DWORD FieldNameFound;
static DWORD FieldNameTooLong;

static const WCHAR WideBackslash[] = {'\\', 0};

static BOOL IsWideSeparator(WCHAR c)
{
    return c == '\\' || c == '/';
}

static DWORD ReadU32(const BYTE *p)
{
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

void ForgetUnicodePathField()
{
    FieldNameFound = 0;
    FieldNameTooLong = 0;
}

// The CRC-32 of the name bytes as the header holds them; the run's CRC register is left as
// it was.
static DWORD HeaderNameCrc()
{
    DWORD saved = CrcRegister;
    CrcRegister = 0xFFFFFFFF;
    UpdateCrc((const BYTE *)NameBuffer, EntryHeader.NameLength);
    DWORD crc = CrcRegister ^ 0xFFFFFFFF;
    CrcRegister = saved;
    return crc;
}

void FindUnicodePathField(const BYTE *extra, UINT length)
{
    UINT at = 0;
    WORD id;
    const BYTE *data;
    UINT size;
    // A field that overruns the extra field ends the search.
    while (NextExtraItem(extra, length, &at, &id, &data, &size)) {
        // The field names the file only while the header's name is the one it was made
        // for: a tool that renamed the entry without knowing the field leaves a stale CRC.
        if (id != UNICODE_PATH_FIELD || size < 5 || data[0] != UNICODE_PATH_VERSION) continue;
        if (ReadU32(data + 1) != HeaderNameCrc()) continue;
        UINT nameLength = size - 5;
        FieldNameFound = 1;
        FieldNameTooLong = nameLength > UTF8_NAME_SIZE - 1;
        if (FieldNameTooLong) return;
        for (UINT i = 0; i < nameLength; i++) FieldName[i] = (char)data[5 + i];
        FieldName[nameLength] = 0;
        return;
    }
}

// Well-formed UTF-8 only: no overlong form (so no disguised '/', '\', '.' or NUL), no
// surrogate halves, nothing above U+10FFFF, no sequence cut short.
static BOOL IsStrictUtf8(LPCSTR text)
{
    const BYTE *p = (const BYTE *)text;
    while (*p) {
        BYTE lead = *p++;
        if (lead < 0x80) continue;
        int more;
        BYTE low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return FALSE;
        }
        if (*p < low || *p > high) return FALSE;
        p++;
        while (--more) {
            if (*p < 0x80 || *p > 0xBF) return FALSE;
            p++;
        }
    }
    return TRUE;
}

// The legible ANSI form of a wide text, cut at a character boundary to fit MAX_OUTPUT_PATH
// bytes: characters the code page lacks become '?', never look-alikes. A final separator
// is kept, since it is what marks a folder entry.
static void ShowWideAsAnsi(const WCHAR *wide, LPSTR out)
{
    char work[2 * WIDE_PATH_SIZE + 1];
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, work,
                                     sizeof(work), "?", NULL);
    // A UTF-8 ANSI page takes neither the flag nor a default character, and holds everything.
    if (length <= 0)
        length = WideCharToMultiByte(CP_ACP, 0, wide, -1, work, sizeof(work), NULL, NULL);
    if (length <= 0) work[0] = 0;
    int last = 0;
    while (wide[last]) last++;
    BOOL folder = last > 0 && IsWideSeparator(wide[last - 1]);
    lstrcpyA(out, NameToFit(work, "%s", MAX_OUTPUT_PATH + 1 - (folder ? 1 : 0), 0));
    if (folder && !EndsInSeparator(out)) lstrcatA(out, "\\");
}

// The exact ANSI form of a wide text, when the code page holds every character of it and the
// result fits `size` bytes; a round trip makes sure no character was exchanged for another.
static BOOL ExactAnsiForm(const WCHAR *wide, LPSTR out, int size)
{
    BOOL usedDefault = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, out, size, NULL,
                                     &usedDefault);
    if (length <= 0 || usedDefault) return FALSE;
    WCHAR back[MAX_PATH + 1];
    int units = MultiByteToWideChar(CP_ACP, 0, out, -1, back, MAX_PATH + 1);
    if (units <= 0) return FALSE;
    for (int i = 0; i < units; i++) {
        if (back[i] != wide[i]) return FALSE;
    }
    return TRUE;
}

static void AppendWide(const WCHAR *text)
{
    while (*text && WidePathLength < WIDE_PATH_SIZE - 1) WidePath[WidePathLength++] = *text++;
    WidePath[WidePathLength] = 0;
}

// The output path in UTF-16, joined as JoinPath and MakeFolders join ANSI names: a file
// entry loses one leading separator, a folder entry none; '/' becomes '\'.
static void BuildWidePath(BOOL folderEntry)
{
    WCHAR folder[MAX_PATH + 1];
    WidePathLength = 0;
    WidePath[0] = 0;
    const WCHAR *name = WideName;
    if (TargetFolder[0]) {
        if (MultiByteToWideChar(CP_ACP, 0, TargetFolder, -1, folder, MAX_PATH + 1) <= 0)
            folder[0] = 0;
        // (TargetFolder is only a legible stand-in for a folder the code page cannot hold.)
        AppendWide(FolderIsWide ? TargetFolderWide : folder);
        if (WidePathLength && !IsWideSeparator(WidePath[WidePathLength - 1])) AppendWide(WideBackslash);
        if (!folderEntry && IsWideSeparator(*name)) name++;
    }
    AppendWide(name);
    for (int i = 0; i < WidePathLength; i++) {
        if (WidePath[i] == '/') WidePath[i] = '\\';
    }
}

// A name that is not UTF-8 after all is shown with its ASCII characters only.
static void ShowInvalidName(LPCSTR utf8)
{
    int i = 0;
    for (; utf8[i] && i < MAX_OUTPUT_PATH; i++)
        NameBuffer[i] = (BYTE)utf8[i] < 0x80 ? utf8[i] : '?';
    NameBuffer[i] = 0;
}

static BOOL HasHighBytes(LPCSTR text)
{
    for (; *text; text++) {
        if ((BYTE)*text >= 0x80) return TRUE;
    }
    return FALSE;
}

void TakeEntryName()
{
    NameIsDecoded = 0;
    NameIsInvalid = 0;
    WidePathInUse = 0;
    LPCSTR utf8 = NULL;
    if (FieldNameFound) {
        if (FieldNameTooLong) FatalError(CatalogueText(MSG_NAME_TOO_LONG));
        utf8 = FieldName;
    } else if (EntryHeader.Flags & ZIP_FLAG_UTF8) {
        utf8 = NameBuffer;
    } else if (!FolderIsWide && !HasHighBytes(NameBuffer)) {
        return;
    }
    NameIsDecoded = 1;
    if (utf8) {
        if (!IsStrictUtf8(utf8)) {
            NameIsInvalid = 1;
            ShowInvalidName(utf8);
            return;
        }
        if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, WideName, MAX_PATH + 1) <= 0)
            FatalError(CatalogueText(MSG_NAME_TOO_LONG));  // more than Windows can hold
    } else {
        // Where the OEM and ANSI pages are one (the double-byte pages) this comes back to the
        // same bytes below; elsewhere "Größe" written by a Windows archiver is Größe again.
        if (MultiByteToWideChar(CP_OEMCP, 0, NameBuffer, -1, WideName, MAX_PATH + 1) <= 0)
            FatalError(CatalogueText(MSG_NAME_TOO_LONG));
    }

    int last = 0;
    while (WideName[last]) last++;
    BOOL folderEntry = last > 0 && IsWideSeparator(WideName[last - 1]);
    BuildWidePath(folderEntry);
    // The A calls serve whenever the code page holds the folder and the name and the joined
    // path fits.
    if (!FolderIsWide && WidePathLength <= MAX_OUTPUT_PATH && ExactAnsiForm(WideName, NameBuffer, MAX_OUTPUT_PATH + 1) &&
        lstrlenA(TargetFolder) + 1 + lstrlenA(NameBuffer) <= MAX_OUTPUT_PATH)
        return;
    WidePathInUse = 1;
    ShowWideAsAnsi(WideName, NameBuffer);
}

void TakeWideFolder()
{
    FolderIsWide = !ExactAnsiForm(TargetFolderWide, TargetFolder, PATH_BUFFER_SIZE);
    if (FolderIsWide) ShowWideAsAnsi(TargetFolderWide, TargetFolder);
}

BOOL EntryNameIsUnsafe()
{
    if (!NameIsDecoded) return NameIsUnsafe(NameBuffer);
    if (NameIsInvalid) return TRUE;
    // The rules look at separators, dots, blanks and colons, all of them ASCII: every other
    // character stands in as a plain letter, except the superscript digits that Windows
    // reads as digits in device names (COM1 and COM¹ are the same port).
    char plain[MAX_PATH + 1];
    int i = 0;
    for (; WideName[i]; i++) {
        WCHAR c = WideName[i];
        if (c < 0x80) plain[i] = (char)c;
        else if (c == 0xB9) plain[i] = '1';
        else if (c == 0xB2) plain[i] = '2';
        else if (c == 0xB3) plain[i] = '3';
        else plain[i] = 'x';
    }
    plain[i] = 0;
    return NameIsUnsafe(plain);
}

[[noreturn]] static void RefuseWidePath(int entry, const WCHAR *path)
{
    char shown[MAX_OUTPUT_PATH + 1];
    ShowWideAsAnsi(path, shown);
    LPCSTR format = CatalogueText(entry);
    wsprintfA(FormatBuffer, format, NameToFit(shown, format, FORMAT_BUFFER_SIZE, 0));
    FatalError(FormatBuffer);
}

BOOL JoinWidePath()
{
    // Refused only where Windows itself could not hold the path.
    if (WidePathLength > MAX_OUTPUT_PATH) RefuseWidePath(MSG_CANNOT_CREATE, WidePath);
    ShowWideAsAnsi(WidePath, NameBuffer);
    return TRUE;
}

static BOOL WidePathExists(LPCWSTR path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search == INVALID_HANDLE_VALUE) return FALSE;
    FindClose(search);
    return TRUE;
}

BOOL MakeWideFolders()
{
    WCHAR work[WIDE_PATH_SIZE];
    if (WidePathLength > MAX_OUTPUT_PATH) RefuseWidePath(MSG_CANNOT_CREATE_FOLDER, WidePath);
    for (int i = 0; i <= WidePathLength; i++) work[i] = WidePath[i];

    if (work[0] && work[1] == ':') {
        char drive[2] = {(char)(work[0] < 0x80 ? work[0] : '?'), 0};
        if (!DriveIsValid(drive)) {
            work[1] = 0;
            RefuseWidePath(MSG_INVALID_DRIVE, work);
        }
    }

    WCHAR *p = work;
    if (work[0] == '\\' && work[1] == '\\') {
        // Server and share of a UNC path are never tested or created.
        p = work + 2;
        while (*p && !IsWideSeparator(*p)) p++;
        if (*p) {
            p++;
            while (*p && !IsWideSeparator(*p)) p++;
        }
    }
    if (IsWideSeparator(*p)) p++;

    // Levels up to the last separator; for a folder entry that is the whole path.
    WCHAR *end = work;
    for (WCHAR *q = work + 1; *q; q++) {
        if (IsWideSeparator(*q)) end = q + 1;
    }
    while (p < end) {
        if (IsWideSeparator(*p)) {
            // An empty level (two separators in a row) names nothing new.
            *p++ = '\\';
            continue;
        }
        while (*p && !IsWideSeparator(*p)) p++;
        *p = 0;
        BOOL bareDrive = work[1] == ':' && work[2] == 0;
        if (!bareDrive && !WidePathExists(work) && !CreateDirectoryW(work, NULL))
            RefuseWidePath(MSG_CANNOT_CREATE_FOLDER, work);
        *p++ = '\\';
    }
    return TRUE;
}

BOOL EntryPathExists()
{
    if (WidePathInUse) return WidePathExists(WidePath);
    return PathExists(NameBuffer, NULL);
}

BOOL EntryReachedThroughAlias()
{
    if (!WidePathInUse) return PathReachedThroughAlias(NameBuffer);
    // (A wildcard matched by pattern: see PathReachedThroughAlias.)
    for (const WCHAR *p = WidePath; *p; p++) {
        if (*p == '*' || *p == '?') return FALSE;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(WidePath, &found);
    if (search == INVALID_HANDLE_VALUE) return FALSE;
    FindClose(search);
    const WCHAR *last = WidePath + WidePathLength;
    while (last > WidePath && !IsWideSeparator(last[-1])) last--;
    int length = WidePathLength - (int)(last - WidePath);
    while (length > 0 && (last[length - 1] == '.' || last[length - 1] == ' ')) length--;
    WCHAR asked[MAX_PATH + 1];
    if (length > MAX_PATH) length = MAX_PATH;
    for (int i = 0; i < length; i++) asked[i] = last[i];
    asked[length] = 0;
    return lstrcmpiW(asked, found.cFileName) != 0;
}

HFILE CreateEntryFile(LPCSTR ansiPath)
{
    return WidePathInUse ? CreateWideFile(WidePath) : _lcreat(ansiPath, 0);
}

void SetEntryAttributes(DWORD attributes)
{
    if (WidePathInUse) SetFileAttributesW(WidePath, attributes);
    else SetFileAttributesA(NameBuffer, attributes);
}
