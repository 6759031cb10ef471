// The byte plumbing: one input chunk at a time in, one 2048-byte block at a time out. The
// Inflater and the stored copy both pull through NextByte and push through FlushOutput.
#include "extract/plumbing.h"

#include "base/abort.h"
#include "codec/crc32.h"
#include "codec/inflate.h"
#include "codec/zipcrypt.h"
#include "extract/run.h"
#include "extract/spanned.h"
#include "extract/split.h"
#include "extract/walker.h"
#include "extract/window.h"
#include "image/stubrecord.h"
#include "image/verify.h"

BYTE *InputBuffer;
BYTE *InputPointer;
LONG InputAvailable;
BYTE *OutputBuffer;
BYTE *OutputPointer;
LONG OutputCount;
HFILE OutputFile;
DWORD FilesUnzipped;
ULONGLONG BytesDone;
ULONGLONG ProgressMark;
ULONGLONG ProgressTotal;
DWORD MeterVisible;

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

// Reads the next wanted bytes (at most what is left of the entry's compressed data) into
// buffer, decrypting them when EntryEncrypted, and returns how many came; 0 ends the input.
static UINT ReadEntryData(BYTE *buffer, UINT limit)
{
    ULONGLONG left = EntryCompressedSize;
    if (left == 0) return 0;
    UINT wanted = left < limit ? (UINT)left : limit;
    UINT got = ReadArchive(buffer, wanted);
    if (SpannedSet() && got != wanted && got != (UINT)HFILE_ERROR) {
        // This disk has run out: the rest of the entry continues on the next one.
        ChangeDisk((WORD)(CurrentDisk + 1), RunExtension());
        if (got == 0) got = _lread(ArchiveFile, buffer, wanted);
        if (got == (UINT)HFILE_ERROR) ReadFailure(2);
    } else if (got != wanted) {
        ReadFailure(2);
    }
    EntryCompressedSize -= got;
    if (EntryEncrypted) {
        for (UINT i = 0; i < got; i++) buffer[i] = DecryptByte(buffer[i]);
    }
    // A new disk that yields nothing ends this entry's input for good (no further disk
    // prompts, no stale bytes); the entry then ends short and its CRC check reports it.
    if (got == 0) EntryCompressedSize = 0;
    return got;
}

DWORD RefillInput()
{
    // In memory the blob is the whole input; an entry ends with its compressed size.
    if (MemoryMode || EntryCompressedSize == 0) {
        InputAvailable = 0;
        return 0;
    }
    UINT got = ReadEntryData(InputBuffer, CHUNK_SIZE);
    InputPointer = InputBuffer;
    if (got == 0) {
        InputAvailable = 0;
        return 0;
    }
    InputAvailable = (LONG)got - 1;  // NextByte delivers the first byte at once
    return got;
}

// BytesDone * 100 / the run's total with a 64-bit product, divided bit by bit: the stub has
// no run-time library to lend a 64-bit division, and only the low 16 bits are ever used.
// A total past 4 GiB is brought under it with the bytes done, halving both: a percentage
// does not need the low bits.
WORD PercentDone()
{
    ULONGLONG wide = ProgressTotal ? ProgressTotal : RunTotalSize();
    ULONGLONG done = BytesDone;
    while (wide > 0xFFFFFFFFu) {
        wide >>= 1;
        done >>= 1;
    }
    DWORD total = (DWORD)wide;
    if (total == 0) return 0;
    if (done > 0xFFFFFFFFu) done = 0xFFFFFFFFu;
    unsigned long long product = done * 100u;
    unsigned long long remainder = 0;
    DWORD quotient = 0;
    for (int bit = 63; bit >= 0; bit--) {
        remainder = (remainder << 1) | ((product >> bit) & 1u);
        if (remainder >= total) {
            remainder -= total;
            if (bit < 32) quotient |= 1u << bit;
        }
    }
    return (WORD)quotient;
}

void CountProgress(DWORD bytes)
{
    BytesDone += bytes;
    if (BytesDone - ProgressMark >= METER_STEP) {
        ProgressMark = BytesDone;
        StepProgress();
    }
}

// Output blocks of CHUNK_SIZE bytes count as progress one by one, whatever the size of the
// pieces they were written in: the meter steps at the same points either way. Returns the
// bytes short of a whole block, which count with the next piece.
static DWORD CountBlocks(DWORD bytes)
{
    for (; bytes >= CHUNK_SIZE; bytes -= CHUNK_SIZE) CountProgress(CHUNK_SIZE);
    return bytes;
}

void CopyStoredData()
{
    // The window is idle during a stored entry: the pieces go through it, read from the
    // archive and written to the file whole, instead of a byte at a time through NextByte
    // and 2048-byte blocks. Only the entry's last partial block is not counted as progress,
    // as when it was written apart (a piece cut short by the end of a disk counts on).
    DWORD uncounted = 0;
    UINT got;
    while ((got = ReadEntryData(SlideWindow, STORED_PIECE_SIZE)) != 0) {
        uncounted = CountBlocks(uncounted + got);
        UpdateCrc(SlideWindow, got);
        OutputCount = (LONG)got;
        WriteCheck(_lwrite(OutputFile, (LPCSTR)SlideWindow, got));
        OutputCount = 0;
    }
}

void FlushOutput()
{
    if (MemoryMode) {
        // The memory target fills up contiguously: only the piece count starts again.
        OutputCount = 0;
        return;
    }
    CountProgress((DWORD)OutputCount);
    UpdateCrc(OutputBuffer, (DWORD)OutputCount);
    WriteCheck(_lwrite(OutputFile, (LPCSTR)OutputBuffer, (UINT)OutputCount));
    OutputPointer = OutputBuffer;
    OutputCount = 0;
}
