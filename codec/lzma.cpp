// The LZMA decoder: a range decoder over NextByte's bytes, the adaptive bit models of the
// format, and a circular dictionary that the decoded bytes pass through on their way out.
// Plain and small rather than fast: one bit at a time, no lookup tables.
#include "codec/lzma.h"

#include <string.h>

#define TOP_VALUE (1UL << 24)
#define MODEL_BITS 11
#define MOVE_BITS 5
#define STATES 12
#define MATCH_MIN 2

// The bit decoder is inlined where the build optimises for speed (it is where the time goes);
// the stub, built for size, keeps one copy of it.
#if defined(__OPTIMIZE_SIZE__)
#define LZMA_HOT
#else
#define LZMA_HOT inline __attribute__((always_inline))
#endif

// Offsets of the bit models in one block of WORDs; the literal coders come last, 0x300 for
// each of the 1 << (lc + lp) contexts.
enum {
    IS_MATCH = 0,
    IS_REP = IS_MATCH + (STATES << 4),
    IS_REP_G0 = IS_REP + STATES,
    IS_REP_G1 = IS_REP_G0 + STATES,
    IS_REP_G2 = IS_REP_G1 + STATES,
    IS_REP0_LONG = IS_REP_G2 + STATES,
    POS_SLOT = IS_REP0_LONG + (STATES << 4),
    SPEC_POS = POS_SLOT + (4 << 6),
    ALIGN = SPEC_POS + 114,
    LEN_CODER = ALIGN + 16,
    REP_LEN_CODER = LEN_CODER + 514,
    LITERAL = REP_LEN_CODER + 514,  // 1846 models before the literals
};
// Within a length coder: two choices, eight 3-bit trees per position state each for the
// low and middle lengths, one 8-bit tree for the rest.
enum { LEN_CHOICE = 0, LEN_CHOICE2 = 1, LEN_LOW = 2, LEN_MID = LEN_LOW + 128, LEN_HIGH = LEN_MID + 128 };

static WORD *Models;
static BYTE *Dictionary;
static DWORD DictionarySize;
static DWORD DictionaryPos;  // where the next byte goes
static DWORD PendingFrom;    // first byte not yet passed on
static DWORD TotalOut;
static int InputEnded;

// The range decoder's state lives in the decoding loop's frame rather than here, so that the
// compiler can keep it in registers.
struct RangeDecoder {
    DWORD range;
    DWORD code;
};

void ReleaseLzmaBlocks()
{
    if (Models) FreeTableBlock(Models);
    if (Dictionary) FreeTableBlock(Dictionary);
    Models = 0;
    Dictionary = 0;
}

// ---------------------------------------------------------------------------------------
// Range decoder

static DWORD TakeNextChunkByte()
{
    WORD byte = 0;
    if (!NextByte(&byte)) InputEnded = 1;
    return byte;
}

static LZMA_HOT DWORD TakeByte()
{
    // The chunk's bytes are read in place, as NextByte would hand them over.
    if (InputAvailable > 0) {
        InputAvailable--;
        return *InputPointer++;
    }
    return TakeNextChunkByte();
}

static LZMA_HOT void Normalize(RangeDecoder *rc)
{
    if (rc->range < TOP_VALUE) {
        rc->range <<= 8;
        rc->code = (rc->code << 8) | TakeByte();
    }
}

static LZMA_HOT DWORD DecodeBit(RangeDecoder *rc, WORD *model)
{
    Normalize(rc);
    DWORD bound = (rc->range >> MODEL_BITS) * *model;
    if (rc->code < bound) {
        rc->range = bound;
        *model += ((1 << MODEL_BITS) - *model) >> MOVE_BITS;
        return 0;
    }
    rc->range -= bound;
    rc->code -= bound;
    *model -= *model >> MOVE_BITS;
    return 1;
}

// A tree of 2^bits - 1 models, indexed from 1; the most significant bit comes first.
static DWORD DecodeTree(RangeDecoder *rc, WORD *models, int bits)
{
    DWORD m = 1;
    for (int i = 0; i < bits; i++) m = (m << 1) | DecodeBit(rc, models + m);
    return m - (1UL << bits);
}

// The same tree read least significant bit first.
static DWORD DecodeReverseTree(RangeDecoder *rc, WORD *models, int bits)
{
    DWORD m = 1, symbol = 0;
    for (int i = 0; i < bits; i++) {
        DWORD bit = DecodeBit(rc, models + m);
        m = (m << 1) | bit;
        symbol |= bit << i;
    }
    return symbol;
}

// Bits of equal probability, without a model.
static DWORD DecodeDirect(RangeDecoder *rc, int bits)
{
    DWORD result = 0;
    while (bits--) {
        Normalize(rc);
        rc->range >>= 1;
        result <<= 1;
        if (rc->code >= rc->range) {
            rc->code -= rc->range;
            result |= 1;
        }
    }
    return result;
}

