// The Inflater's decoding tables: the constant tables of the format, the lookup tables of
// one code (a root table and its sub-tables, each its own block from AllocateTableBlock),
// and the flat tables of the fast loop, the fixed code's made once.
#include <string.h>

#include "codec/inflate_internal.h"

// Bases and extra-bit counts are indexed by symbol minus 257, the first symbol that is not a
// literal or end of block: a length is its base plus that many following bits, e.g. symbol 266
// (index 9) has base 13 and 1 extra bit and gives 13 or 14.
const WORD LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                             35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
// 99 marks symbols 286 and 287, which no stream may use.
const WORD LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                              3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// Indexed by the distance symbol itself. For example, symbol 4 has base 5 and 1 extra bit, so it
// covers distances 5 and 6.
const WORD DistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const WORD DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// BitMask[n] keeps the low n bits of the bit buffer, which is how the extra bits of a length or
// distance are read.
const WORD BitMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000f, 0x001f, 0x003f, 0x007f, 0x00ff,
                          0x01ff, 0x03ff, 0x07ff, 0x0fff, 0x1fff, 0x3fff, 0x7fff, 0xffff};

// BuildDecodeTable releases all three on a failed allocation. ReleaseHeldTables frees each one and
// resets it to null.
DecodeEntry *HeldTables[3];

// ---------------------------------------------------------------------------------------
// Decoding tables

INFLATE_CALL void FreeDecodeTable(DecodeEntry *table)
{
    // Each table sits one entry past its block's header, and the header's link holds the next
    // table's address. This walk therefore frees a whole chain, from the root table through every
    // sub-table, and stops at the null link.
    while (table) {
        DecodeEntry *header = table - 1;
        DecodeEntry *next = header->link;
        FreeTableBlock(header);
        table = next;
    }
}

INFLATE_CALL void ReleaseHeldTables()
{
    for (int i = 0; i < 3; i++) {
        FreeDecodeTable(HeldTables[i]);
        HeldTables[i] = 0;
    }
}

