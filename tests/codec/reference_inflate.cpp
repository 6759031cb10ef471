// The yardstick for the program's Inflater: the decoding rules written out plainly, one
// NextByte per byte, one table walk per code, one byte per copy step. It shares the
// program's state (SlideWindow, bit buffer, plumbing) so that both can be run on the same
// stream and compared call for call. Keep it simple; speed belongs in codec/inflate.cpp.
#include <string.h>

#include "base/abort.h"
#include "codec/inflate.h"
#include "extract/plumbing.h"

namespace reference {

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

static const WORD CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
static const WORD LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
// 99 marks symbols 286 and 287, which no stream may use.
static const WORD LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                     3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
static const WORD DistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const WORD DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static const WORD BitMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000f, 0x001f, 0x003f, 0x007f, 0x00ff,
                                 0x01ff, 0x03ff, 0x07ff, 0x0fff, 0x1fff, 0x3fff, 0x7fff, 0xffff};
static const int LiteralRootBits = 9;
static const int DistanceRootBits = 6;

// Bits at the top of BitBuffer that were fetched after the input had ended (NextByte
// delivered nothing and FetchedByte kept its old value). A well-formed stream may look at
// them but never uses them; dropping one means the input ended too early.
static WORD PhantomBits;
// Set by FlushWindow when a memory target would overflow MemoryLimit.
static int MemoryOverrun;
// The tables the current block holds, so that a failed allocation can give them back.
static DecodeEntry *HeldTables[3];

static const char NotEnoughMemoryText[] = "not enough memory";

// ---------------------------------------------------------------------------------------
// Decoding tables

static void FreeDecodeTable(DecodeEntry *table)
{
    while (table) {
        DecodeEntry *header = table - 1;
        DecodeEntry *next = header->link;
        LocalFree((HLOCAL)header);
        table = next;
    }
}

static void ReleaseHeldTables()
{
    for (int i = 0; i < 3; i++) {
        FreeDecodeTable(HeldTables[i]);
        HeldTables[i] = 0;
    }
}

