// The Inflater: raw Deflate, one byte of input at a time through NextByte, every decoded
// byte through the 32 KiB SlideWindow, out through FlushWindow in 2048-byte pieces. This
// file holds the stream and its blocks, the bit input and the window; the decoding tables
// are built in inflate_tables.cpp, and most codes are decoded by inflate_fast.cpp.
#include "codec/inflate.h"

#include <string.h>

#include "codec/inflate_internal.h"

BYTE *SlideWindow;
WORD WindowPos;
DWORD BitBuffer;
WORD BitCount;
WORD FetchedByte;
int MemoryMode;
BYTE *MemoryLimit;

static const WORD CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
static const int LiteralRootBits = 9;
static const int DistanceRootBits = 6;

// Bits at the top of BitBuffer that were fetched after the input had ended (NextByte
// delivered nothing and FetchedByte kept its old value). A well-formed stream may look at
// them but never uses them; dropping one means the input ended too early.
static WORD PhantomBits;
int MemoryOverrun;  // see PassFullWindow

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

    int lookAhead = UseFixedFastTables(lengthTable, lengthRoot, distanceTable, distanceRoot);
    result = DecodeBlockCodes(lengthTable, distanceTable, lengthRoot, distanceRoot, lookAhead);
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

// ---------------------------------------------------------------------------------------
// MemoryMode

int InflateBlob(const BYTE *blob, DWORD blobSize, BYTE *target, DWORD targetSize)
{
    BeginMemoryMode(blob, blobSize, target, targetSize);
    int result = InflateStream();
    EndMemoryMode();
    return result;
}
