// The Inflater: raw Deflate (RFC 1951). Pulls bytes through NextByte, writes every decoded
// byte into the 32 KiB SlideWindow and passes the window on through FlushWindow into the
// output plumbing. Results: 0 success, 1 bad data, 2 block type 3 or over-subscribed code.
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

int InflateStream();
void FlushWindow(DWORD count);
