// NextByte, RefillInput and FlushOutput: chunking, spanned disks, decryption in place,
// read and write failures, the meter and its percentage; the table memory the codec asks
// for, and the fatal message when there is none.
#include <gtest/gtest.h>
#include <setjmp.h>

#include "codec/crc32.h"
#include "codec/inflate.h"
#include "codec/zipcrypt.h"
#include "extract/plumbing.h"
#include "extract/run.h"
#include "extract/spanned.h"
#include "extract/walker.h"
#include "image/stubrecord.h"
#include "tests/codec/fakes.h"
#include "tests/codec/harness.h"

namespace {

void StartEntry(const Bytes &archive, DWORD compressedSize)
{
    FreshState();
    fake::SetArchive(archive);
    EntryCompressedSize = compressedSize;
    InputAvailable = 0;
}

// Pulls every byte NextByte gives; stops at the first 0 (and checks that later calls stay 0).
Bytes PullAll()
{
    Bytes out;
    WORD cell = 0x1234;
    while (NextByte(&cell)) out.push_back((BYTE)cell);
    WORD before = cell;
    EXPECT_EQ(0, NextByte(&cell));
    EXPECT_EQ(before, cell);  // nothing delivered, the cell keeps its value
    EXPECT_EQ(0, InputAvailable);
    return out;
}

TEST(Plumbing, ChunksOfAtMost2048)
{
    Bytes data = RandomBytes(5000, 1);
    StartEntry(data, 5000);
    WORD cell;
    ASSERT_EQ(8, NextByte(&cell));
    EXPECT_EQ(data[0], cell);
    EXPECT_EQ(2047, InputAvailable);
    EXPECT_EQ(5000u - 2048u, (DWORD)EntryCompressedSize);
    Bytes rest = PullAll();
    rest.insert(rest.begin(), (BYTE)cell);
    EXPECT_EQ(data, rest);
    EXPECT_EQ(0u, (DWORD)EntryCompressedSize);
    EXPECT_EQ("read 2048 -> 2048\nread 2048 -> 2048\nread 904 -> 904\n", fake::Events());
}

TEST(Plumbing, EntryShorterThanTheFileReadsOnlyItsOwnBytes)
{
    Bytes data = RandomBytes(3000, 2);
    StartEntry(data, 100);
    Bytes got = PullAll();
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 100), got);
    EXPECT_EQ(100u, fake::position);
}

TEST(Plumbing, ShortReadOrReadErrorIsReadFailure2)
{
    struct Case {
        const char *name;
        bool spanned;
        bool error;
    };
    const Case cases[] = {{"short read, one file", false, false},
                          {"read error, one file", false, true},
                          {"read error, spanned set", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StartEntry(RandomBytes(100, 3), 500);
        TheStubRecord.Flags = c.spanned ? SFX_SPANNED : 0;
        fake::readError = c.error;
        WORD cell;
        if (setjmp(fake::frame) == 0) {
            fake::frameArmed = true;
            NextByte(&cell);
            ADD_FAILURE() << "no failure raised";
        }
        EXPECT_EQ(2, fake::readFailureCode);
        EXPECT_EQ(std::string::npos, fake::Events().find("changedisk"));
    }
}

TEST(Plumbing, SpannedSetContinuesOnTheNextDisk)
{
    Bytes data = RandomBytes(6000, 4);
    // Disk 1 ends 3000 bytes into the entry: the short chunk is used as it is.
    StartEntry(Bytes(data.begin(), data.begin() + 3000), 6000);
    TheStubRecord.Flags = SFX_SPANNED;
    CurrentDisk = 1;
    fake::disks.push_back(Bytes(data.begin() + 3000, data.end()));
    EXPECT_EQ(data, PullAll());
    EXPECT_EQ("read 2048 -> 2048\nread 2048 -> 952\nchangedisk 2 .EXE\nread 2048 -> 2048\nread 952 -> 952\n",
              fake::Events());

    // Disk 1 ends on a chunk boundary: the empty read is repeated on the new disk.
    StartEntry(Bytes(data.begin(), data.begin() + 2048), 3000);
    TheStubRecord.Flags = SFX_SPANNED;
    CurrentDisk = 1;
    fake::disks.push_back(Bytes(data.begin() + 2048, data.begin() + 3000));
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 3000), PullAll());
    EXPECT_EQ("read 2048 -> 2048\nread 952 -> 0\nchangedisk 2 .EXE\nread 952 -> 952\n", fake::Events());
}

