// The LZMA decoder for ZIP entries of method 14. Like the Inflater it pulls the entry's bytes
// through NextByte and hands decoded bytes to OutputPointer/OutputCount and FlushOutput in
// pieces of at most CHUNK_SIZE (codec/ports.h); its dictionary and probability tables come
// from AllocateTableBlock and are given back before it returns.
//
// An entry's data starts with a small header: a version (2 bytes, not looked at), the size
// of the properties (2 bytes, always 5) and the properties: one byte for lc, lp and pb and a
// 4-byte dictionary size. The stream itself follows. The writer may or may not end it with
// an end marker (the ZIP flags' bit 1 says which); every entry's size is known here, so the
// decoder stops at that size and takes a marker right there when one follows, whatever the
// bit says.
//
// Memory while an entry decodes: a dictionary of the smaller of the stream's dictionary size
// (raised to 4 KiB and to a multiple of 16, as other decoders do) and the entry's size, plus
// 2 x (1846 + 768 << (lc + lp)) bytes of probabilities: 15.6 KiB for the usual lc=3, lp=0, at
// most 6.3 MiB for lc=8, lp=4. A dictionary above LZMA_DICTIONARY_LIMIT is not taken.
#pragma once
#include "codec/ports.h"

#define LZMA_DICTIONARY_LIMIT (64UL << 20)

#define LZMA_DONE 0
#define LZMA_BAD_DATA 1     // damaged or truncated data, bad properties, more data than declared
#define LZMA_TOO_LARGE 2    // the dictionary needed is above LZMA_DICTIONARY_LIMIT

// Decodes one entry of exactly outSize bytes. A marker met earlier, a stream that goes on
// past outSize or does not end cleanly there gives LZMA_BAD_DATA; nothing is passed on
// beyond outSize. No memory for the tables ends in NotEnoughMemory.
int LzmaStream(DWORD outSize);

// Gives back the blocks of a decode that an unwind left (a failed write or read, a cancel).
void ReleaseLzmaBlocks();
