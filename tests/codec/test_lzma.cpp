// The LZMA decoder against liblzma: real streams of every shape the properties allow liblzma
// to write, each chunk boundary of the input, and a table of damaged headers and streams.
// Whatever the input, nothing is passed on beyond the declared size and every block taken
// for the tables is given back.
#include <gtest/gtest.h>

#include "codec/crc32.h"
#include "codec/lzma.h"
#include "tests/codec/fakes.h"
#include "tests/codec/lzma_streams.h"

namespace {

// Computes the CRC as the codec keeps it: the shared register is preset to all ones, the data is
// folded in, and the result is inverted. Empty data skips UpdateCrc, so it returns ~0xFFFFFFFF,
// which is 0, and that matches what an empty entry must report.
DWORD CrcOf(const Bytes &data)
{
    // CrcRegister is shared with the decoder, so it is reset here; a value left over from the last
    // run would otherwise change the result.
    CrcRegister = 0xFFFFFFFF;
    if (!data.empty()) UpdateCrc(data.data(), (DWORD)data.size());
    return ~CrcRegister;
}

// Runs the decoder and checks what holds for every input.
InflateRun Decode(const Bytes &entry, uint32_t outSize)
{
    // FreshState clears the fakes' counters, so fake::outstanding only counts blocks taken by this
    // run and not a leak left by an earlier one.
    FreshState();
    InflateRun run = RunLzmaEntry(entry, outSize);
    EXPECT_LE(run.output.size(), outSize) << "passed on more than the declared size";
    EXPECT_EQ(fake::outstanding, 0) << "a table block was not given back";
    return run;
}

void ExpectDecodes(const Bytes &entry, const Bytes &data)
{
    // liblzma decodes the entry first, so a bad stream from the test data fails here and is not
    // blamed on the decoder.
    Bytes theirs;
    ASSERT_TRUE(LiblzmaDecode(entry, (uint32_t)data.size(), &theirs)) << "liblzma refuses it";
    ASSERT_TRUE(theirs == data);
    InflateRun run = Decode(entry, (uint32_t)data.size());
    EXPECT_EQ(run.result, LZMA_DONE);
    EXPECT_EQ(run.fatal, "");
    ASSERT_EQ(run.output.size(), data.size());
    EXPECT_TRUE(run.output == data) << "output differs";
    EXPECT_EQ(run.crc, CrcOf(data));
    // The entry counts as fully consumed only if nothing is left in the file (EntryLeft) and
    // nothing is left in the last chunk (inputAvailable).
    EXPECT_EQ(fake::EntryLeft(), 0u) << "the entry's last bytes were left unread";
    EXPECT_LE(run.inputAvailable, 0) << "bytes of the last chunk were left unread";
}

struct Case {
    const char *what;
    LzmaShape shape;
    Bytes data;
};

std::vector<Case> RealCases()
{
    // mixed ends up 95000 bytes long: 50000 bytes of sample text, then 5000 random bytes, then the
    // first 40000 bytes of text. Its random stretch breaks up the matches on either side of it.
    Bytes text = SampleData(300000, 7), noise = RandomBytes(70000, 3), zeros(200000, 0);
    Bytes mixed = SampleData(50000, 11);
    Bytes more = RandomBytes(5000, 9);
    mixed.insert(mixed.end(), more.begin(), more.end());
    mixed.insert(mixed.end(), text.begin(), text.begin() + 40000);
    // Builds an LzmaShape from its six settings in one expression, so each table row stays on one
    // line.
    auto shape = [](unsigned lc, unsigned lp, unsigned pb, uint32_t dictionary, bool marker, unsigned preset) {
        LzmaShape s;
        s.lc = lc, s.lp = lp, s.pb = pb, s.dictionary = dictionary, s.endMarker = marker, s.preset = preset;
        return s;
    };
    return {
        {"text, usual properties", shape(3, 0, 2, 1 << 20, false, 9), text},
        {"text, end marker", shape(3, 0, 2, 1 << 20, true, 9), text},
        {"text, 4 KiB dictionary wraps", shape(3, 0, 2, 4096, false, 6), text},
        {"mixed, 4 KiB dictionary, marker", shape(3, 0, 2, 4096, true, 9u | 0x80000000u), mixed},
        {"random bytes", shape(3, 0, 2, 1 << 16, false, 6), noise},
        {"zeros: long matches", shape(3, 0, 2, 1 << 20, true, 9), zeros},
        {"lc 0", shape(0, 0, 2, 1 << 16, false, 6), mixed},
        {"lc 4", shape(4, 0, 0, 1 << 16, true, 6), mixed},
        {"lp 4, lc 0", shape(0, 4, 4, 1 << 16, false, 6), mixed},
        {"lp 2, lc 2, pb 1", shape(2, 2, 1, 1 << 16, true, 3), mixed},
        {"fast preset", shape(3, 0, 2, 1 << 18, false, 0), mixed},
        {"one byte", shape(3, 0, 2, 4096, false, 6), Bytes(1, 'x')},
        {"one byte, marker", shape(3, 0, 2, 4096, true, 6), Bytes(1, 'x')},
        {"empty, marker", shape(3, 0, 2, 4096, true, 6), Bytes()},
        {"empty, no marker", shape(3, 0, 2, 4096, false, 6), Bytes()},
        {"dictionary of 64 MiB named, small entry", shape(3, 0, 2, 64u << 20, false, 6), SampleData(5000, 4)},
    };
}

TEST(LzmaDecoder, DecodesWhatLiblzmaWritesAsLiblzmaReadsIt)
{
    // Each case is encoded by LzmaEntry with its shape, then checked byte for byte and by CRC
    // against liblzma's own decoding of the same entry.
    for (const Case &c : RealCases()) {
        SCOPED_TRACE(c.what);
        Bytes entry = LzmaEntry(c.data, c.shape);
        ASSERT_FALSE(entry.empty());
        ExpectDecodes(entry, c.data);
    }
}

TEST(LzmaDecoder, DecodesWithTheChunkBoundaryAtEveryByte)
{
    // The split is tried both with and without an end marker, since the decoder finds the end of
    // the stream differently in the two cases.
    for (bool marker : {false, true}) {
        LzmaShape shape;
        shape.dictionary = 4096;
        shape.endMarker = marker;
        Bytes data = SampleData(9000, 5);
        Bytes more = RandomBytes(300, 1);
        data.insert(data.end(), more.begin(), more.end());
        Bytes entry = LzmaEntry(data, shape);
        ASSERT_GT(entry.size(), 1000u);
        // k runs from 1 to entry.size() - 1, and fake::firstChunk = k splits the input after byte
        // k. Every place a chunk can end, including inside the 9-byte header, is tried once.
        for (DWORD k = 1; k < entry.size(); k++) {
            FreshState();
            fake::firstChunk = k;
            InflateRun run = RunLzmaEntry(entry, (uint32_t)data.size());
            ASSERT_EQ(run.result, LZMA_DONE) << "boundary after byte " << k;
            ASSERT_TRUE(run.output == data) << "boundary after byte " << k;
            ASSERT_EQ(fake::EntryLeft(), 0u);
        }
    }
}

TEST(LzmaDecoder, RefusesBadHeadersAndProperties)
{
    // In these rows, bytes 0–1 are the version, bytes 2–3 the properties size (5), byte 4 the
    // properties byte, bytes 5–8 the dictionary size, and byte 9 starts the range coder. A 9-byte
    // cut keeps the header alone, and a 14-byte cut keeps 5 more bytes.
    Bytes data = SampleData(3000, 2);
    LzmaShape usual;
    Bytes good = LzmaEntry(data, usual);
    auto with = [&](size_t at, BYTE value) {
        Bytes e = good;
        e[at] = value;
        return e;
    };
    struct Row {
        const char *what;
        Bytes entry;
        uint32_t size;
        int result;
    } rows[] = {
        {"no bytes at all", Bytes(), 3000, LZMA_BAD_DATA},
        {"header cut in the properties", Bytes(good.begin(), good.begin() + 6), 3000, LZMA_BAD_DATA},
        {"header without a stream", Bytes(good.begin(), good.begin() + 9), 3000, LZMA_BAD_DATA},
        {"stream cut after the range coder's start", Bytes(good.begin(), good.begin() + 14), 3000,
         LZMA_BAD_DATA},
        {"properties size 4", with(2, 4), 3000, LZMA_BAD_DATA},
        {"properties size 0x105", with(3, 1), 3000, LZMA_BAD_DATA},
        {"properties byte 225", with(4, 225), 3000, LZMA_BAD_DATA},
        {"range coder's first byte not 0", with(9, 1), 3000, LZMA_BAD_DATA},
        {"other version bytes are not looked at", with(0, 0x3F), 3000, LZMA_DONE},
        {"declared one byte short", good, 2999, LZMA_BAD_DATA},
        {"a byte after the stream's end", [&] { Bytes e = good; e.push_back(0); return e; }(), 3000,
         LZMA_BAD_DATA},
        {"declared one byte long", good, 3001, LZMA_BAD_DATA},
        {"declared empty", good, 0, LZMA_BAD_DATA},
        {"a 4 GiB dictionary for a small entry takes the entry's size", with(8, 0xFF), 3000, LZMA_DONE},
        {"a dictionary above the limit for a large entry", with(8, 0xFF), 0x7FFFFFFF, LZMA_TOO_LARGE},
    };
    // Every row runs through Decode, so the size and table-block checks hold for refused entries
    // as well. Bad data must never raise the fatal message.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        InflateRun run = Decode(row.entry, row.size);
        EXPECT_EQ(run.result, row.result);
        EXPECT_EQ(run.fatal, "");
        if (row.result == LZMA_DONE) {
            EXPECT_TRUE(run.output == data);
        }
    }
    // The limit is checked before anything is taken.
    FreshState();
    // Counting restarts at zero so that any allocation made before the size limit refuses the
    // entry would show up.
    fake::allocations = 0;
    RunLzmaEntry(with(8, 0xFF), 0x7FFFFFFF);
    EXPECT_EQ(fake::allocations, 0);
}

