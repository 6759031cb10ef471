// The record walker: the embedded archive is read strictly in file order, record by record,
// without consulting the central directory. Each signature decides what follows it.
#include "extract/walker.h"

#include <string.h>
#include "base/abort.h"
#include "base/state.h"
#include "extract/entry.h"
#include "extract/names.h"
#include "extract/paths.h"
#include "extract/plumbing.h"
#include "extract/run.h"
#include "extract/spanned.h"
#include "extract/split.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"
#include "image/verify.h"

LocalHeader EntryHeader;
char NameBuffer[261];
char CurrentName[261];
DWORD EntryEncrypted;
DWORD EntryHasDescriptor;
ULONGLONG EntryCompressedSize;
ULONGLONG EntryUncompressedSize;
DWORD EntryIsZip64;
DWORD EntryAttributes;
BOOL AttributesRestored;

// Read-failure codes shown at the end of the message.
enum {
    READ_NAME = 1,
    READ_LOCAL_HEADER_NEXT_DISK = 3,
    READ_LOCAL_HEADER = 4,
    READ_CENTRAL_HEADER = 6,
    READ_END_RECORD = 7,
    READ_SIGNATURE_NEXT_DISK = 8,
    READ_SIGNATURE = 9,
};

// Relative seeks are not checked: a seek past the end shows up as a short read next.
static void SkipBytes(ULONGLONG count)
{
    SkipArchive(count);
}

// Reads a signature or a local header. On a spanned set a short read means the disk ran out:
// the bytes that did arrive are dropped and the whole field is read again from the next disk.
static void ReadRecordField(LPVOID buffer, UINT count, int codeAfterDiskChange, int code)
{
    if (ReadArchive(buffer, count) == count) return;
    if (!SpannedSet()) ReadFailure(code);
    ChangeDisk((WORD)(CurrentDisk + 1), RunExtension());
    if (_lread(ArchiveFile, buffer, count) != count) ReadFailure(codeAfterDiskChange);
}

void RefuseUnsafeName()
{
    wsprintfA(FormatBuffer, CatalogueText(MSG_UNSAFE_NAME),
              NameToFit(CurrentName, CatalogueText(MSG_UNSAFE_NAME), FORMAT_BUFFER_SIZE, 0));
    FatalError(FormatBuffer);
}

void ReadExact(UINT count, LPSTR buffer)
{
    if (ReadArchive(buffer, count) != count) ReadFailure(READ_NAME);
    buffer[count] = 0;
}

static WORD WordAt(const BYTE *at)
{
    return (WORD)(at[0] | (at[1] << 8));
}

// Little-endian, as the processor reads it.
static ULONGLONG QuadAt(const BYTE *at)
{
    ULONGLONG value;
    memcpy(&value, at, sizeof(value));
    return value;
}

BOOL NextExtraItem(const BYTE *extra, UINT length, UINT *position, WORD *tag, const BYTE **data,
                   UINT *size)
{
    UINT at = *position;
    if (at + EXTRA_HEADER_SIZE > length) return FALSE;
    UINT itemSize = WordAt(extra + at + 2);
    if (itemSize > length - at - EXTRA_HEADER_SIZE) return FALSE;
    *tag = WordAt(extra + at);
    *data = extra + at + EXTRA_HEADER_SIZE;
    *size = itemSize;
    *position = at + EXTRA_HEADER_SIZE + itemSize;
    return TRUE;
}

// The data of the first item with this tag in extra[0, length) and its size, or null; also
// null when the items break off before it.
static const BYTE *FindExtraItem(const BYTE *extra, UINT length, WORD tag, UINT *size)
{
    UINT position = 0;
    WORD id;
    const BYTE *data;
    while (NextExtraItem(extra, length, &position, &id, &data, size)) {
        if (id == tag) return data;
    }
    return NULL;
}

