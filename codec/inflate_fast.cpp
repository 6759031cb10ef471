// The Inflater's fast loop: literal/length and distance codes decoded through the flat
// tables from a 64-bit bit buffer loaded eight bytes at a time, handing the input back
// exactly as the byte-at-a-time rules would have left it.
#include <string.h>

#include "codec/inflate_internal.h"

// The bit buffer is one machine word: 64 bits on the host, 32 in the stub, where a wider one
// would take two registers of the few there are and two instructions for every shift.
typedef size_t BitWord;
#define WORD_BITS (8 * sizeof(BitWord))

// Bits a literal/length lookup needs in hand after a refill: the flat table's index (11) and
// the furthest the rules look at (a root of 9 and a sub-table of 9). A lookup within a run of
// literals needs only the index, except for the literal that fills the window (the loop stops
// there and hands the input back with everything up to the rules' furthest look).
#define LOOKUP_BITS 18
// Bits a length with its extra bits and what follows need: on the host the whole pair (16 +
// 21), in the stub the length and the distance lookup (16 + 8).
#define PAIR_HEAD_BITS (WORD_BITS == 64 ? 37 : 24)
// Bits a distance with its extra bits needs (8 + 13), which also cover its look-ahead (12).
#define DISTANCE_BITS (WORD_BITS == 64 ? 0 : 21)

static inline BitWord LoadWord(const BYTE *at)
{
    BitWord value;
    memcpy(&value, at, sizeof value);  // little-endian on every target of this program
    return value;
}

