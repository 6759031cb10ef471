// The Inflater against streams written by zlib and libdeflate, and against hand-made
// streams for the corner cases of the format.
#include <gtest/gtest.h>
#include <zlib.h>

#include "codec/inflate.h"
#include "codec/ports.h"
#include "tests/codec/fakes.h"
#include "tests/codec/harness.h"

namespace {

struct Source {
    const char *name;
    Bytes data;
};

// The inputs are empty, one byte, text-like samples, random bytes that barely compress, a long run
// of zeros, and 150000 sample bytes with 40000 random ones inserted at offset 50000, which gives
// 190000 bytes that switch between matches and literals.
std::vector<Source> Sources()
{
    std::vector<Source> s;
    s.push_back({"empty", Bytes()});
    s.push_back({"one byte", Bytes(1, 'x')});
    s.push_back({"sample 100k", SampleData(100000, 1)});
    s.push_back({"random 70k", RandomBytes(70000, 2)});
    s.push_back({"zeros 200k", Bytes(200000, 0)});
    Bytes mixed = SampleData(150000, 3);
    Bytes noise = RandomBytes(40000, 4);
    mixed.insert(mixed.begin() + 50000, noise.begin(), noise.end());
    s.push_back({"mixed 190k", mixed});
    return s;
}

TEST(InflateAgainstZlib, EveryLevelAndStrategy)
{
    // FreshState runs once, so each stream is decoded over the state the previous run left; a zlib
    // raw stream never copies from before its own start, so the output must not depend on it.
    FreshState();
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const Source &source : Sources()) {
        for (int strategy : strategies) {
            // Every strategy at levels 0-9: level 0 yields stored blocks and Z_FIXED yields
            // fixed-code blocks.
            for (int level = 0; level <= 9; level++) {
                Bytes stream = ZlibRaw(source.data, level, strategy);
                InflateRun run = RunAsEntry(InflateStream, stream);
                SCOPED_TRACE(std::string(source.name) + " level " + std::to_string(level) + " strategy " +
                             std::to_string(strategy));
                ASSERT_EQ(0, run.result);
                ASSERT_EQ(source.data, run.output);
                // Every byte of the stream is taken (a look-ahead past its end finds nothing).
                EXPECT_EQ((long)stream.size(), run.inputConsumed);
            }
        }
    }
}

TEST(InflateAgainstLibdeflate, EveryLevel)
{
    FreshState();
    for (const Source &source : Sources()) {
        // libdeflate takes levels 0-12.
        for (int level = 0; level <= 12; level++) {
            Bytes stream = LibdeflateRaw(source.data, level);
            SCOPED_TRACE(std::string(source.name) + " level " + std::to_string(level));
            InflateRun run = RunAsEntry(InflateStream, stream);
            ASSERT_EQ(0, run.result);
            ASSERT_EQ(source.data, run.output);
            // The memory capacity is exactly the output size, so a result of 0 shows that no byte
            // beyond the decoded data is written.
            InflateRun memory = RunInMemory(InflateStream, stream, source.data.size());
            ASSERT_EQ(0, memory.result);
            ASSERT_EQ(source.data, memory.output);
            EXPECT_EQ("", memory.fatal);
        }
    }
}

TEST(InflateAgainstZlib, SmallWindowsAndMemoryLevels)
{
    FreshState();
    Bytes data = SampleData(120000, 9);
    // windowBits 9, 12 and 15 combined with memLevel 1, 5 and 9 give nine streams of the same
    // 120000 bytes.
    for (int windowBits = 9; windowBits <= 15; windowBits += 3) {
        for (int memLevel = 1; memLevel <= 9; memLevel += 4) {
            Bytes stream = ZlibRaw(data, 6, Z_DEFAULT_STRATEGY, windowBits, memLevel);
            InflateRun run = RunAsEntry(InflateStream, stream);
            ASSERT_EQ(0, run.result);
            ASSERT_EQ(data, run.output);
        }
    }
}

}  // namespace
