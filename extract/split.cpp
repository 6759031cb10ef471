// Split sets: the program holds the stub and the archive's first stretch; the files beside it
// hold the rest, in order. Nobody is asked anything: the parts are looked for in the program's
// own folder under its own name, and each must carry this set's id and its own number.
#include "extract/split.h"

#include <string.h>
#include "base/abort.h"
#include "base/state.h"
#include "base/paths.h"
#include "extract/run.h"
#include "extract/spanned.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"
#include "image/verify.h"

#define PART_EXTENSION_SIZE 8
#define PART_PATH_SIZE (PATH_BUFFER_SIZE + PART_EXTENSION_SIZE)

static WORD PartCount;     // the set's files, the program included; 0: no split set
static WORD PartNumber;    // the file ArchiveFile reads now, 1 = the program
static DWORD PartLeft;     // archive bytes left in it
static DWORD SetId;
static DWORD ProgramStretch;
static ULONGLONG SetLength;  // the archive's bytes in all the set's files
static HFILE ProgramFile;  // the program's own handle while ArchiveFile reads a part

BOOL SplitSet()
{
    return PartCount != 0;
}

static void PartPath(LPSTR path, WORD number)
{
    char extension[PART_EXTENSION_SIZE];
    wsprintfA(extension, ".%03d", (int)number);
    PartFileName(path, extension);
}

// A part that is missing, belongs to another set or ends early: the read-error text with
// the part's name, and the run ends as on any damaged archive.
[[noreturn]] static void PartFailure(WORD number)
{
    char path[PART_PATH_SIZE];
    if (number == 1)
        lstrcpyA(path, ExePath);  // the program's own stretch ends early
    else
        PartPath(path, number);
    ReadFailureIn(path, 0);
}

// Opens a later part and checks its header; the handle is left after the header.
static HFILE OpenPart(WORD number, DWORD *length)
{
    char path[PART_PATH_SIZE];
    PartPath(path, number);
    HFILE file = _lopen(path, OF_READ | OF_SHARE_DENY_WRITE);
    if (file == HFILE_ERROR) PartFailure(number);
    SplitPartHeader header;
    if (_lread(file, &header, sizeof(header)) != sizeof(header) ||
        header.Magic != SPLIT_PART_MAGIC || header.SetId != SetId ||
        header.Number != number || header.Count != PartCount) {
        _lclose(file);
        PartFailure(number);
    }
    *length = header.Length;
    return file;
}

// Leaves the part ArchiveFile reads (never the program itself).
static void ClosePart()
{
    if (ArchiveFile != ProgramFile) _lclose(ArchiveFile);
    ArchiveFile = ProgramFile;
}

void RewindSplitSet()
{
    if (!PartCount) return;
    ClosePart();
    PartNumber = 1;
    PartLeft = ProgramStretch;
}

void StartSplitSet()
{
    DWORD size;
    const BYTE *item = FindExtension(EXTENSION_SPLIT_SET, &size);
    if (!item || size != SPLIT_SET_ITEM_SIZE) return;
    if (!ProgramFile) ProgramFile = ArchiveFile;
    memcpy(&SetId, item, sizeof(SetId));
    memcpy(&PartCount, item + 4, sizeof(PartCount));
    memcpy(&ProgramStretch, item + 6, sizeof(ProgramStretch));
    RewindSplitSet();
    SetLength = ProgramStretch;
    DWORD length;
    for (WORD number = 2; number <= PartCount; number++) {
        _lclose(OpenPart(number, &length));
        SetLength += length;
    }
}

ULONGLONG SplitSetLength()
{
    return SetLength;
}

// Moves on to the next part while the current one has nothing left; FALSE at the set's end.
static BOOL PartHasBytes()
{
    while (PartLeft == 0) {
        if (PartNumber >= PartCount) return FALSE;
        ClosePart();
        PartNumber++;
        ArchiveFile = OpenPart(PartNumber, &PartLeft);
    }
    return TRUE;
}

// How much of a read or skip of count bytes the current file serves (all of it outside a
// split set, 0 at the set's end), taken off what the part has left.
static DWORD TakeFromPart(DWORD count)
{
    if (!PartCount) return count;
    if (!PartHasBytes()) return 0;
    if (count > PartLeft) count = PartLeft;
    PartLeft -= count;
    return count;
}

UINT ReadArchive(LPVOID buffer, UINT count)
{
    UINT total = 0;
    for (;;) {
        UINT wanted = TakeFromPart(count - total);
        if (wanted == 0) return total;
        UINT got = _lread(ArchiveFile, (BYTE *)buffer + total, wanted);
        if (!PartCount) return got;
        if (got != wanted) PartFailure(PartNumber);
        total += got;
    }
}

void SkipArchive(ULONGLONG count)
{
    // Sizes are unsigned: one of 2 GiB or more is skipped in steps a signed seek can take,
    // never taken as a step back (which could walk the same records again for ever).
    while (count) {
        DWORD step = TakeFromPart(count > 0x7FFFFFFF ? 0x7FFFFFFF : (DWORD)count);
        if (step == 0) return;
        _llseek(ArchiveFile, (LONG)step, FILE_CURRENT);
        count -= step;
    }
}

void ResetSplitSet()
{
    PartCount = 0;
    ProgramFile = 0;
}
