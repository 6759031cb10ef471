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
    DWORD CompressedSize;  // counted down while the entry is read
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

extern LocalHeader EntryHeader;
extern char NameBuffer[261];
extern char CurrentName[261];
extern DWORD EntryEncrypted;
extern DWORD EntryHasDescriptor;

void WalkArchive();
void ReadLocalHeader();
void SkipCentralHeader();
void ReadEndRecord();
void ReadExact(UINT count, LPSTR buffer);
// A name that could lead outside the unzip folder, or onto a file it does not name, stops the
// run before anything is written for it (CurrentName is the entry's name).
[[noreturn]] void RefuseUnsafeName();
// True when the password opens the current entry (reads and decrypts its 12-byte header).
BOOL CheckPassword();