TEST(Plumbing, SpannedDiskThatYieldsNothingEndsTheEntryShort)
{
    Bytes data = RandomBytes(2048, 5);
    StartEntry(data, 3000);
    TheStubRecord.Flags = SFX_SPANNED;
    CurrentDisk = 1;
    fake::disks.push_back(Bytes());  // the next disk has nothing
    Bytes got = PullAll();
    EXPECT_EQ(data, got);
    // One disk change only; later calls neither read stale bytes nor ask for more disks.
    WORD cell;
    for (int i = 0; i < 5; i++) EXPECT_EQ(0, NextByte(&cell));
    EXPECT_EQ("read 2048 -> 2048\nread 952 -> 0\nchangedisk 2 .EXE\nread 952 -> 0\n", fake::Events());
}

TEST(Plumbing, EncryptedChunksAreDecryptedInPlaceInOrder)
{
    PrepareCodec();
    Bytes cipher = RandomBytes(4100, 6);
    InitKeys("secret");
    Bytes expected;
    for (BYTE b : cipher) expected.push_back(DecryptByte(b));
    DWORD keys[3] = {Key0, Key1, Key2};

    StartEntry(cipher, (DWORD)cipher.size());
    EntryEncrypted = 1;
    InitKeys("secret");
    EXPECT_EQ(expected, PullAll());
    EXPECT_EQ(keys[0], Key0);
    EXPECT_EQ(keys[1], Key1);
    EXPECT_EQ(keys[2], Key2);

    // Plain entries after it are not touched by the keys.
    StartEntry(cipher, (DWORD)cipher.size());
    EntryEncrypted = 0;
    EXPECT_EQ(cipher, PullAll());
}

TEST(Plumbing, MemoryModeDeliversTheBlobOnlyAndFlushesNothing)
{
    FreshState();
    Bytes blob = RandomBytes(10, 7);
    EntryCompressedSize = 1000;  // must not matter
    fake::SetArchive(RandomBytes(1000, 8));
    MemoryMode = 1;
    InputPointer = blob.data();
    InputAvailable = 10;
    Bytes got;
    WORD cell;
    while (NextByte(&cell)) got.push_back((BYTE)cell);
    EXPECT_EQ(blob, got);
    OutputCount = 2048;
    BYTE target[4];
    OutputPointer = target + 2;
    FlushOutput();
    EXPECT_EQ(0, OutputCount);
    EXPECT_EQ(target + 2, OutputPointer);
    MemoryMode = 0;
    EXPECT_EQ("", fake::Events());
    EXPECT_EQ(1000u, (DWORD)EntryCompressedSize);
}

// Feeds n full blocks through FlushOutput.
void FlushBlocks(int n, BYTE fill)
{
    for (int i = 0; i < n; i++) {
        memset(OutputBuffer, fill, CHUNK_SIZE);
        OutputPointer = OutputBuffer + CHUNK_SIZE;
        OutputCount = CHUNK_SIZE;
        FlushOutput();
        ASSERT_EQ(OutputBuffer, OutputPointer);
        ASSERT_EQ(0, OutputCount);
    }
}

TEST(Plumbing, FlushOutputWritesChecksAndCountsEveryBlock)
{
    FreshState();
    CrcRegister = 0xFFFFFFFF;
    OutputFile = 7;
    FlushBlocks(3, 'k');
    EXPECT_EQ(3u * CHUNK_SIZE, BytesDone);
    EXPECT_EQ(Bytes(3 * CHUNK_SIZE, 'k'), fake::written);
    Bytes all(3 * CHUNK_SIZE, 'k');
    CrcRegister = ~CrcRegister;
    DWORD got = CrcRegister;
    CrcRegister = 0xFFFFFFFF;
    UpdateCrc(all.data(), (DWORD)all.size());
    EXPECT_EQ(~CrcRegister, got);
    EXPECT_EQ("write 2048\nwritecheck 2048\nwrite 2048\nwritecheck 2048\nwrite 2048\nwritecheck 2048\n",
              fake::Events());

    // A short write reaches WriteCheck as the count that was written.
    FreshState();
    fake::writeLimit = 1000;
    FlushBlocks(1, 'x');
    EXPECT_EQ("write 2048\nwritecheck 1000\n", fake::Events());
}

