// The Mark-of-the-Web passed on. A program downloaded from the Internet carries the zone it
// came from in its Zone.Identifier stream; the files unzipped from it get the same stream, so
// that the shell and the programs that open them warn about them as they would about the
// download itself. The stream is a few lines of text; one longer than the buffer is cut after
// its last whole line, which keeps the [ZoneTransfer] section and its ZoneId at the top.
#include "extract/zone.h"
#include "base/paths.h"
#include "base/state.h"
#include "extract/names.h"

#define ZONE_STREAM ":Zone.Identifier"
#define ZONE_MARK_SIZE 4096

static char ZoneMark[ZONE_MARK_SIZE];
static UINT ZoneMarkLength;  // 0: nothing to pass on

// path + ZONE_STREAM into stream; false when it would not fit.
static BOOL StreamPath(LPSTR stream, LPCSTR path)
{
    if (lstrlenA(path) + lstrlenA(ZONE_STREAM) >= PATH_WORK_SIZE) return FALSE;
    lstrcpyA(stream, path);
    lstrcatA(stream, ZONE_STREAM);
    return TRUE;
}

void ReadZoneMark()
{
    ZoneMarkLength = 0;
    HFILE file = OpenOwnFile(ZONE_STREAM, FALSE);
    if (file == HFILE_ERROR) return;
    UINT length = _lread(file, ZoneMark, ZONE_MARK_SIZE);
    _lclose(file);
    if (length == (UINT)HFILE_ERROR) return;
    if (length == ZONE_MARK_SIZE) {
        while (length > 0 && ZoneMark[length - 1] != '\n') length--;
    }
    ZoneMarkLength = length;
}

// The stream of the file on the wide path: path + ZONE_STREAM, created as _lcreat would.
static HFILE CreateWideStream()
{
    static const char suffix[] = ZONE_STREAM;
    WCHAR stream[WIDE_PATH_SIZE + sizeof(suffix)];
    int length = 0;
    while (WidePath[length]) {
        stream[length] = WidePath[length];
        length++;
    }
    for (int i = 0; suffix[i]; i++) stream[length++] = (WCHAR)suffix[i];
    stream[length] = 0;
    return CreateWideFile(stream);
}

void PassOnZoneMark(LPCSTR path)
{
    char stream[PATH_WORK_SIZE];
    if (!ZoneMarkLength) return;
    HFILE file;
    if (WidePathInUse) {
        // The name the code page cannot hold lives in WidePath; path is only its legible form.
        file = CreateWideStream();
    } else {
        if (!StreamPath(stream, path)) return;
        file = _lcreat(stream, 0);
    }
    if (file == HFILE_ERROR) return;
    _lwrite(file, ZoneMark, ZoneMarkLength);
    _lclose(file);
}
