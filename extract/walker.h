// The archive record walker: reads the embedded ZIP strictly in file order.
#pragma once
#include "platform/winapi.h"

#define NAME_LIMIT 200

#pragma pack(push, 1)
struct LocalHeader {  // the 26 bytes after "PK\3\4"
    WORD VersionNeeded;
    WORD Flags;
    WORD Method;
    WORD Time;
    WORD Date;
    DWORD Crc32;
    DWORD CompressedSize;
    DWORD UncompressedSize;
    WORD NameLength;
    WORD ExtraLength;
};
struct CentralHeader {  // the 42 bytes after "PK\1\2"
    WORD VersionMadeBy;
    WORD VersionNeeded;
    WORD Flags;
    WORD Method;
    WORD Time;
    WORD Date;
    DWORD Crc32;
    DWORD CompressedSize;
    DWORD UncompressedSize;
    WORD NameLength;
    WORD ExtraLength;
    WORD CommentLength;
    WORD DiskStart;
    WORD InternalAttributes;
    DWORD ExternalAttributes;
    DWORD LocalHeaderOffset;
};
struct EndRecord {  // the 18 bytes after "PK\5\6"
    WORD ThisDisk;
    WORD CentralDisk;
    WORD EntriesOnDisk;
    WORD TotalEntries;
    DWORD CentralSize;
    DWORD CentralOffset;
    WORD CommentLength;
};
#pragma pack(pop)

static_assert(sizeof(LocalHeader) == 26, "local header is 26 bytes");
static_assert(sizeof(CentralHeader) == 42, "central header is 42 bytes");
static_assert(sizeof(EndRecord) == 18, "end record is 18 bytes");

#define ZIP_FLAG_ENCRYPTED 0x0001
#define ZIP_FLAG_DESCRIPTOR 0x0008
#define DATA_DESCRIPTOR_SIZE 16
// After an entry whose sizes came from its ZIP64 field the descriptor's sizes are 8 bytes.
#define DATA_DESCRIPTOR_SIZE_ZIP64 24
// A local header size of 0xFFFFFFFF says the size is in the ZIP64 extra field.
#define ZIP64_SIZE_MARK 0xFFFFFFFFu
#define EXTRA_ZIP64 0x0001
#define EXTRA_HEADER_SIZE 4
#define ZIP64_LOCATOR_SIZE 20
#define ZIP64_END_SIZE 56  // as the builder writes it: no extensible data

extern LocalHeader EntryHeader;
extern char NameBuffer[261];
extern char CurrentName[261];
extern DWORD EntryEncrypted;
extern DWORD EntryHasDescriptor;
// The entry's sizes as 64-bit figures: the header's, or its ZIP64 field's where the header
// points there (EntryIsZip64). EntryCompressedSize is counted down while the entry is read.
extern ULONGLONG EntryCompressedSize;
extern ULONGLONG EntryUncompressedSize;
extern DWORD EntryIsZip64;
// With the builder's attributes item: the DOS attributes of the entry (0 = none to give).
extern DWORD EntryAttributes;
extern BOOL AttributesRestored;  // the file asks for attributes (found when the walk starts)

void WalkArchive();
void ReadLocalHeader();
void SkipCentralHeader();
void ReadEndRecord();
void ReadExact(UINT count, LPSTR buffer);
// Steps through the items of an extra field extra[0, length): the item at *position, its
// tag, data and size, with *position moved past it. FALSE at the end, and when the item
// breaks off before the field's end (nothing after it is looked at).
BOOL NextExtraItem(const BYTE *extra, UINT length, UINT *position, WORD *tag, const BYTE **data,
                   UINT *size);
// Takes both sizes from the ZIP64 field in extra[0, length) into EntryCompressedSize and
// EntryUncompressedSize; FALSE when the field is missing, too short or contradicts the header.
BOOL TakeZip64Sizes(const BYTE *extra, UINT length);
// A name that could lead outside the unzip folder, or onto a file it does not name, stops the
// run before anything is written for it (CurrentName is the entry's name).
[[noreturn]] void RefuseUnsafeName();
// True when the password opens the current entry (reads and decrypts its 12-byte header).
BOOL CheckPassword();
