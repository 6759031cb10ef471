// The Inflater's pieces among themselves: the decoding tables (inflate_tables.cpp), the fast
// loop (inflate_fast.cpp) and the block decoders with the window (inflate.cpp). Only those
// three files include this header.
#pragma once
#include "codec/inflate.h"
#include "codec/ports.h"

// One slot of a decoding table. op: 0-13 length/distance with that many extra bits, 15 end
// of block, 16 literal, 17-98 link to a sub-table indexed by op-16 more bits, 99 invalid.
struct DecodeEntry {
    BYTE op;
    BYTE bits;
    union {
        WORD value;
        DecodeEntry *link;
    };
};

#define OP_END_OF_BLOCK 15
#define OP_LITERAL 16
#define OP_INVALID 99
#define MAX_CODE_BITS 16

// Calls between the Inflater's files. On 32-bit x86 they pass their first three arguments
// in registers, as the compiler does by itself for calls within one file: the stub stays
// as small as when the Inflater was one file.
#if defined(__i386__)
#define INFLATE_CALL __attribute__((regparm(3)))
#else
#define INFLATE_CALL
#endif

extern const WORD LengthBase[31];
extern const WORD LengthExtra[31];
extern const WORD DistanceBase[30];
extern const WORD DistanceExtra[30];
extern const WORD BitMask[17];  // entry n is 2^n - 1

// ---------------------------------------------------------------------------------------
// Decoding tables (inflate_tables.cpp)

// The tables the current block holds, so that a failed allocation can give them back.
extern DecodeEntry *HeldTables[3];

INFLATE_CALL void FreeDecodeTable(DecodeEntry *table);
INFLATE_CALL void ReleaseHeldTables();
// Builds the lookup tables of a canonical code: a root table *rootBits wide (clamped to the
// code's shortest and longest lengths, and given back) and sub-tables for longer codes.
// Symbols below simple are literals (op 16) or end of block (op 15); the others take their
// base and extra bits from bases/extras. Code space left over becomes invalid slots.
// Result 0, 1 (incomplete code, tables usable) or 2 (over-subscribed, nothing built).
INFLATE_CALL int BuildDecodeTable(const WORD *lengths, DWORD n, DWORD simple, const WORD *bases,
                                  const WORD *extras, DecodeEntry **table, int *rootBits);
// The fixed literal/length code's 288 lengths (RFC 1951, 3.2.6).
INFLATE_CALL void FixedLengths(WORD *lengths);

// ---------------------------------------------------------------------------------------
// Fast tables (inflate_tables.cpp), read by the fast loop (inflate_fast.cpp)
//
// Besides the tables above, each block gets flat tables indexed by 11 (literal/length) and
// 8 (distance) bits, so that most codes take one lookup in a 64-bit bit buffer filled
// several bytes at a time from the current input chunk. The byte-at-a-time rules stay the
// yardstick: every fast entry also records how many bits those rules would have asked for
// when they met the code (the root width, plus the sub-table's width for a longer code),
// so that when the fast loop stops, the input it hands back is exactly what the rules would
// have fetched: same InputPointer, InputAvailable, BitBuffer, BitCount and FetchedByte, and
// no refill earlier or later than they would make it. Anything unusual (end of block,
// invalid or long codes, the end of the chunk) is left to the rules themselves.

#define FAST_LENGTH_BITS 11
#define FAST_DISTANCE_BITS 8
// Entry layout: bits 0-5 code length, 6-10 bits the rules need, 11-14 extra bits, 15 length
// or distance, 16-30 the byte or base, 31 literal. Zero: leave it to the rules.
#define FAST_COPY 0x8000u
#define FAST_LITERAL 0x80000000u
#define FastCodeBits(e) ((e) & 63u)
#define FastNeed(e) (((e) >> 6) & 31u)
#define FastExtra(e) (((e) >> 11) & 15u)
#define FastValue(e) (((e) >> 16) & 0x7FFFu)

// The current block's flat tables.
extern DWORD FastLengths[1 << FAST_LENGTH_BITS];
extern DWORD FastDistances[1 << FAST_DISTANCE_BITS];

// Fills a flat table for the codes no longer than its width; table and rootBits are the
// code's tables as BuildDecodeTable made them, which tell what the rules would fetch.
// Returns the largest number of bits the rules look past the end of a symbol (its code
// and extra bits) when they look it up.
INFLATE_CALL int BuildFastTable(DWORD *fast, int fastBits, const WORD *lengths, DWORD n, DWORD simple,
                                const WORD *bases, const WORD *extras, const DecodeEntry *table, int rootBits);
// Puts the fixed code's flat tables into FastLengths and FastDistances; the fixed code never
// changes, so they are made once, from the fixed code's tables as BuildDecodeTable made
// them. Returns what BuildFastTable said of the fixed distance code.
INFLATE_CALL int UseFixedFastTables(const DecodeEntry *lengthTable, int lengthRoot,
                                    const DecodeEntry *distanceTable, int distanceRoot);

// ---------------------------------------------------------------------------------------
// The fast loop (inflate_fast.cpp)

// Decodes literal/length and distance codes on FastLengths and FastDistances while whole
// symbols are certain to lie within the current chunk; track: some distance code makes the
// rules look further past its end than the literal/length root width. Returns 1 when a
// memory target is full, else 0 with the state exactly as the rules would have it at a
// symbol boundary (or where the chunk ran short).
INFLATE_CALL int RunFastLoop(int track);

// ---------------------------------------------------------------------------------------
// The window (inflate.cpp)

// Set by FlushWindow when a memory target would overflow MemoryLimit.
extern int MemoryOverrun;

// The window is full: pass it on and start again at 0. Nonzero when a memory target is full.
// Inline, so that the fast loop around it compiles as it did when the Inflater was one
// file; where it is not inlined, the program keeps one copy.
inline int PassFullWindow()
{
    FlushWindow(WINDOW_SIZE);
    WindowPos = 0;
    return MemoryOverrun;
}
