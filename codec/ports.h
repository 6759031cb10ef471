// What the Inflater needs from the program around it, and nothing more: compressed bytes in,
// decoded bytes out, memory for its decoding tables, and the fatal call when there is none.
// The codec declares these calls; extraction implements them (extract/plumbing.cpp and
// extract/codec_ports.cpp), and the codec's own tests put fakes in their place.
#pragma once
#include "platform/winapi.h"

#define CHUNK_SIZE 2048  // the most an input chunk holds; the size of an output piece

// Input: InputAvailable more bytes of the current chunk wait at InputPointer (in MemoryMode,
// the rest of the blob). The Inflater takes them through NextByte, and its fast paths read
// them in place, moving both cursors on exactly as NextByte would.
extern BYTE *InputPointer;
extern LONG InputAvailable;
// Delivers the next input byte into *target and returns 8; when the chunk is used up it asks
// RefillInput for the next one, and at the end of the input it returns 0 and leaves *target
// as it was.
int NextByte(WORD *target);
// Makes the next chunk current and returns its size (0 at the end of the input). In
// MemoryMode there is no next chunk.
DWORD RefillInput();

// Output: each decoded byte passed on goes to OutputPointer, and OutputCount counts those
// passed on since the last FlushOutput, which the Inflater calls each time the count reaches
// CHUNK_SIZE. FlushOutput hands the piece on and starts OutputPointer and the count again;
// in MemoryMode it only starts the count again, so that the bytes land one after another.
extern BYTE *OutputPointer;
extern LONG OutputCount;
void FlushOutput();

// Memory for one decoding table: a zero-filled block of the given size, or null when there
// is none. Every block is given back through FreeTableBlock.
void *AllocateTableBlock(DWORD bytes);
void FreeTableBlock(void *block);
// No memory for a table: tells the user ("not enough memory") and unwinds to the current
// AbortFrame. Never returns.
[[noreturn]] void NotEnoughMemory();