// Tops the bit buffer up to at least WORD_BITS - 8 bits from whole bytes at next. Where it
// already holds that many, the bits it ORs in again are the same ones, and next stays.
// On the host one refill per turn covers a whole length/distance pair (at most 37 bits).
__attribute__((always_inline)) static inline void Refill(BitWord &bits, unsigned &count, const BYTE *&next)
{
    bits |= LoadWord(next) << count;
    next += (WORD_BITS - 1 - count) >> 3;
    count |= WORD_BITS - 8;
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
__attribute__((always_inline)) static inline void CopyInWindow(BYTE *to, const BYTE *from, DWORD length)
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
static inline int FastLoop(int trackDistances)
{
    // The tables are reached by name: their addresses need no register in the loop.
    const DWORD *const lengthFast = FastLengths;
    const DWORD *const distanceFast = FastDistances;
    BYTE *window = SlideWindow;
    DWORD pos = WindowPos;
    const BitWord lengthMask = (1u << FAST_LENGTH_BITS) - 1;
    const BitWord distanceMask = (1u << FAST_DISTANCE_BITS) - 1;

    for (;;) {
        // Take the input over from the rules. InputPointer and BitCount stay as they are
        // until the input is handed back, and tell where the loop started.
        // (Kept in locals: the window's bytes are stores the compiler cannot tell apart from
        // the globals, which it would read again after each.)
        const BYTE *const start = InputPointer;
        const unsigned long startBits = BitCount;
        BitWord bits = BitBuffer & ((1UL << startBits) - 1);  // bit 0: next unused bit
        unsigned count = startBits;                           // valid bits in bits
        const BYTE *next = start;                             // next byte to load
        const BYTE *const limit = start + InputAvailable - 8;  // last place for a load
        unsigned long distanceNeed = 0;  // furthest distance look-ahead from the start (tracked)
        long slack = 0;  // bits in hand beyond the furthest lookup of a symbol left half done (below 0: short of it)
        DWORD hardLength = 0, hardDistance = 0;
        int reason = FAST_STOP;
        DWORD e = 0;
        // Within the turns the window is written through out alone: one register fewer
        // than a base and a position, which the i686 has few of.
        BYTE *out = window + pos;
        BYTE *const windowEnd = window + WINDOW_SIZE;

        // Each turn starts with a literal/length entry looked up with at least LOOKUP_BITS in
        // hand; the next turn's entry is looked up before a copy, so that the load overlaps it.
        if (next <= limit) {
            Refill(bits, count, next);
            e = lengthFast[bits & lengthMask];
        }
        while (next <= limit) {
            if (e & FAST_LITERAL) {
                // Literals come in runs: take the next one without a refill while the bits in
                // hand still cover a lookup (its table index).
                for (;;) {
                    bits >>= FastCodeBits(e);
                    count -= FastCodeBits(e);
                    *out++ = (BYTE)(e >> 16);
                    if (out == windowEnd) {
                        slack = (long)count + (long)FastCodeBits(e) - (long)FastNeed(e);  // never below 0
                        reason = FAST_WINDOW_FULL;
                        goto stopped;
                    }
                    // The literal that fills the window is taken after a refill: the input
                    // handed back there holds bits up to the rules' furthest look, which only a
                    // lookup with LOOKUP_BITS in hand has loaded.
                    if (count < FAST_LENGTH_BITS || out + 1 == windowEnd) break;
                    e = lengthFast[bits & lengthMask];
                    if (!(e & FAST_LITERAL)) goto notLiteral;
                }
                if (next > limit) break;
                Refill(bits, count, next);
                e = lengthFast[bits & lengthMask];
                continue;
            }
        notLiteral:
            if (!(e & FAST_COPY)) break;
            unsigned codeBits = FastCodeBits(e);
            unsigned lengthBits = codeBits + FastExtra(e);
            // The length and the distance's lookup (at most 16 + 8 bits).
            if (count < PAIR_HEAD_BITS) {
                if (next > limit) break;
                Refill(bits, count, next);
            }
            DWORD d = distanceFast[(bits >> lengthBits) & distanceMask];
            if (!(d & FAST_COPY)) break;  // leave the whole pair to the rules

            DWORD length = FastValue(e) + (DWORD)((bits >> codeBits) & BitMask[FastExtra(e)]);
            bits >>= lengthBits;
            count -= lengthBits;
            // The distance with its extra bits (at most 8 + 13) and its look-ahead (at most 12).
            if (count < DISTANCE_BITS) Refill(bits, count, next);
            if (trackDistances) {
                unsigned long need = 8 * (unsigned long)(next - start) - count + FastNeed(d);
                if (need > distanceNeed) distanceNeed = need;
            }
            codeBits = FastCodeBits(d);
            unsigned distanceBits = codeBits + FastExtra(d);
            DWORD distance = FastValue(d) + (DWORD)((bits >> codeBits) & BitMask[FastExtra(d)]);
            bits >>= distanceBits;
            count -= distanceBits;

            DWORD source = ((DWORD)(out - window) - distance) & (WINDOW_SIZE - 1);
            if (out + length < windowEnd && source + length <= WINDOW_SIZE) {
                BYTE *at = out;
                out += length;
                if (next <= limit) {
                    Refill(bits, count, next);
                    e = lengthFast[bits & lengthMask];
                    CopyInWindow(at, window + source, length);
                    continue;
                }
                CopyInWindow(at, window + source, length);
                break;
            }
            // Both lookups of this pair (the smaller slack is the further look).
            long a = (long)(count + distanceBits + lengthBits) - (long)FastNeed(e);
            long b = (long)(count + distanceBits) - (long)FastNeed(d);
            slack = a < b ? a : b;
            hardLength = length;
            hardDistance = distance;
            reason = FAST_HARD_COPY;
            break;
        }

    stopped:
        pos = (DWORD)(out - window);
        // How far the rules would have fetched, in bits from where the loop started:
        // everything used, what was tracked, and the lookups of the symbol the loop stopped
        // in. (A lookup happens with at least LOOKUP_BITS in hand and looks at most that
        // far ahead, so slack is never negative.)
        unsigned long loaded = startBits + 8 * (unsigned long)(next - start);
        unsigned long used = loaded - count;
        unsigned long fetched = used;
        if (trackDistances && distanceNeed + startBits > fetched) fetched = distanceNeed + startBits;
        if (reason != FAST_STOP && (long)loaded - slack > (long)fetched) fetched = (unsigned long)((long)loaded - slack);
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

INFLATE_CALL int RunFastLoop(int track)
{
    return FastLoop(track);
}
