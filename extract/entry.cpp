// One entry becomes one output file: create, decode through the byte plumbing, write the last
// partial block, stamp the time, close, and compare the CRC-32.
#include "extract/entry.h"
#include "base/abort.h"
#include "base/face.h"
#include "codec/crc32.h"
#include "codec/inflate.h"
#include "codec/lzma.h"
#include "extract/names.h"
#include "extract/paths.h"
#include "extract/plumbing.h"
#include "extract/run.h"
#include "extract/walker.h"
#include "extract/window.h"
#include "extract/zone.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"

#define METHOD_STORED 0
#define METHOD_DEFLATE 8
#define METHOD_LZMA 14

char WatchedOutput[261];
DWORD WatchedOutputWritten;

void CreateOutputFile()
{
    lstrcpyA(CurrentName, NameBuffer);
    HFILE file = CreateEntryFile(CurrentName);
    if (file == HFILE_ERROR && FoldersRemembered()) {
        // Its folder may have been taken from memory and have vanished since: make the
        // folders as a full walk would, and try once more.
        ForgetFolders();
        MakeFolders();
        file = CreateEntryFile(CurrentName);
    }
    if (file == HFILE_ERROR && AttributesRestored && EntryPathExists()) {
        // A read-only file left by an earlier run of a file that restores attributes: the
        // overwrite rules have already said it goes, so it loses the attribute and goes.
        SetEntryAttributes(FILE_ATTRIBUTE_NORMAL);
        file = CreateEntryFile(CurrentName);
    }
    if (file == HFILE_ERROR) {
        OutputFile = 0;
        LPCSTR format = CatalogueText(MSG_CANNOT_CREATE);
        wsprintfA(FormatBuffer, format, NameToFit(CurrentName, format, FORMAT_BUFFER_SIZE, 0));
        FatalError(FormatBuffer);
    }
    OutputFile = file;
    PassOnZoneMark(CurrentName);
}

void ShowUnzipping()
{
    LPCSTR format = CatalogueText(MSG_UNZIPPING);
    wsprintfA(FormatBuffer, format, NameToFit(FileNamePart(CurrentName), format, FORMAT_BUFFER_SIZE, 0));
    LogLine(FormatBuffer);
    // While the meter shows, it names the file itself; the status line is hidden.
    if (MeterVisible) return;
    ShowStatusLine(FormatBuffer);
}

void StampFileTime()
{
    WORD time = EntryHeader.Time;
    WORD date = EntryHeader.Date;
    // Out-of-range fields are brought into range so that the conversion accepts them.
    WORD halfSeconds = time & 0x1F;
    WORD minutes = (time >> 5) & 0x3F;
    WORD hours = (time >> 11) & 0x1F;
    WORD day = date & 0x1F;
    WORD month = (date >> 5) & 0x0F;
    WORD year = date & 0xFE00;
    if (halfSeconds > 29) halfSeconds = 29;
    if (minutes > 59) minutes = 59;
    if (hours > 23) hours = 23;
    if (day == 0) day = 1;
    if (month == 0) month = 1;
    if (month > 12) month = 12;
    time = (WORD)(halfSeconds | (minutes << 5) | (hours << 11));
    date = (WORD)(day | (month << 5) | year);

    FILETIME local, universal;
    DosDateTimeToFileTime(date, time, &local);
    LocalFileTimeToFileTime(&local, &universal);
    SetFileTime((HANDLE)(INT_PTR)OutputFile, &universal, &universal, &universal);
}

void ExtractEntry()
{
    OutputPointer = OutputBuffer;
    CrcRegister = 0xFFFFFFFF;
    InputAvailable = 0;
    OutputCount = 0;
    CreateOutputFile();

    // An entry without data is an empty file whatever its method says.
    if (EntryCompressedSize > 0) {
        if (EntryHeader.Method == METHOD_STORED) {
            ShowUnzipping();
            CopyStoredData();
        } else if (EntryHeader.Method == METHOD_DEFLATE) {
            ShowUnzipping();
            // Damage the decoder gives up on shows as the CRC mismatch below.
            InflateStream();
        } else if (EntryHeader.Method == METHOD_LZMA && ExtendedKind()) {
            // Only files of the extended kind hold LZMA; in any other it stays unsupported.
            ShowUnzipping();
            // Damage shows as the CRC mismatch below, as for Deflate. A dictionary beyond what
            // the decoder takes is a form of the method that this program does not handle.
            if (LzmaStream(EntryHeader.UncompressedSize) == LZMA_TOO_LARGE)
                FatalError(CatalogueText(MSG_UNSUPPORTED_METHOD));
        } else {
            FatalError(CatalogueText(MSG_UNSUPPORTED_METHOD));
        }
    }
    FilesUnzipped++;

    // The last partial block bypasses FlushOutput, so it is not counted as progress.
    if (OutputCount > 0) {
        UpdateCrc(OutputBuffer, (DWORD)OutputCount);
        WriteCheck(_lwrite(OutputFile, (LPCSTR)OutputBuffer, (UINT)OutputCount));
    }
    // A key press during the entry is answered before the file is finished.
    PollAtEntryEnd();
    StampFileTime();
    _lclose(OutputFile);
    OutputFile = 0;

    DWORD crc = CrcRegister ^ 0xFFFFFFFF;
    if (crc != EntryHeader.Crc32) {
        LPCSTR format = CatalogueText(MSG_BAD_CRC);
        wsprintfA(FormatBuffer, format, NameToFit(CurrentName, format, FORMAT_BUFFER_SIZE, 16),
                  crc, EntryHeader.Crc32);
        FatalError(FormatBuffer);
    }
    if (WatchedOutput[0] && !WidePathInUse && lstrcmpiA(CurrentName, WatchedOutput) == 0)
        WatchedOutputWritten = 1;
    // Last, so that a read-only file was still written and stamped.
    if (EntryAttributes) SetEntryAttributes(EntryAttributes);
}
