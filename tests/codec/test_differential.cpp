// The program's Inflater against the plain byte-at-a-time transcription of the decoding
// rules (reference_inflate.cpp): on real and damaged streams, as an entry (2048-byte
// chunks, FlushOutput, the archive read order) and in MemoryMode, both must give the same
// result, the same output, the same reads and writes in the same order, and leave the
// input, the bit buffer and the window in the same state.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include "codec/inflate.h"
#include "codec/ports.h"
#include "tests/codec/fakes.h"
#include "tests/codec/harness.h"
#include "tests/codec/streams.h"

namespace {

struct Outcome {
    InflateRun run;
    Bytes window;
    DWORD compressedLeft;
    size_t filePosition;
};

Outcome RunOne(InflaterFunction inflater, const Bytes &stream, const Bytes &startWindow, bool memory,
               size_t capacity)
{
    FreshState();
    memcpy(SlideWindow, startWindow.data(), WINDOW_SIZE);
    FetchedByte = 0x5A;
    Outcome o;
    o.run = memory ? RunInMemory(inflater, stream, capacity) : RunAsEntry(inflater, stream);
    o.window.assign(SlideWindow, SlideWindow + WINDOW_SIZE);
    o.compressedLeft = fake::EntryLeft();
    o.filePosition = fake::position;
    return o;
}

// Compares both Inflaters on one stream; returns the reference's result.
int ExpectSameBehaviour(const Bytes &stream, const Bytes &startWindow, const std::string &what)
{
    SCOPED_TRACE(what);
    int result = -1;
    for (bool memory : {false, true}) {
        size_t capacity = 1 << 20;
        Outcome want = RunOne(reference::InflateStream, stream, startWindow, memory, capacity);
        Outcome got = RunOne(InflateStream, stream, startWindow, memory, capacity);
        EXPECT_EQ(want.run.result, got.run.result) << (memory ? "memory" : "entry");
        EXPECT_EQ(want.run.fatal, got.run.fatal);
        EXPECT_TRUE(want.run.output == got.run.output) << "output differs";
        EXPECT_EQ(want.run.events, got.run.events);
        EXPECT_EQ(want.run.inputConsumed, got.run.inputConsumed);
        EXPECT_EQ(want.run.inputAvailable, got.run.inputAvailable);
        EXPECT_EQ(want.run.bitBuffer, got.run.bitBuffer);
        EXPECT_EQ(want.run.bitCount, got.run.bitCount);
        EXPECT_EQ(want.run.fetchedByte, got.run.fetchedByte);
        EXPECT_EQ(want.run.windowPos, got.run.windowPos);
        EXPECT_TRUE(want.window == got.window) << "window differs";
        EXPECT_EQ(want.compressedLeft, got.compressedLeft);
        EXPECT_EQ(want.filePosition, got.filePosition);
        if (::testing::Test::HasFailure()) return want.run.result;
        result = want.run.result;
    }
    return result;
}

struct Rng {
    uint32_t state;
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

std::vector<Bytes> RealStreams()
{
    std::vector<Bytes> streams;
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    Bytes text = SampleData(90000, 41);
    Bytes noisy = SampleData(40000, 42);
    Bytes random = RandomBytes(5000, 43);
    noisy.insert(noisy.begin() + 20000, random.begin(), random.end());
    for (int level : {0, 1, 4, 6, 9}) {
        for (int strategy : strategies) {
            streams.push_back(ZlibRaw(text, level, strategy));
            streams.push_back(ZlibRaw(noisy, level, strategy, 10));
        }
    }
    for (int level : {1, 6, 12}) streams.push_back(LibdeflateRaw(text, level));
    streams.push_back(ZlibRaw(Bytes(100000, 'a'), 9));
    streams.push_back(ZlibRaw(RandomBytes(50000, 44), 6));
    return streams;
}

TEST(InflateDifferential, RealStreams)
{
    PrepareCodec();
    Bytes zeros(WINDOW_SIZE, 0);
    Bytes old = RandomBytes(WINDOW_SIZE, 45);
    int n = 0;
    for (const Bytes &s : RealStreams()) {
        ASSERT_EQ(0, ExpectSameBehaviour(s, zeros, "stream " + std::to_string(n)));
        ASSERT_EQ(0, ExpectSameBehaviour(s, old, "stream " + std::to_string(n) + " over an old window"));
        n++;
    }
}

// Literals only, most of them short codes, many 9 to 11 bits behind wide sub-tables: runs of
// literals taken without a refill meet long codes with few bits in hand, and some of them
// fill the window.
// The input handed back there must hold the bits the rules would have fetched.
TEST(InflateDifferential, LongLiteralCodesThatFillTheWindow)
{
    PrepareCodec();
    Bytes zeros(WINDOW_SIZE, 0);
    for (uint32_t seed = 1; seed <= 6; seed++) {
        Rng rng = {seed};
        Bytes data(30 * WINDOW_SIZE);  // within the 1 MiB that the memory run takes
        for (BYTE &b : data) {
            // Two symbols take 80% (short codes), 128 share 19.5% (9 to 11 bits), the other
            // 126 are rare (14 and 15 bits): the long literals' sub-tables are wide.
            uint32_t r = rng.Next() % 10000;
            b = r < 4000 ? 0 : r < 8000 ? 1 : r < 9950 ? (BYTE)(2 + rng.Next() % 128) : (BYTE)(130 + rng.Next() % 126);
        }
        for (int strategy : {Z_HUFFMAN_ONLY, Z_DEFAULT_STRATEGY}) {
            ASSERT_EQ(0, ExpectSameBehaviour(ZlibRaw(data, 6, strategy), zeros,
                                             "seed " + std::to_string(seed) + " strategy " + std::to_string(strategy)));
        }
    }
}

TEST(InflateDifferential, DamagedStreams)
{
    PrepareCodec();
    std::vector<Bytes> streams = RealStreams();
    Bytes old = RandomBytes(WINDOW_SIZE, 46);
    Rng rng{2024};
    int results[3] = {0, 0, 0};
    for (int trial = 0; trial < 600; trial++) {
        Bytes s = streams[rng.Next() % streams.size()];
        if (s.size() > 30000 && trial % 3) s.resize(30000 + rng.Next() % 2000);  // keep it quick
        int kind = rng.Next() % 4;
        if (kind == 0) {
            s.resize(rng.Next() % (s.size() + 1));  // cut anywhere
        } else if (kind == 1) {
            int flips = 1 + rng.Next() % 3;
            for (int i = 0; i < flips; i++) s[rng.Next() % s.size()] ^= (BYTE)(1u << (rng.Next() % 8));
        } else if (kind == 2) {
            size_t at = rng.Next() % s.size();
            size_t count = 1 + rng.Next() % 64;
            for (size_t i = at; i < s.size() && i < at + count; i++) s[i] = (BYTE)rng.Next();
        } else {
            s = RandomBytes(1 + rng.Next() % 4000, rng.Next());
        }
        int result = ExpectSameBehaviour(s, old, "trial " + std::to_string(trial));
        ASSERT_FALSE(::testing::Test::HasFailure());
        ASSERT_TRUE(result >= 0 && result <= 2);
        results[result]++;
    }
    // The damage reached every outcome.
    EXPECT_GT(results[0], 0);
    EXPECT_GT(results[1], 0);
    EXPECT_GT(results[2], 0);
}

TEST(InflateDifferential, ChunkBoundariesAtEveryOffset)
{
    // The same stream behind 0-63 bytes of padding, so that each symbol meets the end of a
    // 2048-byte chunk somewhere: prepended stored blocks of growing size shift the stream.
    PrepareCodec();
    Bytes data = SampleData(20000, 47);
    Bytes body = ZlibRaw(data, 9);
    Bytes zeros(WINDOW_SIZE, 0);
    for (int pad = 0; pad < 64; pad++) {
        Bytes s;
        s.push_back(0);  // stored, not final
        s.push_back((BYTE)pad);
        s.push_back(0);
        s.push_back((BYTE)~pad);
        s.push_back(0xFF);
        for (int i = 0; i < pad; i++) s.push_back((BYTE)i);
        s.insert(s.end(), body.begin(), body.end());
        ASSERT_EQ(0, ExpectSameBehaviour(s, zeros, "pad " + std::to_string(pad)));
    }
}

}  // namespace

namespace {

TEST(InflateDifferential, RandomCodesAndShapes)
{
    // Streams with random Huffman codes: narrow and wide roots, codes in sub-tables, lone
    // one-bit codes, literal codes narrower than the distance code, copies from before the
    // stream; also damaged copies of them.
    PrepareCodec();
    Bytes old = RandomBytes(WINDOW_SIZE, 48);
    int accepted = 0;
    for (uint32_t seed = 1; seed <= 400; seed++) {
        Bytes s = RandomValidStream(seed, seed % 7 == 0 ? 70000 : 3000);
        int result = ExpectSameBehaviour(s, old, "seed " + std::to_string(seed));
        ASSERT_FALSE(::testing::Test::HasFailure());
        accepted += result == 0;
        if (s.size() > 4) {
            s[seed % s.size()] ^= (BYTE)(1u << (seed % 8));
            ExpectSameBehaviour(s, old, "damaged seed " + std::to_string(seed));
            ASSERT_FALSE(::testing::Test::HasFailure());
        }
    }
    EXPECT_GT(accepted, 380);
}

}  // namespace

namespace {

TEST(InflateDifferential, WideDistanceRootBeforeNarrowLiteralRoot)
{
    // The byte-at-a-time rules look up a distance with its full root width (6 here) even
    // for a one-bit code, while the following end-of-block lookup needs only the literal
    // root (1 bit): the input fetched at the end of the stream then comes from the distance
    // lookup. With trailing bytes the fast loop decodes right up to the end of block, so it
    // must account for that look-ahead exactly, at every bit alignment.
    PrepareCodec();
    Bytes old = RandomBytes(WINDOW_SIZE, 49);
    std::vector<int> lit(258, 0);
    lit[256] = 1;
    lit[257] = 1;
    // Second shape: distance 4 (symbol 3) has a 7-bit code in a 3-bit sub-table under the
    // 6-bit root, so its lookup asks for 9 bits.
    const std::vector<int> shapes[] = {{1, 2, 3, 4, 5, 6, 6}, {1, 2, 3, 7, 4, 5, 6, 9, 9, 9, 9}};
    for (const std::vector<int> &dist : shapes)
    for (int pairs = 1; pairs < 40; pairs++) {
        for (int lead = 0; lead < 8; lead++) {
            BitWriter w;
            for (int i = 0; i < lead; i++) {  // fixed blocks of 19 bits: every alignment
                w.Put(0, 1);
                w.Put(1, 2);
                FixedSymbol(w, 200);
                FixedSymbol(w, 256);
            }
            w.Put(1, 1);
            w.Put(2, 2);
            DynamicCode c = DynamicHeader(w, lit, dist);
            for (int i = 0; i < pairs; i++) {
                w.PutCode(c.literalCodes[257], 1);  // length 3
                int symbol = i % 3 == 0 ? 5 : (i % 3 == 1 ? 0 : 3);  // distances 7-8, 1, 4
                w.PutCode(c.distanceCodes[symbol], dist[symbol]);
                if (symbol == 5) w.Put(i & 1, 1);
            }
            w.PutCode(c.literalCodes[256], 1);
            Bytes s = w.bytes;
            Bytes tail = RandomBytes(40, pairs * 8 + lead);
            s.insert(s.end(), tail.begin(), tail.end());
            ASSERT_EQ(0, ExpectSameBehaviour(s, old, std::to_string(pairs) + " pairs, lead " + std::to_string(lead)));
        }
    }
}

}  // namespace