// The tables are built by level. Each level decodes r more bits, where i is the current code
// bit-reversed, w is the number of bits used by the levels above, and h is the level whose table
// is open.
INFLATE_CALL int BuildDecodeTable(const WORD *lengths, DWORD n, DWORD simple, const WORD *bases,
                                  const WORD *extras, DecodeEntry **table, int *rootBits)
{
    DWORD count[MAX_CODE_BITS + 1];
    memset(count, 0, sizeof(count));
    for (DWORD i = 0; i < n; i++) count[lengths[i]]++;
    // A code with no lengths at all builds no table: the result is 0, with a null table and root
    // width 0.
    if (count[0] == n) {
        *table = 0;
        *rootBits = 0;
        return 0;
    }

    int minLen = 1;
    while (count[minLen] == 0) minLen++;
    int maxLen = MAX_CODE_BITS;
    while (count[maxLen] == 0) maxLen--;
    // For example, a requested root of 9 for lengths 5 to 7 becomes 7, and a request of 3 for the
    // same lengths becomes 5.
    int r = *rootBits;
    if (r < minLen) r = minLen;
    if (r > maxLen) r = maxLen;
    *rootBits = r;

    // Symbols by length, then by symbol.
    WORD offset[MAX_CODE_BITS + 2];
    // offset[k] starts as the index in sorted where the symbols of length k begin. The loop below
    // advances it as it places each symbol.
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

    // y is the unused code space, doubled at each length. For lengths {1,1,1}, y starts at 2,
    // drops to -1 and gives 2. For {1,2}, it ends at 1, and that leftover becomes one invalid
    // dummy slot.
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
    // The tables are chained through the headers in the order they open, so *table ends up as the
    // root and FreeDecodeTable can reach the rest from it.
    DecodeEntry **chain = table;           // where the next table's address goes
    int h = -1;
    int w = -r;
    DWORD i = 0;
    DWORD next = 0;  // next entry of sorted
    *table = 0;

    for (int k = minLen; k <= maxLen; k++) {
        DWORD left = count[k];
        while (left--) {
            // A code longer than the bits the open levels cover needs a new sub-table.
            while (k > w + r) {
                h++;
                w += r;
                int z = maxLen - w;
                if (z > r) z = r;
                int j = k - w;
                DWORD c = left + 1;
                // The sub-table starts at k - w bits and grows while the longer codes still to
                // come need the room. It never grows past r bits or past what maxLen needs.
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
                // The extra leading entry is the header that carries the chain link.
                DecodeEntry *block = (DecodeEntry *)AllocateTableBlock((slots + 1) * sizeof(DecodeEntry));
                if (!block) {
                    // When h is 0, no table was chained yet, so there is nothing of this code's to
                    // free before the held tables are released.
                    if (h > 0) FreeDecodeTable(*table);
                    *table = 0;
                    ReleaseHeldTables();
                    NotEnoughMemory();
                }
                *chain = block + 1;
                chain = &block->link;
                *chain = 0;
                open[h] = block + 1;
                openSize[h] = slots;
                if (h > 0) {
                    prefix[h] = i;
                    // The parent slot for this prefix becomes a link: op 16 + j, bits r, pointing
                    // at the new table.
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
            // Once the real symbols run out, the dummy codes that fill an incomplete code become
            // invalid slots.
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
            // The entry fills every slot whose low k - w bits match the code, since the bits above
            // those belong to whatever follows.
            DWORD step = 1UL << (k - w);
            for (DWORD at = i >> w; at < openSize[h]; at += step) open[h][at] = entry;

            // This adds one to the code in reversed bit order. With k = 3, i = 011 (code 110)
            // becomes 111 (code 111).
            DWORD bit = 1UL << (k - 1);
            while (i & bit) {
                i ^= bit;
                bit >>= 1;
            }
            i ^= bit;

            // Sub-tables whose prefix no longer matches the low w bits of the next code are done,
            // so the walk climbs back to their parent.
            while (h > 0 && (i & ((1UL << w) - 1)) != prefix[h]) {
                h--;
                w -= r;
            }
        }
    }
    // A code with a single 1-bit length is left as complete.
    return (y != 0 && maxLen != 1) ? 1 : 0;
}

// Literals 0-143 take 8 bits, 144-255 take 9, symbols 256-279 take 7 and 280-287 take 8.
INFLATE_CALL void FixedLengths(WORD *lengths)
{
    int i = 0;
    for (; i < 144; i++) lengths[i] = 8;
    for (; i < 256; i++) lengths[i] = 9;
    for (; i < 280; i++) lengths[i] = 7;
    for (; i < 288; i++) lengths[i] = 8;
}

// ---------------------------------------------------------------------------------------
// Fast tables

DWORD FastLengths[1 << FAST_LENGTH_BITS];
DWORD FastDistances[1 << FAST_DISTANCE_BITS];
static DWORD FixedFastLengths[1 << FAST_LENGTH_BITS];
static DWORD FixedFastDistances[1 << FAST_DISTANCE_BITS];
static int FixedFastReady;
static int FixedDistanceLookAhead;

INFLATE_CALL int BuildFastTable(DWORD *fast, int fastBits, const WORD *lengths, DWORD n, DWORD simple,
                                const WORD *bases, const WORD *extras, const DecodeEntry *table, int rootBits)
{
    DWORD size = 1UL << fastBits;
    memset(fast, 0, size * sizeof(DWORD));
    int lookAhead = 0;
    // An empty code leaves every entry zero, so each of its lookups goes to the rules.
    if (!table) return 0;
    WORD count[MAX_CODE_BITS + 1];
    memset(count, 0, sizeof(count));
    for (DWORD i = 0; i < n; i++) count[lengths[i]]++;
    count[0] = 0;
    DWORD next[MAX_CODE_BITS + 1];
    DWORD code = 0;
    next[0] = 0;
    for (int k = 1; k <= MAX_CODE_BITS; k++) {
        // This is the canonical first code of each length. Because count[0] is zeroed, unused
        // symbols do not shift the codes.
        code = (code + count[k - 1]) << 1;
        next[k] = code;
    }
    for (DWORD symbol = 0; symbol < n; symbol++) {
        int k = lengths[symbol];
        if (!k) continue;
        // The code is taken even for symbols too long for the flat table, so later symbols of that
        // length get their right codes.
        DWORD canonical = next[k]++;
        if (k > fastBits) continue;
        DWORD reversed = 0;
        // Codes arrive most significant bit first, but the bit buffer is read from bit 0, so the
        // table index is the reversed code: for example 110 becomes 011.
        for (int b = 0; b < k; b++) reversed |= ((canonical >> b) & 1) << (k - 1 - b);

        DWORD kind, value, extra;
        if (symbol < simple) {
            if (symbol >= 256) continue;  // end of block
            kind = FAST_LITERAL;
            value = symbol;
            extra = 0;
        } else {
            extra = extras[symbol - simple];
            if (extra > 13) continue;  // a symbol no stream may use
            kind = FAST_COPY;
            value = bases[symbol - simple];
        }
        // need is what the rules fetch before they know this symbol: the root width, plus the
        // sub-table's width when the code is longer than the root.
        DWORD need = (DWORD)rootBits;
        if (k > rootBits) {
            const DecodeEntry *link = table + (reversed & BitMask[rootBits]);
            if (link->op <= OP_LITERAL || link->op == OP_INVALID) continue;
            need += link->op - 16u;
            if (k > rootBits + link->op - 16) continue;  // deeper than one sub-table
        }
        DWORD entry = (DWORD)k | need << 6 | extra << 11 | kind | value << 16;
        // With 11 index bits and a 7-bit code, the entry fills 16 slots.
        for (DWORD at = reversed; at < size; at += 1UL << k) fast[at] = entry;
        // need - k - extra is how far the rules look past the symbol's code and extra bits. The
        // function returns the largest such value.
        if ((int)(need - k - extra) > lookAhead) lookAhead = (int)(need - k - extra);
    }
    return lookAhead;
}

INFLATE_CALL int UseFixedFastTables(const DecodeEntry *lengthTable, int lengthRoot,
                                    const DecodeEntry *distanceTable, int distanceRoot)
{
    // The first call's tables decide the fixed flat tables and look-ahead, and later calls only
    // copy them.
    if (!FixedFastReady) {
        WORD lengths[288];
        FixedLengths(lengths);
        BuildFastTable(FixedFastLengths, FAST_LENGTH_BITS, lengths, 288, 257, LengthBase, LengthExtra,
                       lengthTable, lengthRoot);
        // The fixed distance code gives all of its 30 symbols 5 bits. With simple at 0, each of
        // them takes its base and extra bits from the distance tables.
        for (int i = 0; i < 30; i++) lengths[i] = 5;
        FixedDistanceLookAhead = BuildFastTable(FixedFastDistances, FAST_DISTANCE_BITS, lengths, 30, 0,
                                                DistanceBase, DistanceExtra, distanceTable, distanceRoot);
        FixedFastReady = 1;
    }
    memcpy(FastLengths, FixedFastLengths, sizeof(FastLengths));
    memcpy(FastDistances, FixedFastDistances, sizeof(FastDistances));
    return FixedDistanceLookAhead;
}