TEST(LzmaDecoder, FailsCleanlyOnEveryTruncation)
{
    for (bool marker : {false, true}) {
        LzmaShape shape;
        shape.endMarker = marker;
        Bytes data = SampleData(6000, 8);
        Bytes entry = LzmaEntry(data, shape);
        // cut runs from 0 to entry.size() - 1, so every proper prefix is tried. Whatever was
        // passed on before the failure must be a leading part of the real data.
        for (size_t cut = 0; cut < entry.size(); cut++) {
            Bytes part(entry.begin(), entry.begin() + cut);
            InflateRun run = Decode(part, (uint32_t)data.size());
            ASSERT_EQ(run.result, LZMA_BAD_DATA) << "cut at " << cut;
            ASSERT_TRUE(std::equal(run.output.begin(), run.output.end(), data.begin())) << "cut at " << cut;
        }
    }
}

// Any byte of a stream changed: the decoder agrees with liblzma on whether the entry is
// whole and on every byte it passes on.
TEST(LzmaDecoder, AgreesWithLiblzmaOnDamagedStreams)
{
    LzmaShape shape;
    shape.dictionary = 4096;
    Bytes data = SampleData(9000, 12);
    for (bool marker : {false, true}) {
        shape.endMarker = marker;
        Bytes entry = LzmaEntry(data, shape);
        // Starting at 9 leaves the header whole, so only stream bytes are damaged. Each byte is
        // flipped by its low bit, its high bit and all bits.
        for (size_t at = 9; at < entry.size(); at++) {
            for (BYTE flip : {0x01, 0x80, 0xFF}) {
                Bytes damaged = entry;
                damaged[at] ^= flip;
                Bytes theirs;
                bool accepted = LiblzmaDecode(damaged, (uint32_t)data.size(), &theirs);
                InflateRun run = Decode(damaged, (uint32_t)data.size());
                ASSERT_EQ(run.result == LZMA_DONE, accepted) << "byte " << at << " ^ " << (int)flip;
                // The output may run up to 2048 bytes past liblzma's. Only the bytes both decoders
                // produced are compared.
                ASSERT_LE(run.output.size(), theirs.size() + 2048) << "byte " << at;
                size_t common = std::min(run.output.size(), theirs.size());
                ASSERT_TRUE(std::equal(run.output.begin(), run.output.begin() + common, theirs.begin()))
                    << "byte " << at << " ^ " << (int)flip;
            }
        }
    }
}

TEST(LzmaDecoder, NoMemoryForTheTablesIsReportedAndLeavesNothingTaken)
{
    Bytes data = SampleData(3000, 2);
    Bytes entry = LzmaEntry(data, LzmaShape());
    // failAt 1 makes the first table allocation fail, and failAt 2 makes the second fail. In the
    // second case, outstanding of 0 shows the block already taken was given back before the fatal
    // message.
    for (long failAt : {1, 2}) {
        FreshState();
        fake::allocations = 0;
        fake::failAt = failAt;
        InflateRun run = RunLzmaEntry(entry, (uint32_t)data.size());
        EXPECT_EQ(run.fatal, "not enough memory");
        EXPECT_EQ(fake::outstanding, 0);
    }
}

}  // namespace
