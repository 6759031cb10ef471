// The byte plumbing shared by entry extraction and the Inflater: the input chunk that
// NextByte serves, and the output block that FlushOutput hands to progress, CRC and file.
#pragma once
#include "platform/winapi.h"

#define CHUNK_SIZE 2048
#define CHUNK_ALLOC 2068
#define METER_STEP 65536

extern BYTE *InputBuffer;   // allocated by start-up
extern BYTE *InputPointer;  // next byte NextByte delivers (or into a MemoryMode blob)
extern LONG InputAvailable;
extern BYTE *OutputBuffer;  // allocated by start-up
extern BYTE *OutputPointer;
extern LONG OutputCount;
extern HFILE OutputFile;  // 0 when no file is open
extern DWORD FilesUnzipped;
extern DWORD BytesDone;
extern DWORD ProgressMark;
extern DWORD MeterVisible;

// Delivers the next input byte into *target and returns 8, or returns 0 at the end of input.
int NextByte(WORD *target);
// Reads the next chunk (at most CHUNK_SIZE bytes) of the entry's compressed data, decrypting
// it when EntryEncrypted; returns its size, 0 at the end. On a spanned set a short read moves
// to the next disk; a new disk that yields nothing ends the entry's input (CompressedSize 0).
DWORD RefillInput();
void FlushOutput();
// The whole percentage done, for the meter (0 while TotalSize is 0).
WORD PercentDone();