// A local header's ZIP64 field holds both sizes, uncompressed first (the format asks for
// both there). A size the header gives itself must agree with the field: anything else is a
// damaged header, not a size to guess between.
BOOL TakeZip64Sizes(const BYTE *extra, UINT length)
{
    UINT size;
    const BYTE *field = FindExtraItem(extra, length, EXTRA_ZIP64, &size);
    if (!field || size < 16) return FALSE;
    ULONGLONG uncompressed = QuadAt(field);
    ULONGLONG compressed = QuadAt(field + 8);
    if ((EntryHeader.UncompressedSize != ZIP64_SIZE_MARK && uncompressed != EntryUncompressedSize) ||
        (EntryHeader.CompressedSize != ZIP64_SIZE_MARK && compressed != EntryCompressedSize))
        return FALSE;
    EntryUncompressedSize = uncompressed;
    EntryCompressedSize = compressed;
    return TRUE;
}

// The attribute byte of the builder's field, when the file asks for attributes at all.
static DWORD FindAttributes(const BYTE *extra, UINT length)
{
    UINT size;
    const BYTE *field = AttributesRestored ? FindExtraItem(extra, length, ATTRIBUTE_FIELD, &size) : NULL;
    return (field && size >= 1) ? (field[0] & ATTRIBUTE_BITS) : 0;
}

// The extra field is read (rather than passed over) to find a Unicode Path field and the
// ZIP64 sizes. Writers put a few dozen bytes there; of a larger one the first input chunk
// is looked through and the rest passed over, as is what a short read leaves (the reads
// that follow report a damaged archive as before). An entry whose header leaves its sizes
// to a ZIP64 field that cannot be found there stops the run before anything is made for it.
static void ReadExtraField()
{
    ForgetUnicodePathField();
    EntryAttributes = 0;
    UINT length = EntryHeader.ExtraLength;
    BOOL sizesFound = FALSE;
    if (length != 0) {
        UINT wanted = length > CHUNK_SIZE ? CHUNK_SIZE : length;
        UINT got = ReadArchive(InputBuffer, wanted);
        if (got == (UINT)HFILE_ERROR) got = 0;
        if (got == wanted) {
            FindUnicodePathField(InputBuffer, wanted);
            EntryAttributes = FindAttributes(InputBuffer, wanted);
            if (EntryIsZip64) sizesFound = TakeZip64Sizes(InputBuffer, wanted);
        }
        SkipBytes(length - got);
    }
    if (EntryIsZip64 && !sizesFound) FatalError(CatalogueText(MSG_INVALID_HEADER));
}

// The bytes of the archive file after the current position (a single file: at most 2 GiB).
static DWORD BytesLeftInFile()
{
    LONG at = _llseek(ArchiveFile, 0, FILE_CURRENT);
    LONG end = _llseek(ArchiveFile, 0, FILE_END);
    _llseek(ArchiveFile, at, FILE_BEGIN);
    return (at < 0 || end < at) ? 0 : (DWORD)(end - at);
}

static void ExtractFileEntry()
{
    lstrcpyA(CurrentName, NameBuffer);
    if (EntryNameIsUnsafe()) RefuseUnsafeName();
    JoinPath();
    MakeFolders();
    if (!ConfirmOverwrite()) {
        SkipBytes(EntryCompressedSize);
        return;
    }
    if (EntryEncrypted && !CheckPassword())
        FatalErrorWithCode(EXIT_PASSWORD,
                           CatalogueText(Password ? MSG_WRONG_PASSWORD : MSG_NO_PASSWORD));
    ExtractEntry();
}

static void MakeFolderEntry()
{
    lstrcpyA(CurrentName, NameBuffer);
    if (EntryNameIsUnsafe()) RefuseUnsafeName();
    MakeFolders();
    // An empty folder entry may carry a few bytes of data; any other size is left in place.
    if (EntryUncompressedSize == 0 && EntryCompressedSize > 0) SkipBytes(EntryCompressedSize);
}