// The encoder's last bytes leave the range decoder at exactly 0, with all of the entry's
// input read: bytes left behind would be taken for the next record. At 0 the next bit would
// decode as 0 whatever its model, so a stream that goes on to an end marker never looks
// finished here.
static int Finished(RangeDecoder *rc)
{
    Normalize(rc);
    if (rc->code != 0 || InputEnded) return 0;
    WORD extra;
    return !NextByte(&extra);
}

// ---------------------------------------------------------------------------------------
// Lengths and distances

// A match length less MATCH_MIN: 0-7, 8-15 or 16-271.
static DWORD DecodeLength(RangeDecoder *rc, WORD *coder, DWORD posState)
{
    if (!DecodeBit(rc, coder + LEN_CHOICE)) return DecodeTree(rc, coder + LEN_LOW + (posState << 3), 3);
    if (!DecodeBit(rc, coder + LEN_CHOICE2)) return 8 + DecodeTree(rc, coder + LEN_MID + (posState << 3), 3);
    return 16 + DecodeTree(rc, coder + LEN_HIGH, 8);
}

// A match distance less one; 0xFFFFFFFF is the end marker.
static DWORD DecodeDistance(RangeDecoder *rc, DWORD length)
{
    DWORD lengthState = length < 3 ? length : 3;
    DWORD slot = DecodeTree(rc, Models + POS_SLOT + (lengthState << 6), 6);
    if (slot < 4) return slot;
    int direct = (int)(slot >> 1) - 1;
    DWORD distance = (2 | (slot & 1)) << direct;
    if (slot < 14) return distance + DecodeReverseTree(rc, Models + SPEC_POS + distance - slot - 1, direct);
    distance += DecodeDirect(rc, direct - 4) << 4;
    return distance + DecodeReverseTree(rc, Models + ALIGN, 4);
}

// ---------------------------------------------------------------------------------------
// Dictionary and output

// Passes the decoded bytes not yet passed on to the output cursors, in pieces that end
// where the output piece is full.
static void PassPending()
{
    while (PendingFrom < DictionaryPos) {
        DWORD piece = (DWORD)(CHUNK_SIZE - OutputCount);
        if (piece > DictionaryPos - PendingFrom) piece = DictionaryPos - PendingFrom;
        memcpy(OutputPointer, Dictionary + PendingFrom, piece);
        OutputPointer += piece;
        OutputCount += (LONG)piece;
        PendingFrom += piece;
        if (OutputCount >= CHUNK_SIZE) FlushOutput();
    }
    if (DictionaryPos == DictionarySize) {
        DictionaryPos = 0;
        PendingFrom = 0;
    }
}

static void PutByte(BYTE byte)
{
    Dictionary[DictionaryPos++] = byte;
    TotalOut++;
    if (DictionaryPos == DictionarySize || DictionaryPos - PendingFrom >= CHUNK_SIZE) PassPending();
}

// Repeats length bytes from distance + 1 back, in runs that stop at the end of the dictionary
// (of the source or of the target) and at a piece to pass on; the caller has checked that
// the distance is within what was decoded and the length within the entry.
static void CopyMatch(DWORD distance, DWORD length)
{
    DWORD from = DictionaryPos - distance - 1;
    if (DictionaryPos <= distance) from += DictionarySize;
    while (length) {
        DWORD run = length;
        if (run > DictionarySize - DictionaryPos) run = DictionarySize - DictionaryPos;
        if (run > DictionarySize - from) run = DictionarySize - from;
        if (run > CHUNK_SIZE) run = CHUNK_SIZE;
        BYTE *target = Dictionary + DictionaryPos;
        const BYTE *source = Dictionary + from;
        // Byte by byte: a near source overlaps the bytes being written.
        for (DWORD i = 0; i < run; i++) target[i] = source[i];
        DictionaryPos += run;
        TotalOut += run;
        length -= run;
        from += run;
        if (from == DictionarySize) from = 0;
        if (DictionaryPos == DictionarySize || DictionaryPos - PendingFrom >= CHUNK_SIZE) PassPending();
    }
}

// The byte distance + 1 back; the caller has checked that it exists.
static BYTE ByteBack(DWORD distance)
{
    DWORD at = DictionaryPos - distance - 1;
    if (DictionaryPos <= distance) at += DictionarySize;
    return Dictionary[at];
}

// ---------------------------------------------------------------------------------------
// The stream

static DWORD TakeWord(int bytes)
{
    DWORD value = 0;
    for (int i = 0; i < bytes; i++) value |= TakeByte() << (8 * i);
    return value;
}

