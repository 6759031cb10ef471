// The StubRecord as the program sees it (its layout and Flags in image/record_layout.h), the
// ZIP signatures assembled at start-up, and the SettingsBlock reader.
#pragma once
#include "image/record_layout.h"
#include "platform/winapi.h"

// The record as the builder wrote it into this image. Read only: in the stub itself it is
// constant data (image/record.cpp); tests and the host runner fill it in.
#ifdef KESTRO_CONSTANT_RECORD
extern const StubRecord TheStubRecord;
#else
extern StubRecord TheStubRecord;
#endif

// The file says it is of the extended kind: only then do the Flags bits and the record
// fields beyond the first description mean anything.
inline BOOL ExtendedKind() { return TheStubRecord.KindMarker == KIND_EXTENDED; }

// The Flags as this file means them: the extended bits count only in a file of the extended
// kind; any other file may carry them set with no effect.
inline DWORD RecordFlags() {
    DWORD flags = TheStubRecord.Flags;
    return ExtendedKind() ? flags : (flags & ~(DWORD)SFX_EXTENDED_BITS);
}

// The archive is split over several disks; the record never changes, so this is read from it
// wherever it is needed.
inline BOOL SpannedSet() { return (TheStubRecord.Flags & SFX_SPANNED) != 0; }

// Signatures: 4 bytes and a NUL each, assembled from 'P' and 3-byte tails at start-up so
// that no complete signature stands in the stub before the archive.
extern BYTE SigLocalHeader[5];    // PK\3\4
extern BYTE SigCentralHeader[5];  // PK\1\2
extern BYTE SigEndRecord[5];      // PK\5\6
extern BYTE SigSingleSpan[5];     // PK00
extern BYTE SigSpanMarker[5];     // PK\7\8
extern BYTE SigZip64End[5];       // PK\6\6
extern BYTE SigZip64Locator[5];   // PK\6\7

extern LPSTR StartupMessage;  // 514-byte local block, or null when absent
// With SFX_RUN_AFTER, the SettingsBlock's second string (empty otherwise).
extern char RunAfterCommand[RUN_AFTER_SIZE];

// The ExtensionBlock read at start-up (a LocalAlloc block, null when the file has none).
extern BYTE *ExtensionBlock;
extern DWORD ExtensionSize;
// The data of the first item with this tag and its length, or null when there is none.
const BYTE *FindExtension(WORD tag, DWORD *size);

// The sum of the uncompressed sizes: the ExtensionBlock's 64-bit figure where the builder
// gave one, TotalSize otherwise.
ULONGLONG RunTotalSize();

void BuildSignatures();
void ReadSettingsBlock();
BOOL SignatureIs(const BYTE *bytes, const BYTE *signature);

// Provided by the spanned-set reader above this floor: makes sure disk `wanted` is in the
// drive and reopens ArchiveFile on it at its first byte, or unwinds.
void ChangeDisk(WORD wanted, LPCSTR extension);