void ReadLocalHeader()
{
    ReadRecordField(&EntryHeader, sizeof(EntryHeader), READ_LOCAL_HEADER_NEXT_DISK,
                    READ_LOCAL_HEADER);
    EntryEncrypted = (EntryHeader.Flags & ZIP_FLAG_ENCRYPTED) ? 1 : 0;
    EntryHasDescriptor = (EntryHeader.Flags & ZIP_FLAG_DESCRIPTOR) ? 1 : 0;
    EntryCompressedSize = EntryHeader.CompressedSize;
    EntryUncompressedSize = EntryHeader.UncompressedSize;
    EntryIsZip64 = (EntryHeader.CompressedSize == ZIP64_SIZE_MARK ||
                    EntryHeader.UncompressedSize == ZIP64_SIZE_MARK) ? 1 : 0;
    if (EntryHeader.NameLength > NAME_LIMIT) FatalError(CatalogueText(MSG_NAME_TOO_LONG));
    ReadExact(EntryHeader.NameLength, NameBuffer);
    ReadExtraField();
    // 64-bit sizes are held to the file they lie in (a spanned or split set's data runs on
    // to the next file): a size past its end is damage, found before anything is written.
    if (EntryIsZip64 && !SpannedSet() && !SplitSet() && EntryCompressedSize > BytesLeftInFile())
        FatalError(CatalogueText(MSG_INVALID_HEADER));
    TakeEntryName();

    // The name is taken as the text it holds: a NUL inside it ends it.
    if (EndsInSeparator(NameBuffer))
        MakeFolderEntry();
    else
        ExtractFileEntry();

    // The descriptor's CRC and sizes are never used: the local header's values count.
    if (EntryHasDescriptor) SkipBytes(EntryIsZip64 ? DATA_DESCRIPTOR_SIZE_ZIP64 : DATA_DESCRIPTOR_SIZE);
}

void SkipCentralHeader()
{
    CentralHeader header;
    if (ReadArchive(&header, sizeof(header)) != sizeof(header))
        ReadFailure(READ_CENTRAL_HEADER);
    if (header.NameLength > NAME_LIMIT) FatalError(CatalogueText(MSG_NAME_TOO_LONG));
    ReadExact(header.NameLength, NameBuffer);
    SkipBytes(header.ExtraLength);
    SkipBytes(header.CommentLength);
}

void ReadEndRecord()
{
    EndRecord record;
    if (ReadArchive(&record, sizeof(record)) != sizeof(record))
        ReadFailure(READ_END_RECORD);
    SkipBytes(record.CommentLength);
}

void WalkArchive()
{
    BYTE signature[4];
    DWORD size;
    AttributesRestored = FindExtension(EXTENSION_ATTRIBUTES, &size) != NULL;
    for (;;) {
        ReadRecordField(signature, sizeof(signature), READ_SIGNATURE_NEXT_DISK, READ_SIGNATURE);
        if (SignatureIs(signature, SigLocalHeader)) {
            ReadLocalHeader();
        } else if (SignatureIs(signature, SigSpanMarker) && SpannedSet()) {
            // the spanning marker at the start of a set
        } else if (SignatureIs(signature, SigCentralHeader)) {
            // A spanned set ends at its central directory, which lies on the last disk.
            if (SpannedSet()) return;
            SkipCentralHeader();
        } else if (SignatureIs(signature, SigEndRecord)) {
            ReadEndRecord();
            return;
        } else if (SignatureIs(signature, SigZip64End)) {
            // The builder's ZIP64 end record and its locator stand between the central
            // directory and the end record; neither says anything the walk needs.
            SkipBytes(ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE - 4);
        } else if (SignatureIs(signature, SigSingleSpan)) {
            // a set meant to span that fitted on one disk
        } else if (!SpannedSet()) {
            FatalError(CatalogueText(MSG_INVALID_HEADER));
        }
        // On a spanned set anything else is passed over four bytes at a time.
    }
}
