// The codec's world: its ports (codec/ports.h) faked over the shared fake state. Input is
// the entry's bytes read from the archive in chunks of at most CHUNK_SIZE, as an entry is
// read (NextByte is the plumbing's own rule, the one the Inflater's fast paths follow);
// output pieces are added to the CRC and recorded as written; table blocks come from a
// counted heap; the fatal call records "not enough memory", the text the user would see.
#include <stdlib.h>
#include <string.h>

#include "codec/crc32.h"
#include "codec/inflate.h"
#include "codec/ports.h"
#include "tests/codec/fakes.h"

BYTE *InputPointer;
LONG InputAvailable;
BYTE *OutputPointer;
LONG OutputCount;

static BYTE *InputChunk;
static BYTE *OutputPiece;
static DWORD EntryBytesLeft;

namespace fake {
void Reset()
{
    ResetSharedState();
    EntryBytesLeft = 0;
}

void PrepareBuffers()
{
    InputChunk = new BYTE[CHUNK_SIZE]();
    OutputPiece = new BYTE[CHUNK_SIZE]();
}

BYTE *OutputBlock()
{
    return OutputPiece;
}

void StartEntry(const std::vector<BYTE> &bytes, DWORD compressedSize)
{
    SetArchive(bytes);
    EntryBytesLeft = compressedSize;
}

DWORD EntryLeft()
{
    return EntryBytesLeft;
}
}  // namespace fake

int NextByte(WORD *target)
{
    if (InputAvailable <= 0) {
        if (RefillInput() == 0) return 0;
    } else {
        InputAvailable--;
    }
    *target = *InputPointer++;
    return 8;
}

DWORD RefillInput()
{
    if (MemoryMode || EntryBytesLeft == 0) {
        InputAvailable = 0;
        return 0;
    }
    DWORD wanted = EntryBytesLeft < CHUNK_SIZE ? EntryBytesLeft : CHUNK_SIZE;
    if (fake::firstChunk) {
        if (wanted > fake::firstChunk) wanted = fake::firstChunk;
        fake::firstChunk = 0;
    }
    const std::vector<BYTE> &bytes = fake::disks[fake::disk];
    size_t left = bytes.size() - fake::position;
    DWORD got = wanted < left ? wanted : (DWORD)left;
    if (got) memcpy(InputChunk, bytes.data() + fake::position, got);
    fake::position += got;
    if (fake::logReads) fake::Log("read %u -> %u", wanted, got);
    EntryBytesLeft -= got;
    InputPointer = InputChunk;
    if (got == 0) {
        EntryBytesLeft = 0;
        InputAvailable = 0;
        return 0;
    }
    InputAvailable = (LONG)got - 1;  // NextByte delivers the first byte at once
    return got;
}

void FlushOutput()
{
    if (MemoryMode) {
        OutputCount = 0;
        return;
    }
    UpdateCrc(OutputPiece, (DWORD)OutputCount);
    fake::writtenCount += (DWORD)OutputCount;
    if (fake::keepWritten) fake::written.insert(fake::written.end(), OutputPiece, OutputPiece + OutputCount);
    if (fake::logWrites) fake::Log("write %u", (unsigned)OutputCount);
    OutputPointer = OutputPiece;
    OutputCount = 0;
}

void *AllocateTableBlock(DWORD bytes)
{
    fake::allocations++;
    if (fake::failAt && fake::allocations == fake::failAt) return 0;
    fake::outstanding++;
    return calloc(1, bytes);
}

void FreeTableBlock(void *block)
{
    if (block) {
        fake::outstanding--;
        free(block);
    }
}

void NotEnoughMemory()
{
    fake::fatalText = "not enough memory";
    fake::Log("fatal %s", fake::fatalText.c_str());
    fake::Jump();
}
