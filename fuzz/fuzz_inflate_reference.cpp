// The Inflater against the plain byte-at-a-time transcription of the decoding rules
// (tests/codec/reference_inflate.cpp), as an entry read in 2048-byte chunks and in
// MemoryMode: same result, output, reads and writes, input left over, bit buffer and
// window. The input's length picks the window the stream starts over.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "fuzz/fuzz_common.h"

struct Outcome {
    int result;
    std::vector<BYTE> output;
    std::vector<BYTE> window;
    std::string events;
    BYTE *inputPointer;
    LONG inputAvailable;
    DWORD bitBuffer, compressedLeft;
    WORD bitCount, fetchedByte, windowPos;
    size_t filePosition;
    void Report(const Outcome &o) const
    {
        fprintf(stderr, "result %d/%d output %zu/%zu same %d window same %d events same %d input %p/%p "
                        "available %d/%d bits %x/%x count %u/%u fetched byte %x/%x window pos %u/%u left %u/%u\n",
                result, o.result, output.size(), o.output.size(), output == o.output, window == o.window,
                events == o.events, (const void *)inputPointer, (const void *)o.inputPointer, inputAvailable,
                o.inputAvailable, bitBuffer, o.bitBuffer, bitCount, o.bitCount, fetchedByte, o.fetchedByte,
                windowPos, o.windowPos, compressedLeft, o.compressedLeft);
    }
    bool operator==(const Outcome &o) const
    {
        return result == o.result && output == o.output && window == o.window && events == o.events &&
               inputPointer == o.inputPointer && inputAvailable == o.inputAvailable && bitBuffer == o.bitBuffer &&
               compressedLeft == o.compressedLeft && bitCount == o.bitCount && fetchedByte == o.fetchedByte &&
               windowPos == o.windowPos && filePosition == o.filePosition;
    }
};

// The window a run starts over: zeros for an even seed, bytes of the seed's own sequence for
// an odd one. Each is made once and copied in afterwards.
static void StartWindow(BYTE seed)
{
    static std::vector<BYTE> made[256];
    std::vector<BYTE> &window = made[seed];
    if (window.empty()) {
        window.resize(WINDOW_SIZE);
        uint32_t state = seed * 2654435761u + 1;
        for (int i = 0; i < WINDOW_SIZE; i++) {
            state = state * 1664525u + 1013904223u;
            window[i] = seed & 1 ? (BYTE)(state >> 24) : 0;
        }
    }
    memcpy(SlideWindow, window.data(), WINDOW_SIZE);
    FetchedByte = seed;
}

// As in the zlib target: no stream of this size fills a buffer of 1032 bytes an input byte,
// so a smaller buffer changes nothing the run shows.
static size_t CapacityFor(size_t size)
{
    size_t most = size * 1032 + 1024;
    return most < ((size_t)1 << 18) ? most : (size_t)1 << 18;
}

static Outcome AsEntry(int (*inflater)(), const uint8_t *data, size_t size, BYTE seed)
{
    StartWindow(seed);
    fake::Reset();
    BeginEntryRun(Bytes(data, data + size));
    Outcome o;
    o.result = inflater();
    o.output = fake::written;
    o.output.insert(o.output.end(), fake::OutputBlock(), fake::OutputBlock() + OutputCount);
    o.window.assign(SlideWindow, SlideWindow + WINDOW_SIZE);
    o.events = fake::Events();
    o.inputPointer = InputPointer;
    o.inputAvailable = InputAvailable;
    o.bitBuffer = BitBuffer;
    o.compressedLeft = fake::EntryLeft();
    o.bitCount = BitCount;
    o.fetchedByte = FetchedByte;
    o.windowPos = WindowPos;
    o.filePosition = fake::position;
    return o;
}

static Outcome InMemory(int (*inflater)(), const uint8_t *data, size_t size, BYTE seed)
{
    StartWindow(seed);
    fake::Reset();
    InflateRun run = RunInMemory(inflater, std::vector<BYTE>(data, data + size), CapacityFor(size));
    if (!run.fatal.empty()) {
        fprintf(stderr, "MemoryMode run failed: %s\n", run.fatal.c_str());
        abort();
    }
    Outcome o;
    o.result = run.result;
    o.output = run.output;
    o.window.assign(SlideWindow, SlideWindow + WINDOW_SIZE);
    o.events = run.events;
    o.inputPointer = (BYTE *)run.inputConsumed;  // as an offset
    o.inputAvailable = run.inputAvailable;
    o.bitBuffer = run.bitBuffer;
    o.compressedLeft = 0;
    o.bitCount = run.bitCount;
    o.fetchedByte = run.fetchedByte;
    o.windowPos = run.windowPos;
    o.filePosition = 0;
    return o;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PrepareOnce();
    BYTE seed = (BYTE)(size * 131);
    Outcome want = AsEntry(reference::InflateStream, data, size, seed);
    Outcome got = AsEntry(InflateStream, data, size, seed);
    if (!(want == got)) {
        fprintf(stderr, "entry run differs: ");
        want.Report(got);
        abort();
    }
    want = InMemory(reference::InflateStream, data, size, seed);
    got = InMemory(InflateStream, data, size, seed);
    if (!(want == got)) {
        fprintf(stderr, "memory run differs: ");
        want.Report(got);
        abort();
    }
    return 0;
}
