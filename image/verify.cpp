// Self-verification at start-up: the program file is opened as the archive file, its image
// is checked against ImageCrc, the end record is probed and the entry point compared.
#include "image/verify.h"
#include "base/paths.h"

#include "base/abort.h"
#include "base/state.h"
#include "codec/crc32.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"

#include <string.h>

HFILE ArchiveFile;

#define DOS_HEADER_SIZE 64
#define DOS_LFANEW_OFFSET 0x3C
#define ENTRY_POINT_OFFSET 40  // in the PE headers: signature, file header, optional header

static DWORD ReadU32(const BYTE *bytes) {
    return (DWORD)bytes[0] | ((DWORD)bytes[1] << 8) | ((DWORD)bytes[2] << 16) |
           ((DWORD)bytes[3] << 24);
}

void OpenArchiveFile() {
    // Others may read the file while the program runs, but nobody may change it under us.
    HFILE file = OpenOwnFile("", TRUE);
    if (file == HFILE_ERROR) ImageCorrupt();
    ArchiveFile = file;
}

static void ReleaseImageBlock(HGLOBAL handle) {
    GlobalUnlock(handle);
    GlobalFree(handle);
}

// The first offset of the marker in block[0, length), or -1.
static LONG FindRecordMarker(const BYTE *block, DWORD length) {
    const BYTE *marker = TheStubRecord.RecordMarker;
    if (length < RECORD_MARKER_SIZE) return -1;
    for (DWORD i = 0; i <= length - RECORD_MARKER_SIZE; i++) {
        if (block[i] == marker[0] && memcmp(block + i, marker, RECORD_MARKER_SIZE) == 0)
            return (LONG)i;
    }
    return -1;
}

void CheckImageCrc() {
    const StubRecord &record = TheStubRecord;
    if (record.ImageCrc == 0) return;
    DWORD length = record.ArchiveOffset;
    if (length == 0 || length > 0x7FFFFFFF) ImageCorrupt();
    HGLOBAL handle = GlobalAlloc(GHND, length);
    BYTE *block = handle ? (BYTE *)GlobalLock(handle) : 0;
    if (!block) {
        if (handle) GlobalFree(handle);
        ImageCorrupt();
    }
    BOOL intact = _llseek(ArchiveFile, 0, FILE_BEGIN) == 0 && _lread(ArchiveFile, block, length) == length;
    LONG marker = intact ? FindRecordMarker(block, length) : -1;
    if (marker < 0) intact = FALSE;
    DWORD start = 0;
    if (intact) {
        // The stored ImageCrc takes no part in its own check. A damaged ArchiveOffset may end
        // the block inside the record: only the field's bytes within the block are cleared.
        DWORD field = (DWORD)marker + RECORD_MARKER_SIZE;
        DWORD fieldBytes = length - field < 4 ? length - field : 4;
        memset(block + field, 0, fieldBytes);
        if (record.Flags & SFX_CRC_AFTER_HEADERS) {
            // Start at the section table: the PE headers may be changed (a checksum, say)
            // without the image being damaged. The start must lie inside the image.
            DWORD headers = length >= DOS_HEADER_SIZE ? ReadU32(block + DOS_LFANEW_OFFSET) : length;
            if (headers >= length || length - headers <= PE_HEADERS_SIZE) intact = FALSE;
            else start = headers + PE_HEADERS_SIZE;
        }
    }
    if (intact) {
        CrcRegister = 0xFFFFFFFF;
        UpdateCrc(block + start, length - start);
        intact = ~CrcRegister == record.ImageCrc;
    }
    ReleaseImageBlock(handle);
    if (!intact) ImageCorrupt();
}

// Reads count bytes at a file position below 2 GiB of the archive file, and compares the
// first four with a signature.
static BOOL SignatureAt(DWORD at, BYTE *bytes, UINT count, const BYTE *signature) {
    return at <= 0x7FFFFFFF && _llseek(ArchiveFile, (LONG)at, FILE_BEGIN) == (LONG)at &&
           _lread(ArchiveFile, bytes, count) == count && SignatureIs(bytes, signature);
}

#define END_RECORD_SIZE 22
#define ZIP64_LOCATOR_BYTES 20

void ProbeEndRecord() {
    const StubRecord &record = TheStubRecord;
    if (SpannedSet() || record.EndRecordOffset == 0) return;
    DWORD at = record.EndRecordOffset;
    BYTE end[END_RECORD_SIZE];
    BYTE locator[ZIP64_LOCATOR_BYTES];
    BOOL intact = SignatureAt(at, end, END_RECORD_SIZE, SigEndRecord);
    // An end record whose count or central directory fields are all ones says that a ZIP64
    // end record and its locator stand before it: when the locator is there, the record it
    // points at must be too. (Without the locator the fields are taken as they are, as an
    // end record of a file sealed before may hold them.)
    BOOL wide = intact && ((end[10] & end[11]) == 0xFF || ReadU32(end + 12) == 0xFFFFFFFF ||
                           ReadU32(end + 16) == 0xFFFFFFFF);
    if (wide && at >= ZIP64_LOCATOR_BYTES &&
        SignatureAt(at - ZIP64_LOCATOR_BYTES, locator, ZIP64_LOCATOR_BYTES, SigZip64Locator)) {
        // The ZIP64 end record's offset, a u64: a sealed file is smaller than 2 GiB.
        intact = ReadU32(locator + 12) == 0 && SignatureAt(ReadU32(locator + 8), end, 4, SigZip64End);
    }
    if (!intact) FatalErrorWithCode(EXIT_DAMAGED_STUB, CatalogueText(MSG_DAMAGED));
}

BOOL EntryPointIsIntact() {
    BYTE *headers = (BYTE *)LocalAlloc(LMEM_FIXED, PE_HEADERS_SIZE);
    if (!headers) return FALSE;
    BOOL intact = FALSE;
    // A second, independent handle: ArchiveFile keeps its position for the archive.
    HFILE file = OpenOwnFile("", FALSE);
    if (file != HFILE_ERROR) {
        if (_lread(file, headers, DOS_HEADER_SIZE) == DOS_HEADER_SIZE) {
            DWORD lfanew = ReadU32(headers + DOS_LFANEW_OFFSET);
            if (lfanew <= 0x7FFFFFFF && _llseek(file, (LONG)lfanew, FILE_BEGIN) == (LONG)lfanew &&
                _lread(file, headers, PE_HEADERS_SIZE) == PE_HEADERS_SIZE)
                intact = ReadU32(headers + ENTRY_POINT_OFFSET) == TheStubRecord.EntryPointRva;
        }
        _lclose(file);
    }
    LocalFree(headers);
    return intact;
}