// Reads the entry's header and properties and makes the tables. Fills lc, lp and pb.
static int StartStream(RangeDecoder *rc, DWORD outSize, DWORD *lc, DWORD *lp, DWORD *pb)
{
    TakeWord(2);  // the version of the writer
    DWORD propertiesSize = TakeWord(2);
    DWORD properties = TakeByte();
    DWORD dictionary = TakeWord(4);
    if (InputEnded || propertiesSize != 5 || properties >= 9 * 5 * 5) return LZMA_BAD_DATA;
    *lc = properties % 9;
    properties /= 9;
    *lp = properties % 5;
    *pb = properties / 5;

    if (dictionary < 4096) dictionary = 4096;
    if (dictionary > LZMA_DICTIONARY_LIMIT) dictionary = LZMA_DICTIONARY_LIMIT + 1;
    dictionary = (dictionary + 15) & ~15UL;
    // A dictionary larger than the entry is never reached back into.
    if (outSize < dictionary) dictionary = outSize < 16 ? 16 : outSize;
    if (dictionary > LZMA_DICTIONARY_LIMIT) return LZMA_TOO_LARGE;

    DWORD models = LITERAL + (0x300UL << (*lc + *lp));
    Models = (WORD *)AllocateTableBlock(models * sizeof(WORD));
    Dictionary = (BYTE *)AllocateTableBlock(dictionary);
    if (!Models || !Dictionary) {
        ReleaseLzmaBlocks();
        NotEnoughMemory();
    }
    for (DWORD i = 0; i < models; i++) Models[i] = 1 << (MODEL_BITS - 1);
    DictionarySize = dictionary;

    // The range coder's first byte is always 0.
    rc->range = 0xFFFFFFFF;
    rc->code = 0;
    if (TakeByte() != 0) return LZMA_BAD_DATA;
    for (int i = 0; i < 4; i++) rc->code = (rc->code << 8) | TakeByte();
    return InputEnded ? LZMA_BAD_DATA : LZMA_DONE;
}

static int DecodeSymbols(RangeDecoder *rc, DWORD outSize, DWORD lc, DWORD lp, DWORD pb)
{
    DWORD state = 0, rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
    DWORD lpMask = (1UL << lp) - 1, pbMask = (1UL << pb) - 1;
    WORD *models = Models;  // a local the compiler need not reload after each byte written
    for (;;) {
        // At the declared size the stream ends there, or with an end marker right after.
        int atEnd = TotalOut == outSize;
        if (atEnd && Finished(rc)) return LZMA_DONE;
        DWORD posState = TotalOut & pbMask;

        if (!DecodeBit(rc, models + IS_MATCH + (state << 4) + posState)) {
            if (atEnd) return LZMA_BAD_DATA;
            DWORD previous = TotalOut ? ByteBack(0) : 0;
            WORD *literal = models + LITERAL + 0x300 * (((TotalOut & lpMask) << lc) + (previous >> (8 - lc)));
            DWORD symbol = 1;
            if (state >= 7) {
                // After a match the byte at rep0 guides the first bits, until one differs.
                DWORD matchByte = ByteBack(rep0);
                do {
                    DWORD matchBit = (matchByte >> 7) & 1;
                    matchByte <<= 1;
                    DWORD bit = DecodeBit(rc, literal + 0x100 + (matchBit << 8) + symbol);
                    symbol = (symbol << 1) | bit;
                    if (bit != matchBit) break;
                } while (symbol < 0x100);
            }
            while (symbol < 0x100) symbol = (symbol << 1) | DecodeBit(rc, literal + symbol);
            // A symbol read past the end of the input is not passed on.
            if (InputEnded) return LZMA_BAD_DATA;
            PutByte((BYTE)symbol);
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            continue;
        }

        DWORD length;
        if (!DecodeBit(rc, models + IS_REP + state)) {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            length = DecodeLength(rc, models + LEN_CODER, posState);
            state = state < 7 ? 7 : 10;
            rep0 = DecodeDistance(rc, length);
            if (rep0 == 0xFFFFFFFF) return atEnd && Finished(rc) ? LZMA_DONE : LZMA_BAD_DATA;
        } else {
            if (TotalOut == 0) return LZMA_BAD_DATA;
            if (!DecodeBit(rc, models + IS_REP_G0 + state)) {
                if (!DecodeBit(rc, models + IS_REP0_LONG + (state << 4) + posState)) {
                    // One byte from rep0.
                    if (atEnd || InputEnded || rep0 >= TotalOut || rep0 >= DictionarySize) return LZMA_BAD_DATA;
                    state = state < 7 ? 9 : 11;
                    PutByte(ByteBack(rep0));
                    continue;
                }
            } else {
                DWORD distance;
                if (!DecodeBit(rc, models + IS_REP_G1 + state)) {
                    distance = rep1;
                } else {
                    if (!DecodeBit(rc, models + IS_REP_G2 + state)) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            length = DecodeLength(rc, models + REP_LEN_CODER, posState);
            state = state < 7 ? 8 : 11;
        }

        length += MATCH_MIN;
        if (InputEnded || rep0 >= TotalOut || rep0 >= DictionarySize || length > outSize - TotalOut)
            return LZMA_BAD_DATA;
        CopyMatch(rep0, length);
    }
}

int LzmaStream(DWORD outSize)
{
    ReleaseLzmaBlocks();
    InputEnded = 0;
    TotalOut = 0;
    DictionaryPos = 0;
    PendingFrom = 0;
    DWORD lc, lp, pb;
    RangeDecoder rc;
    int result = StartStream(&rc, outSize, &lc, &lp, &pb);
    if (result == LZMA_DONE) result = DecodeSymbols(&rc, outSize, lc, lp, pb);
    if (result == LZMA_DONE) PassPending();
    ReleaseLzmaBlocks();
    return result;
}
