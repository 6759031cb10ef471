// The Inflater: raw Deflate (RFC 1951). Pulls bytes through NextByte, writes every decoded
// byte into the 32 KiB SlideWindow and passes the window on through FlushWindow to the
// output cursors (codec/ports.h). Results: 0 success, 1 bad data, 2 block type 3 or
// over-subscribed code. Input that ends before the final block does gives 1 (the one byte of
// look-ahead that a lookup may fetch past the end of a well-formed stream is fine); so does a
// lookup in a code that has no codes at all.
#pragma once
#include "codec/ports.h"

#define WINDOW_SIZE 32768
#define SLIDE_WINDOW_ALLOC 32776

extern BYTE *SlideWindow;  // allocated by start-up
extern WORD WindowPos;
extern DWORD BitBuffer;
extern WORD BitCount;
extern WORD FetchedByte;
extern int MemoryMode;
// The first byte past a MemoryMode caller's buffer, set together with MemoryMode (null: no
// bound). Decoded bytes that would pass it are dropped and the stream ends with result 1,
// so a blob larger than its buffer never writes beyond it.
extern BYTE *MemoryLimit;

int InflateStream();
void FlushWindow(DWORD count);

// Decodes a compressed blob held in memory into target in MemoryMode and returns the
// Inflater's result. Nothing lands at or past target + targetSize: a blob that decodes to
// more fills the buffer and gives 1. Whatever the result, MemoryMode, MemoryLimit and the
// input and output cursors are left idle afterwards (see EndMemoryMode).
int InflateBlob(const BYTE *blob, DWORD blobSize, BYTE *target, DWORD targetSize);

// The two halves of InflateBlob around its InflateStream, for a caller that must look at the
// state in between. BeginMemoryMode points the input at the blob and the output at target,
// bounds it at target + targetSize and sets MemoryMode; OutputCount is left as it is, since
// it only decides where the pieces of a window flush are cut. EndMemoryMode clears
// MemoryMode and MemoryLimit, sets both pointers to null and both counts to 0.
static inline void BeginMemoryMode(const BYTE *blob, DWORD blobSize, BYTE *target, DWORD targetSize)
{
    InputPointer = (BYTE *)blob;
    InputAvailable = (LONG)blobSize;
    OutputPointer = target;
    MemoryLimit = target + targetSize;
    MemoryMode = 1;
}

static inline void EndMemoryMode()
{
    MemoryMode = 0;
    MemoryLimit = 0;
    InputPointer = 0;
    InputAvailable = 0;
    OutputPointer = 0;
    OutputCount = 0;
}