TEST(Plumbing, MeterMovesEvery65536Bytes)
{
    FreshState();
    fake::logWrites = false;
    TheStubRecord.TotalSize = 4 * 65536;
    MeterVisible = 1;
    FlushBlocks(31, 0);
    EXPECT_EQ("", fake::Events());
    FlushBlocks(1, 0);
    EXPECT_EQ("senddlgitem 201 0x402 25\ninvalidate 0x20c9 0\nupdate 0x1000\n", fake::Events());
    EXPECT_EQ(65536u, ProgressMark);
    fake::events.clear();
    FlushBlocks(32, 0);
    EXPECT_EQ("senddlgitem 201 0x402 50\ninvalidate 0x20c9 0\nupdate 0x1000\n", fake::Events());

    // Hidden meter: still invalidated and updated, but not moved.
    fake::events.clear();
    MeterVisible = 0;
    FlushBlocks(32, 0);
    EXPECT_EQ("invalidate 0x20c9 0\nupdate 0x1000\n", fake::Events());
}

// The stored copy as it was: a byte at a time through NextByte into 2048-byte blocks, the
// last partial block written apart (uncounted), as ExtractEntry did it.
void CopyStoredByBytes()
{
    OutputPointer = OutputBuffer;
    OutputCount = 0;
    WORD byte;
    while (NextByte(&byte)) {
        *OutputPointer++ = (BYTE)byte;
        if (++OutputCount == CHUNK_SIZE) FlushOutput();
    }
    if (OutputCount > 0) {
        UpdateCrc(OutputBuffer, (DWORD)OutputCount);
        WriteCheck(_lwrite(OutputFile, (LPCSTR)OutputBuffer, (UINT)OutputCount));
        OutputCount = 0;
    }
}

struct StoredRun {
    Bytes written;
    DWORD crc, bytesDone, progressMark;
    std::vector<std::string> meter, disks;  // the meter's events and the disk changes, in order
    std::string events;
    int readFailure;
};

StoredRun CopyOnce(void (*copy)(), const Bytes &disk1, const Bytes &disk2, DWORD size, DWORD doneBefore,
                   bool encrypted)
{
    StartEntry(disk1, size);
    fake::keepWritten = true;
    fake::logWrites = true;
    if (!disk2.empty()) {
        TheStubRecord.Flags = SFX_SPANNED;
        CurrentDisk = 1;
        fake::disks.push_back(disk2);
    }
    if (encrypted) InitKeys("secret");
    EntryEncrypted = encrypted;
    TheStubRecord.TotalSize = 64 * 65536;
    MeterVisible = 1;
    BytesDone = ProgressMark = doneBefore;
    OutputFile = 7;
    CrcRegister = 0xFFFFFFFF;
    StoredRun run;
    run.readFailure = 0;
    if (setjmp(fake::frame) == 0) {
        fake::frameArmed = true;
        copy();
    }
    fake::frameArmed = false;
    run.readFailure = fake::readFailureCode;
    run.written = fake::written;
    run.crc = ~CrcRegister;
    run.bytesDone = BytesDone;
    run.progressMark = ProgressMark;
    run.events = fake::Events();
    for (const std::string &e : fake::events) {
        if (e.compare(0, 11, "senddlgitem") == 0) run.meter.push_back(e);
        if (e.compare(0, 10, "changedisk") == 0) run.disks.push_back(e);
    }
    EntryEncrypted = 0;
    MeterVisible = 0;
    return run;
}