// Builds the lookup tables of a canonical code: a root table *rootBits wide (clamped to the
// code's shortest and longest lengths, and given back) and sub-tables for longer codes.
// Symbols below simple are literals (op 16) or end of block (op 15); the others take their
// base and extra bits from bases/extras. Code space left over becomes invalid slots.
// Result 0, 1 (incomplete code, tables usable) or 2 (over-subscribed, nothing built).
static int BuildDecodeTable(const WORD *lengths, DWORD n, DWORD simple, const WORD *bases,
                            const WORD *extras, DecodeEntry **table, int *rootBits)
{
    DWORD count[MAX_CODE_BITS + 1];
    memset(count, 0, sizeof(count));
    for (DWORD i = 0; i < n; i++) count[lengths[i]]++;
    if (count[0] == n) {
        *table = 0;
        *rootBits = 0;
        return 0;
    }

    int minLen = 1;
    while (count[minLen] == 0) minLen++;
    int maxLen = MAX_CODE_BITS;
    while (count[maxLen] == 0) maxLen--;
    int r = *rootBits;
    if (r < minLen) r = minLen;
    if (r > maxLen) r = maxLen;
    *rootBits = r;

    // Symbols by length, then by symbol.
    WORD offset[MAX_CODE_BITS + 2];
    offset[1] = 0;
    for (int k = 1; k <= MAX_CODE_BITS; k++) offset[k + 1] = (WORD)(offset[k] + count[k]);
    WORD sorted[288];
    DWORD real = 0;
    for (DWORD i = 0; i < n; i++) {
        if (lengths[i]) {
            sorted[offset[lengths[i]]++] = (WORD)i;
            real++;
        }
    }

    LONG y = 1L << minLen;
    for (int k = minLen; k < maxLen; k++) {
        y -= (LONG)count[k];
        if (y < 0) return 2;
        y <<= 1;
    }
    y -= (LONG)count[maxLen];
    if (y < 0) return 2;
    count[maxLen] += (DWORD)y;  // dummy codes fill the rest of the space

    DecodeEntry *open[MAX_CODE_BITS];      // open table of each level
    DWORD openSize[MAX_CODE_BITS];         // its slot count
    DWORD prefix[MAX_CODE_BITS];           // code prefix at which it was opened
    DecodeEntry **chain = table;           // where the next table's address goes
    int h = -1;
    int w = -r;
    DWORD i = 0;
    DWORD next = 0;  // next entry of sorted
    *table = 0;

    for (int k = minLen; k <= maxLen; k++) {
        DWORD left = count[k];
        while (left--) {
            while (k > w + r) {
                h++;
                w += r;
                int z = maxLen - w;
                if (z > r) z = r;
                int j = k - w;
                DWORD c = left + 1;
                if ((1UL << j) > c && j < z) {
                    DWORD f = (1UL << j) - c;
                    const DWORD *more = &count[k];
                    for (;;) {
                        j++;
                        if (j == z) break;
                        f <<= 1;
                        more++;
                        if (f <= *more) break;
                        f -= *more;
                    }
                }
                DWORD slots = 1UL << j;
                DecodeEntry *block = (DecodeEntry *)LocalAlloc(LMEM_ZEROINIT, (slots + 1) * sizeof(DecodeEntry));
                if (!block) {
                    if (h > 0) FreeDecodeTable(*table);
                    *table = 0;
                    ReleaseHeldTables();
                    FatalError(NotEnoughMemoryText);
                }
                *chain = block + 1;
                chain = &block->link;
                *chain = 0;
                open[h] = block + 1;
                openSize[h] = slots;
                if (h > 0) {
                    prefix[h] = i;
                    DecodeEntry *slot = &open[h - 1][i >> (w - r)];
                    slot->op = (BYTE)(16 + j);
                    slot->bits = (BYTE)r;
                    slot->link = block + 1;
                }
            }

            DecodeEntry entry;
            entry.op = 0;
            entry.bits = (BYTE)(k - w);
            entry.value = 0;
            if (next >= real) {
                entry.op = OP_INVALID;
            } else {
                WORD symbol = sorted[next++];
                if (symbol < simple) {
                    entry.op = (BYTE)(symbol < 256 ? OP_LITERAL : OP_END_OF_BLOCK);
                    entry.value = symbol;
                } else {
                    entry.op = (BYTE)extras[symbol - simple];
                    entry.value = bases[symbol - simple];
                }
            }
            DWORD step = 1UL << (k - w);
            for (DWORD at = i >> w; at < openSize[h]; at += step) open[h][at] = entry;

            DWORD bit = 1UL << (k - 1);
            while (i & bit) {
                i ^= bit;
                bit >>= 1;
            }
            i ^= bit;

            while (h > 0 && (i & ((1UL << w) - 1)) != prefix[h]) {
                h--;
                w -= r;
            }
        }
    }
    return (y != 0 && maxLen != 1) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Bit input

static void NeedBits(int n)
{
    while (BitCount < n) {
        if (!NextByte(&FetchedByte)) PhantomBits += 8;
        BitBuffer |= (DWORD)FetchedByte << BitCount;
        BitCount += 8;
    }
}

// False when the bits to drop reach past the end of the input.
static int DropBits(int n)
{
    if (n > BitCount - PhantomBits) return 0;
    BitBuffer >>= n;
    BitCount -= n;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Output

void FlushWindow(DWORD count)
{
    const BYTE *from = SlideWindow;
    while (count) {
        DWORD piece = (DWORD)(CHUNK_SIZE - OutputCount);
        if (piece > count) piece = count;
        if (MemoryMode && MemoryLimit) {
            DWORD room = (DWORD)(MemoryLimit - OutputPointer);
            if (piece > room) {
                memcpy(OutputPointer, from, room);
                OutputPointer += room;
                OutputCount += (LONG)room;
                MemoryOverrun = 1;
                return;
            }
        }
        memcpy(OutputPointer, from, piece);
        OutputPointer += piece;
        OutputCount += (LONG)piece;
        from += piece;
        count -= piece;
        if (OutputCount >= CHUNK_SIZE) FlushOutput();
    }
}

// The window is full: pass it on and start again at 0. Nonzero when a memory target is full.
static int PassFullWindow()
{
    FlushWindow(WINDOW_SIZE);
    WindowPos = 0;
    return MemoryOverrun;
}

// ---------------------------------------------------------------------------------------
// Blocks

// Follows links from a root slot down to the slot of one code. Zero on an invalid code or
// when the input has ended.
static const DecodeEntry *LookUp(const DecodeEntry *table, int rootBits)
{
    NeedBits(rootBits);
    const DecodeEntry *slot = table + (BitBuffer & BitMask[rootBits]);
    while (slot->op > OP_LITERAL) {
        if (slot->op == OP_INVALID) return 0;
        if (!DropBits(slot->bits)) return 0;
        int e = slot->op - 16;
        NeedBits(e);
        slot = slot->link + (BitBuffer & BitMask[e]);
    }
    if (!DropBits(slot->bits)) return 0;
    return slot;
}

static int DecodeBlockCodes(const DecodeEntry *lengthTable, const DecodeEntry *distanceTable,
                            int lengthRoot, int distanceRoot)
{
    for (;;) {
        if (!lengthTable) return 1;  // an empty code has no symbols to find
        const DecodeEntry *slot = LookUp(lengthTable, lengthRoot);
        if (!slot) return 1;
        if (slot->op == OP_LITERAL) {
            SlideWindow[WindowPos++] = (BYTE)slot->value;
            if (WindowPos == WINDOW_SIZE && PassFullWindow()) return 1;
            continue;
        }
        if (slot->op == OP_END_OF_BLOCK) return 0;

        int e = slot->op;
        NeedBits(e);
        DWORD length = slot->value + (BitBuffer & BitMask[e]);
        if (!DropBits(e)) return 1;

        if (!distanceTable) return 1;
        slot = LookUp(distanceTable, distanceRoot);
        if (!slot) return 1;
        e = slot->op;
        NeedBits(e);
        DWORD source = ((DWORD)WindowPos - slot->value - (BitBuffer & BitMask[e])) & (WINDOW_SIZE - 1);
        if (!DropBits(e)) return 1;

        while (length) {
            source &= WINDOW_SIZE - 1;
            DWORD run = WINDOW_SIZE - (source > WindowPos ? source : WindowPos);
            if (length < run) run = length;
            length -= run;
            while (run--) SlideWindow[WindowPos++] = SlideWindow[source++];
            if (WindowPos == WINDOW_SIZE && PassFullWindow()) return 1;
        }
    }
}

static int CopyStoredBlock()
{
    DropBits(BitCount & 7);
    NeedBits(16);
    DWORD length = BitBuffer & 0xFFFF;
    if (!DropBits(16)) return 1;
    NeedBits(16);
    if (length != (~BitBuffer & 0xFFFF)) return 1;
    if (!DropBits(16)) return 1;
    while (length--) {
        NeedBits(8);
        if (BitCount - PhantomBits < 8) return 1;
        SlideWindow[WindowPos++] = (BYTE)BitBuffer;
        if (WindowPos == WINDOW_SIZE && PassFullWindow()) return 1;
        DropBits(8);
    }
    return 0;
}

static int DecodeFixedBlock()
{
    WORD lengths[288];
    int i = 0;
    for (; i < 144; i++) lengths[i] = 8;
    for (; i < 256; i++) lengths[i] = 9;
    for (; i < 280; i++) lengths[i] = 7;
    for (; i < 288; i++) lengths[i] = 8;
    DecodeEntry *lengthTable;
    int lengthRoot = 7;
    int result = BuildDecodeTable(lengths, 288, 257, LengthBase, LengthExtra, &lengthTable, &lengthRoot);
    if (result) return result;
    HeldTables[0] = lengthTable;

    for (i = 0; i < 30; i++) lengths[i] = 5;
    DecodeEntry *distanceTable;
    int distanceRoot = 5;
    // Thirty of the 32 five-bit codes: incomplete, and 30 and 31 decode as invalid.
    result = BuildDecodeTable(lengths, 30, 0, DistanceBase, DistanceExtra, &distanceTable, &distanceRoot);
    if (result == 2) {
        FreeDecodeTable(lengthTable);
        HeldTables[0] = 0;
        return 2;
    }
    HeldTables[1] = distanceTable;

    result = DecodeBlockCodes(lengthTable, distanceTable, lengthRoot, distanceRoot);
    ReleaseHeldTables();
    return result ? 1 : 0;
}

static int DecodeDynamicBlock()
{
    NeedBits(5);
    DWORD literalCount = 257 + (BitBuffer & 0x1F);
    if (!DropBits(5)) return 1;
    NeedBits(5);
    DWORD distanceCount = 1 + (BitBuffer & 0x1F);
    if (!DropBits(5)) return 1;
    NeedBits(4);
    DWORD lengthCodeCount = 4 + (BitBuffer & 0xF);
    if (!DropBits(4)) return 1;
    if (literalCount > 286 || distanceCount > 30) return 1;

    WORD lengths[286 + 30];
    DWORD i;
    for (i = 0; i < lengthCodeCount; i++) {
        NeedBits(3);
        lengths[CodeLengthOrder[i]] = (WORD)(BitBuffer & 7);
        if (!DropBits(3)) return 1;
    }
    for (; i < 19; i++) lengths[CodeLengthOrder[i]] = 0;

    DecodeEntry *codeTable;
    int codeRoot = 7;
    int result = BuildDecodeTable(lengths, 19, 19, 0, 0, &codeTable, &codeRoot);
    if (result) {
        if (result == 1) FreeDecodeTable(codeTable);
        return result;
    }
    if (!codeTable) return 1;  // no code-length code at all: nothing can be read
    HeldTables[2] = codeTable;

    DWORD total = literalCount + distanceCount;
    DWORD previous = 0;
    i = 0;
    while (i < total) {
        NeedBits(codeRoot);
        const DecodeEntry *slot = codeTable + (BitBuffer & BitMask[codeRoot]);
        // The unused half of a one-bit code-length code names no length.
        if (slot->op == OP_INVALID || !DropBits(slot->bits)) {
            ReleaseHeldTables();
            return 1;
        }
        DWORD symbol = slot->value;
        DWORD repeat;
        DWORD value;
        if (symbol < 16) {
            lengths[i++] = (WORD)symbol;
            previous = symbol;
            continue;
        }
        int ok;
        if (symbol == 16) {
            NeedBits(2);
            repeat = 3 + (BitBuffer & 3);
            ok = DropBits(2);
            value = previous;
        } else if (symbol == 17) {
            NeedBits(3);
            repeat = 3 + (BitBuffer & 7);
            ok = DropBits(3);
            value = 0;
            previous = 0;
        } else {
            NeedBits(7);
            repeat = 11 + (BitBuffer & 0x7F);
            ok = DropBits(7);
            value = 0;
            previous = 0;
        }
        if (!ok || i + repeat > total) {
            ReleaseHeldTables();
            return 1;
        }
        while (repeat--) lengths[i++] = (WORD)value;
    }
    ReleaseHeldTables();

    DecodeEntry *lengthTable;
    int lengthRoot = LiteralRootBits;
    result = BuildDecodeTable(lengths, literalCount, 257, LengthBase, LengthExtra, &lengthTable, &lengthRoot);
    if (result) {
        if (result == 1) FreeDecodeTable(lengthTable);
        return result;
    }
    HeldTables[0] = lengthTable;

    DecodeEntry *distanceTable;
    int distanceRoot = DistanceRootBits;
    result = BuildDecodeTable(lengths + literalCount, distanceCount, 0, DistanceBase, DistanceExtra,
                              &distanceTable, &distanceRoot);
    if (result) {
        if (result == 1) FreeDecodeTable(distanceTable);
        ReleaseHeldTables();
        return result;
    }
    HeldTables[1] = distanceTable;

    result = DecodeBlockCodes(lengthTable, distanceTable, lengthRoot, distanceRoot);
    ReleaseHeldTables();
    return result ? 1 : 0;
}

static int DecodeBlock(int *final)
{
    NeedBits(1);
    *final = (int)(BitBuffer & 1);
    if (!DropBits(1)) return 1;
    NeedBits(2);
    DWORD type = BitBuffer & 3;
    if (!DropBits(2)) return 1;
    if (type == 0) return CopyStoredBlock();
    if (type == 1) return DecodeFixedBlock();
    if (type == 2) return DecodeDynamicBlock();
    return 2;
}

int InflateStream()
{
    WindowPos = 0;
    BitBuffer = 0;
    BitCount = 0;
    PhantomBits = 0;
    MemoryOverrun = 0;
    int final = 0;
    do {
        int result = DecodeBlock(&final);
        if (result) return result;
    } while (!final);
    FlushWindow(WindowPos);
    return MemoryOverrun ? 1 : 0;
}

}  // namespace reference
