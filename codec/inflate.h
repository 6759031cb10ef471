// The Inflater: raw Deflate (RFC 1951). Pulls bytes through NextByte, writes every decoded
// byte into the 32 KiB SlideWindow and passes the window on through FlushWindow into the
// output plumbing. Results: 0 success, 1 bad data, 2 block type 3 or over-subscribed code.
// Input that ends before the final block does gives 1 (the one byte of look-ahead that a
// lookup may fetch past the end of a well-formed stream is fine); so does a lookup in a code
// that has no codes at all.
#pragma once
#include "platform/winapi.h"

#define WINDOW_SIZE 32768
#define SLIDE_WINDOW_ALLOC 32776

extern BYTE *SlideWindow;  // allocated by start-up
extern WORD WindowPos;
extern DWORD BitBuffer;
extern WORD BitCount;
extern WORD FetchedByte;
extern int MemoryMode;
// The first byte past a MemoryMode caller's buffer, set by the caller together with
// MemoryMode (null: no bound). Decoded bytes that would pass it are dropped and the stream
// ends with result 1, so a blob larger than its buffer never writes beyond it.
extern BYTE *MemoryLimit;

int InflateStream();
void FlushWindow(DWORD count);