// Stored data goes in 32 KiB pieces, read and written whole, with every outcome of the byte
// copy kept: the bytes, the CRC, the progress counted by 2048-byte blocks (the last partial
// block not counted) and the meter's steps at the same points, the disk change where the disk
// ends, decryption, and the read failure of a short file.
TEST(Plumbing, StoredCopyByPiecesKeepsEveryOutcomeOfTheByteCopy)
{
    PrepareCodec();
    struct Case {
        const char *name;
        DWORD size, firstDisk, doneBefore;
        bool encrypted, shortFile;
    } cases[] = {
        {"empty", 0, 0, 0, false, false},
        {"under one block", 1000, 0, 0, false, false},
        {"whole pieces", 4 * 32768, 0, 0, false, false},
        {"meter marks not aligned to pieces", 300000, 0, 31 * 2048 + 5, false, false},
        {"encrypted", 100000, 0, 0, true, false},
        {"disk ends inside a piece", 150000, 40000, 0, false, false},
        {"disk ends on a piece", 150000, 65536, 4096, false, false},
        {"short file", 100000, 0, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = RandomBytes(c.size, 30);
        Bytes disk1 = c.firstDisk ? Bytes(data.begin(), data.begin() + c.firstDisk) : data;
        Bytes disk2 = c.firstDisk ? Bytes(data.begin() + c.firstDisk, data.end()) : Bytes();
        if (c.shortFile) disk1.resize(c.size - 10);
        StoredRun want = CopyOnce(CopyStoredByBytes, disk1, disk2, c.size, c.doneBefore, c.encrypted);
        StoredRun got = CopyOnce(CopyStoredData, disk1, disk2, c.size, c.doneBefore, c.encrypted);
        EXPECT_EQ(want.readFailure, got.readFailure);
        EXPECT_EQ(c.shortFile ? 2 : 0, got.readFailure);
        if (!c.shortFile) {
            EXPECT_TRUE(want.written == got.written);
            EXPECT_EQ(want.crc, got.crc);
            EXPECT_EQ(want.bytesDone, got.bytesDone);
            EXPECT_EQ(want.progressMark, got.progressMark);
            EXPECT_EQ(want.meter, got.meter);
        }
        EXPECT_EQ(want.disks, got.disks);
        // Pieces of 32 KiB: one read and one write for each.
        size_t writes = 0;
        for (size_t at = got.events.find("write "); at != std::string::npos; at = got.events.find("write ", at + 1))
            if (at == 0 || got.events[at - 1] == '\n') writes++;
        if (!c.shortFile && !c.firstDisk) {
            EXPECT_EQ((c.size + 32767) / 32768, writes) << got.events;
        }
    }
}

TEST(Plumbing, PercentDoneWithoutOverflow)
{
    struct Case {
        DWORD done, total;
        WORD percent;
    };
    const Case cases[] = {{0, 0, 0},
                          {65536, 0, 0},
                          {65536, 131072, 50},
                          {3000000000u, 4000000000u, 75},
                          {0xFFFFFFFFu, 0xFFFFFFFFu, 100},
                          {0x80000000u, 0xFFFFFFFFu, 50},
                          {200, 100, 200},
                          {1, 3, 33},
                          {0xFFFFFFFFu, 1000, (WORD)(429496729500ull / 1000)}};
    for (const Case &c : cases) {
        BytesDone = c.done;
        TheStubRecord.TotalSize = c.total;
        EXPECT_EQ(c.percent, PercentDone()) << c.done << "/" << c.total;
    }
}

// Past 4 GiB the total comes from the ExtensionBlock and BytesDone counts on past 32 bits:
// the percentage neither wraps nor sticks.
TEST(Plumbing, PercentDoneOfTotalsPast4GiB)
{
    struct Case {
        ULONGLONG done, total;
        WORD percent;
    };
    const ULONGLONG big = (4ull << 30) + (1 << 20);  // 4 GiB + 1 MiB
    const Case cases[] = {{0, big, 0},
                          {big / 2, big, 50},
                          {0xFFFFFFFFull, big, 99},
                          {0x100000000ull, big, 99},
                          {big - 65536, big, 99},
                          {big, big, 100},
                          {1ull << 40, 1ull << 41, 50},
                          {3ull << 61, ~0ull, 37},
                          {~0ull, ~0ull, 100}};
    for (const Case &c : cases) {
        fake::Reset();
        TheStubRecord.TotalSize = 0xFFFFFFFFu;
        fake::wideTotal = c.total;
        BytesDone = c.done;
        EXPECT_EQ(c.percent, PercentDone()) << c.done << "/" << c.total;
    }
    fake::Reset();
}

TEST(CodecPorts, TableBlocksAreZeroFilledLocalMemoryAndTheirLackIsFatal)
{
    FreshState();
    fake::allocations = fake::outstanding = 0;
    BYTE *block = (BYTE *)AllocateTableBlock(600);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(Bytes(600, 0), Bytes(block, block + 600));
    EXPECT_EQ(1, fake::outstanding);
    FreeTableBlock(block);
    EXPECT_EQ(0, fake::outstanding);

    fake::failAt = 2;
    EXPECT_EQ(nullptr, AllocateTableBlock(16));
    if (setjmp(fake::frame) == 0) {
        fake::frameArmed = true;
        NotEnoughMemory();
    }
    EXPECT_EQ("not enough memory", fake::fatalText);
    EXPECT_EQ("fatal not enough memory\n", fake::Events());
    fake::failAt = 0;
}

// The Inflater through the real ports: a table it cannot get ends in the fatal message, and
// the tables it held are given back.
TEST(CodecPorts, InflaterWithoutTableMemoryFailsWithTheMessage)
{
    Bytes stream = ZlibRaw(SampleData(20000, 9), 9);
    FreshState();
    fake::allocations = fake::outstanding = 0;
    fake::failAt = 3;
    InflateRun run = RunAsEntry(InflateStream, stream);
    EXPECT_EQ("not enough memory", run.fatal);
    EXPECT_EQ(0, fake::outstanding);
    fake::failAt = 0;
}

}  // namespace
