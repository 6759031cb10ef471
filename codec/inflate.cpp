// The Inflater: raw Deflate, one byte of input at a time through NextByte, every decoded
// byte through the 32 KiB SlideWindow, out through FlushWindow in 2048-byte pieces.
#include "codec/inflate.h"

#include <string.h>

#include "base/abort.h"
#include "extract/plumbing.h"

BYTE *SlideWindow;
WORD WindowPos;
DWORD BitBuffer;
WORD BitCount;
WORD FetchedByte;
int MemoryMode;
BYTE *MemoryLimit;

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
// Fast tables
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

static DWORD FastLengths[1 << FAST_LENGTH_BITS];
static DWORD FastDistances[1 << FAST_DISTANCE_BITS];
static DWORD FixedFastLengths[1 << FAST_LENGTH_BITS];
static DWORD FixedFastDistances[1 << FAST_DISTANCE_BITS];
static int FixedFastReady;
static int FixedDistanceLookAhead;

// Fills a flat table for the codes no longer than its width; table and rootBits are the
// code's tables as BuildDecodeTable made them, which tell what the rules would fetch.
// Returns the largest number of bits the rules look past the end of a symbol (its code
// and extra bits) when they look it up.
static int BuildFastTable(DWORD *fast, int fastBits, const WORD *lengths, DWORD n, DWORD simple,
                          const WORD *bases, const WORD *extras, const DecodeEntry *table, int rootBits)
{
    DWORD size = 1UL << fastBits;
    memset(fast, 0, size * sizeof(DWORD));
    int lookAhead = 0;
    if (!table) return 0;
    WORD count[MAX_CODE_BITS + 1];
    memset(count, 0, sizeof(count));
    for (DWORD i = 0; i < n; i++) count[lengths[i]]++;
    count[0] = 0;
    DWORD next[MAX_CODE_BITS + 1];
    DWORD code = 0;
    next[0] = 0;
    for (int k = 1; k <= MAX_CODE_BITS; k++) {
        code = (code + count[k - 1]) << 1;
        next[k] = code;
    }
    for (DWORD symbol = 0; symbol < n; symbol++) {
        int k = lengths[symbol];
        if (!k) continue;
        DWORD canonical = next[k]++;
        if (k > fastBits) continue;
        DWORD reversed = 0;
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
        DWORD need = (DWORD)rootBits;
        if (k > rootBits) {
            const DecodeEntry *link = table + (reversed & BitMask[rootBits]);
            if (link->op <= OP_LITERAL || link->op == OP_INVALID) continue;
            need += link->op - 16u;
            if (k > rootBits + link->op - 16) continue;  // deeper than one sub-table
        }
        DWORD entry = (DWORD)k | need << 6 | extra << 11 | kind | value << 16;
        for (DWORD at = reversed; at < size; at += 1UL << k) fast[at] = entry;
        if ((int)(need - k - extra) > lookAhead) lookAhead = (int)(need - k - extra);
    }
    return lookAhead;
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

static inline unsigned long long Load64(const BYTE *at)
{
    unsigned long long value;
    memcpy(&value, at, 8);  // little-endian on every target of this program
    return value;
}

static inline void Copy8(BYTE *to, const BYTE *from)
{
    unsigned long long value;
    memcpy(&value, from, 8);
    memcpy(to, &value, 8);
}

static inline void Copy4(BYTE *to, const BYTE *from)
{
    DWORD value;
    memcpy(&value, from, 4);
    memcpy(to, &value, 4);
}

// A copy that neither wraps nor fills the window, done as the byte-by-byte forward copy
// would: a source just behind the target repeats the latest bytes, a source ahead of it
// (the older part of the window) is read before it is overwritten. Writes stay inside
// [to, to + length): the bytes after it are still history that later copies may reach.
static inline void CopyInWindow(BYTE *to, const BYTE *from, DWORD length)
{
    if (from > to ? from - to >= 8 : to - from >= 8) {
        if (length >= 8) {
            DWORD i = 0;
            for (; i + 8 <= length; i += 8) Copy8(to + i, from + i);
            if (i < length) Copy8(to + length - 8, from + length - 8);
        } else if (length >= 4) {
            Copy4(to, from);
            Copy4(to + length - 4, from + length - 4);
        } else {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    } else if (to - from == 1) {
        memset(to, from[0], length);
    } else {
        for (DWORD i = 0; i < length; i++) to[i] = from[i];
    }
}

// Why the fast loop stopped.
enum {
    FAST_STOP,         // a symbol for the rules, or the end of the chunk is near
    FAST_WINDOW_FULL,  // a literal filled the window
    FAST_HARD_COPY,    // a copy that wraps around or fills the window
};

// Decodes literal/length and distance codes while whole symbols are certain to lie within
// the current chunk. Returns 1 when a memory target is full, else 0 with the state exactly
// as the rules would have it at a symbol boundary (or where the chunk ran short).
//
// The bit buffer is loaded eight bytes at a time, ahead of the rules. What the rules would
// have fetched is worked out only where the loop hands the input back. There, of all the
// literal/length lookups only the latest can matter: a later one asks for at least the
// root width from further on, and so does the lookup the rules make right after the loop
// stops. The same holds for distance lookups whenever no distance code makes the rules
// look further past its end than that root width (lookAhead); otherwise (trackDistances)
// the furthest distance look-ahead is kept as the loop goes.
template <bool trackDistances>
__attribute__((always_inline)) static inline int FastLoop()
{
    // The tables are reached by name: their addresses need no register in the loop.
    const DWORD *const lengthFast = FastLengths;
    const DWORD *const distanceFast = FastDistances;
    BYTE *window = SlideWindow;
    DWORD pos = WindowPos;
    const unsigned long long lengthMask = (1u << FAST_LENGTH_BITS) - 1;
    const unsigned long long distanceMask = (1u << FAST_DISTANCE_BITS) - 1;

    for (;;) {
        // Take the input over from the rules. InputPointer and BitCount stay as they are
        // until the input is handed back, and tell where the loop started.
        unsigned long long bits = BitBuffer & ((1UL << BitCount) - 1);  // bit 0: next unused bit
        unsigned count = BitCount;                                      // valid bits in bits
        const BYTE *next = InputPointer;                                // next byte to load
        const BYTE *const limit = InputPointer + InputAvailable - 8;    // last place for a load
        unsigned long distanceNeed = 0;  // furthest distance look-ahead from the start (tracked)
        unsigned long slack = 0;         // bits in hand beyond the furthest lookup of a symbol left half done
        DWORD hardLength = 0, hardDistance = 0;
        int reason = FAST_STOP;

        while (next <= limit) {
            // At least 48 bits in hand: a whole length/distance pair needs at most 37.
            if (count < 48) {
                bits |= Load64(next) << count;
                next += (63 - count) >> 3;
                count |= 56;
            }
            DWORD e = lengthFast[bits & lengthMask];
            if (e & FAST_LITERAL) {
                bits >>= FastCodeBits(e);
                count -= FastCodeBits(e);
                window[pos++] = (BYTE)(e >> 16);
                if (pos == WINDOW_SIZE) {
                    slack = count + FastCodeBits(e) - FastNeed(e);
                    reason = FAST_WINDOW_FULL;
                    break;
                }
                // Literals come in runs: take a second one without a refill (at least 37 bits
                // are still in hand).
                e = lengthFast[bits & lengthMask];
                if (!(e & FAST_LITERAL)) goto notLiteral;
                bits >>= FastCodeBits(e);
                count -= FastCodeBits(e);
                window[pos++] = (BYTE)(e >> 16);
                if (pos < WINDOW_SIZE) continue;
                slack = count + FastCodeBits(e) - FastNeed(e);
                reason = FAST_WINDOW_FULL;
                break;
            }
        notLiteral:
            if (!(e & FAST_COPY)) break;
            unsigned codeBits = FastCodeBits(e);
            unsigned lengthBits = codeBits + FastExtra(e);
            DWORD d = distanceFast[(bits >> lengthBits) & distanceMask];
            if (!(d & FAST_COPY)) break;  // leave the whole pair to the rules

            DWORD length = FastValue(e) + (DWORD)((bits >> codeBits) & BitMask[FastExtra(e)]);
            bits >>= lengthBits;
            count -= lengthBits;
            if (trackDistances) {
                unsigned long need = 8 * (unsigned long)(next - InputPointer) - count + FastNeed(d);
                if (need > distanceNeed) distanceNeed = need;
            }
            codeBits = FastCodeBits(d);
            unsigned distanceBits = codeBits + FastExtra(d);
            DWORD distance = FastValue(d) + (DWORD)((bits >> codeBits) & BitMask[FastExtra(d)]);
            bits >>= distanceBits;
            count -= distanceBits;

            DWORD source = (pos - distance) & (WINDOW_SIZE - 1);
            if (pos + length < WINDOW_SIZE && source + length <= WINDOW_SIZE) {
                CopyInWindow(window + pos, window + source, length);
                pos += length;
                continue;
            }
            // Both lookups of this pair (the smaller slack is the further look).
            unsigned long a = count + distanceBits + lengthBits - FastNeed(e);
            unsigned long b = count + distanceBits - FastNeed(d);
            slack = a < b ? a : b;
            hardLength = length;
            hardDistance = distance;
            reason = FAST_HARD_COPY;
            break;
        }

        // How far the rules would have fetched, in bits from where the loop started:
        // everything used, what was tracked, and the lookups of the symbol the loop stopped
        // in. (A lookup happens with at least 37 bits in hand and looks at most 18 bits
        // ahead, so slack is never negative.)
        const BYTE *const start = InputPointer;
        const unsigned long startBits = BitCount;
        unsigned long loaded = startBits + 8 * (unsigned long)(next - start);
        unsigned long used = loaded - count;
        unsigned long fetched = used;
        if (trackDistances && distanceNeed + startBits > fetched) fetched = distanceNeed + startBits;
        if (reason != FAST_STOP && loaded - slack > fetched) fetched = loaded - slack;
        // Hand the input back as the rules would have left it.
        unsigned long bytes = fetched > startBits ? (fetched - startBits + 7) >> 3 : 0;
        InputPointer = (BYTE *)start + bytes;
        InputAvailable -= (LONG)bytes;
        BitCount = (WORD)(startBits + 8 * bytes - used);
        BitBuffer = (DWORD)(bits & ((1ULL << BitCount) - 1));
        if (bytes) FetchedByte = start[bytes - 1];

        if (reason == FAST_STOP) {
            WindowPos = (WORD)pos;
            return 0;
        }
        if (reason == FAST_WINDOW_FULL) {
            if (PassFullWindow()) return 1;
            pos = 0;
            continue;
        }
        // The plain copy, flushing the window whenever it fills.
        DWORD length = hardLength;
        DWORD source = (pos - hardDistance) & (WINDOW_SIZE - 1);
        while (length) {
            source &= WINDOW_SIZE - 1;
            DWORD run = WINDOW_SIZE - (source > pos ? source : pos);
            if (length < run) run = length;
            length -= run;
            while (run--) window[pos++] = window[source++];
            if (pos == WINDOW_SIZE) {
                if (PassFullWindow()) return 1;
                pos = 0;
            }
        }
        WindowPos = (WORD)pos;
    }
}

// The fast loop, compiled once for any processor and, on x86, once more for processors with
// BMI2, whose shifts by a register count are single, flag-free instructions (the loop's
// critical path is lookup, shift, lookup). Chosen once, by cpuid.
template <bool trackDistances>
__attribute__((noinline)) static int DecodeCodesFast()
{
    return FastLoop<trackDistances>();
}

#if defined(__i386__) || defined(__x86_64__)
#define INFLATE_HAS_BMI2 1
#include <cpuid.h>

template <bool trackDistances>
__attribute__((noinline, target("bmi2"))) static int DecodeCodesFastBmi2()
{
    return FastLoop<trackDistances>();
}

// -1 until first asked; read with cpuid directly (the stub runs no run-time start-up).
static int ProcessorBmi2 = -1;

static int HasBmi2()
{
    if (ProcessorBmi2 < 0) {
        unsigned int eax, ebx = 0, ecx, edx;
        ProcessorBmi2 = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & (1u << 8)) ? 1 : 0;
    }
    return ProcessorBmi2;
}
#endif

static int RunFastLoop(int track)
{
#if INFLATE_HAS_BMI2
    if (HasBmi2()) return track ? DecodeCodesFastBmi2<true>() : DecodeCodesFastBmi2<false>();
#endif
    return track ? DecodeCodesFast<true>() : DecodeCodesFast<false>();
}

// Bytes of the chunk the fast loop wants before it is worth entering.
#define FAST_INPUT_MARGIN 16

// The fast loop runs on FastLengths and FastDistances, which the caller has filled for this
// block; distanceLookAhead is what BuildFastTable said of the distance code.
static int DecodeBlockCodes(const DecodeEntry *lengthTable, const DecodeEntry *distanceTable,
                            int lengthRoot, int distanceRoot, int distanceLookAhead)
{
    int track = distanceLookAhead > lengthRoot;
    for (;;) {
        if (!lengthTable) return 1;  // an empty code has no symbols to find
        if (InputAvailable >= FAST_INPUT_MARGIN && !PhantomBits) {
            if (RunFastLoop(track)) return 1;
        }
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
    while (length) {
        if (BitCount == 0 && InputAvailable > 0) {
            // Nothing buffered: the bytes the rules would fetch one by one from this chunk
            // are copied at once, up to the chunk's end or the window's.
            DWORD run = length;
            if (run > (DWORD)InputAvailable) run = (DWORD)InputAvailable;
            if (run > (DWORD)(WINDOW_SIZE - WindowPos)) run = WINDOW_SIZE - WindowPos;
            memcpy(SlideWindow + WindowPos, InputPointer, run);
            InputPointer += run;
            InputAvailable -= (LONG)run;
            FetchedByte = InputPointer[-1];
            WindowPos = (WORD)(WindowPos + run);
            length -= run;
            if (WindowPos == WINDOW_SIZE && PassFullWindow()) return 1;
            continue;
        }
        NeedBits(8);
        if (BitCount - PhantomBits < 8) return 1;
        SlideWindow[WindowPos++] = (BYTE)BitBuffer;
        if (WindowPos == WINDOW_SIZE && PassFullWindow()) return 1;
        DropBits(8);
        length--;
    }
    return 0;
}

static void FixedLengths(WORD *lengths)
{
    int i = 0;
    for (; i < 144; i++) lengths[i] = 8;
    for (; i < 256; i++) lengths[i] = 9;
    for (; i < 280; i++) lengths[i] = 7;
    for (; i < 288; i++) lengths[i] = 8;
}

static int DecodeFixedBlock()
{
    WORD lengths[288];
    int i;
    FixedLengths(lengths);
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

    if (!FixedFastReady) {
        // The fixed codes never change: their flat tables are made once.
        FixedLengths(lengths);
        BuildFastTable(FixedFastLengths, FAST_LENGTH_BITS, lengths, 288, 257, LengthBase, LengthExtra,
                       lengthTable, lengthRoot);
        for (i = 0; i < 30; i++) lengths[i] = 5;
        FixedDistanceLookAhead = BuildFastTable(FixedFastDistances, FAST_DISTANCE_BITS, lengths, 30, 0,
                                                DistanceBase, DistanceExtra, distanceTable, distanceRoot);
        FixedFastReady = 1;
    }
    memcpy(FastLengths, FixedFastLengths, sizeof(FastLengths));
    memcpy(FastDistances, FixedFastDistances, sizeof(FastDistances));
    result = DecodeBlockCodes(lengthTable, distanceTable, lengthRoot, distanceRoot, FixedDistanceLookAhead);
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

    BuildFastTable(FastLengths, FAST_LENGTH_BITS, lengths, literalCount, 257, LengthBase, LengthExtra,
                   lengthTable, lengthRoot);
    int lookAhead = BuildFastTable(FastDistances, FAST_DISTANCE_BITS, lengths + literalCount, distanceCount, 0,
                                   DistanceBase, DistanceExtra, distanceTable, distanceRoot);
    result = DecodeBlockCodes(lengthTable, distanceTable, lengthRoot, distanceRoot, lookAhead);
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
