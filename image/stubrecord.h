// The StubRecord (a 60-byte record in the stub's initialized data that the builder fills),
// its Flags, the ZIP signatures assembled at start-up, and the SettingsBlock reader.
#pragma once
#include "platform/winapi.h"

#pragma pack(push, 1)
struct StubRecord {
    BYTE RecordMarker[8];  // 'J','O','V',0x01,'s','f','x',0x02
    DWORD ImageCrc;        // 0 = no image check
    DWORD ArchiveOffset;   // file offset of the first local header
    DWORD SettingsOffset;  // 0 = no SettingsBlock
    DWORD EndRecordOffset; // 0 = not probed at start-up
    DWORD TotalSize;       // sum of uncompressed sizes
    DWORD Flags;
    DWORD Reserved32;
    DWORD Reserved36;
    WORD Reserved40;
    WORD BuildComplete;  // nonzero once the builder has finished
    DWORD Reserved44;    // 8
    DWORD Reserved48;
    WORD Reserved52;
    DWORD EntryPointRva;  // at offset 54: the record is packed
    WORD Reserved58;
};
#pragma pack(pop)

static_assert(sizeof(StubRecord) == 60, "StubRecord is 60 bytes");

#define RECORD_MARKER_SIZE 8
#define STUB_RECORD_SIZE 60

#define SFX_OVERWRITE 0x2
#define SFX_TITLE 0x10
#define SFX_PASSWORD 0x100
#define SFX_AUTO 0x200
#define SFX_CRC_AFTER_HEADERS 0x800
#define SFX_SPANNED 0x1000
#define SFX_LAST_DISK_EXE 0x8000
#define SFX_TITLE_CAPTION 0x40000
#define SFX_PROMPT_YESNO 0x80000
#define SFX_PROMPT_OKCANCEL 0x100000

#define SETTINGS_BLOCK_MAX 1256
#define STARTUP_MESSAGE_SIZE 514

// The record as the builder wrote it into this image. Read only.
extern StubRecord TheStubRecord;

// Signatures: 4 bytes and a NUL each, assembled from 'P' and 3-byte tails at start-up so
// that no complete signature stands in the stub before the archive.
extern BYTE SigLocalHeader[5];    // PK\3\4
extern BYTE SigCentralHeader[5];  // PK\1\2
extern BYTE SigEndRecord[5];      // PK\5\6
extern BYTE SigSingleSpan[5];     // PK00
extern BYTE SigSpanMarker[5];     // PK\7\8

extern LPSTR StartupMessage;  // 514-byte local block, or null when absent

void BuildSignatures();
void ReadSettingsBlock();
BOOL SignatureIs(const BYTE *bytes, const BYTE *signature);
