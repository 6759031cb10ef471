// The byte plumbing shared by entry extraction and the Inflater: the input chunk that
// NextByte serves, and the output block that FlushOutput hands to progress, CRC and file.
// The cursors, NextByte, RefillInput and FlushOutput are the codec's ports (codec/ports.h),
// implemented here.
#pragma once
#include "codec/inflate.h"
#include "codec/ports.h"

#define CHUNK_ALLOC 2068
#define METER_STEP 65536

extern BYTE *InputBuffer;   // allocated by start-up
extern BYTE *OutputBuffer;  // allocated by start-up
extern HFILE OutputFile;    // 0 when no file is open
extern DWORD FilesUnzipped;
extern ULONGLONG BytesDone;
extern ULONGLONG ProgressMark;
// What the meter's percentage counts against: the run's total (0), or while the payload
// check reads the archive, the archive's length.
extern ULONGLONG ProgressTotal;
extern DWORD MeterVisible;

// RefillInput reads the next chunk (at most CHUNK_SIZE bytes) of the entry's compressed
// data into InputBuffer, decrypting it when EntryEncrypted; in MemoryMode there is none. On
// a spanned set a short read moves to the next disk; a new disk that yields nothing ends the
// entry's input (EntryCompressedSize 0). FlushOutput, outside MemoryMode, moves the meter every
// METER_STEP bytes, adds the block to the CRC and writes it to OutputFile.

// Stored entries are copied in pieces of this size, through the Inflater's window.
#define STORED_PIECE_SIZE WINDOW_SIZE
// Copies the rest of a stored entry's data from the archive to OutputFile in pieces of
// STORED_PIECE_SIZE: the reads, disk changes and failures of RefillInput, the CRC, the
// write check and the meter steps of FlushOutput, block for block.
void CopyStoredData();

// Adds bytes to BytesDone and moves the meter every METER_STEP bytes.
void CountProgress(DWORD bytes);

// The whole percentage done, for the meter (0 while the run's total is 0).
WORD PercentDone();
