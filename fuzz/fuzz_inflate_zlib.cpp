// The Inflater in MemoryMode against zlib's raw inflate. Where zlib decodes a stream, ours
// must give the same bytes; where ours succeeds, zlib must too, except for what this
// decoder accepts on purpose: copies from before the stream's first byte (the window of an
// earlier stream, zeros here), a code-length repeat (16) at the very start of the list,
// and a one-bit code-length code with its other half unused.
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#include "fuzz/fuzz_common.h"

static const size_t CAPACITY = 1 << 20;

// Deflate gives at most 258 bytes for two bits (a one-bit length code for 258 and a one-bit
// distance code), 1032 bytes an input byte: a buffer of that size is never filled by a
// stream of this size, so it stands for the full capacity without its cost per run.
static size_t CapacityFor(size_t size)
{
    size_t most = size * 1032 + 1024;
    return most < CAPACITY ? most : CAPACITY;
}

// The first n bytes of both are the same; an empty output (whose vector has no storage, a
// null pointer that memcmp must not be given) matches anything for n = 0.
static bool SameStart(const BYTE *a, const BYTE *b, size_t n)
{
    return n == 0 || memcmp(a, b, n) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PrepareOnce();
    // zlib's state and output buffer, made once: only what the input decides is done per run.
    static std::vector<BYTE> theirs(CAPACITY);
    static z_stream z;
    static bool zlibReady;
    if (!zlibReady) {
        inflateInit2(&z, -15);
        zlibReady = true;
    }
    size_t capacity = CapacityFor(size);
    memset(SlideWindow, 0, SLIDE_WINDOW_ALLOC);
    InflateRun run = RunInMemory(InflateStream, Bytes(data, data + size), capacity);
    if (!run.fatal.empty()) {
        fprintf(stderr, "MemoryMode run failed: %s\n", run.fatal.c_str());
        abort();
    }
    int result = run.result;
    const Bytes &ours = run.output;
    if (result < 0 || result > 2) abort();

    inflateReset(&z);
    z.next_in = (Bytef *)data;
    z.avail_in = (uInt)size;
    z.next_out = theirs.data();
    z.avail_out = (uInt)capacity;
    int status = inflate(&z, Z_FINISH);
    size_t theirSize = z.total_out;
    const char *message = z.msg ? z.msg : "";

    bool full = theirSize == capacity || ours.size() == capacity;
    if (status == Z_STREAM_END && !full) {
        if (result != 0) {
            fprintf(stderr, "zlib decodes this stream, ours gives %d\n", result);
            abort();
        }
        if (ours.size() != theirSize || !SameStart(ours.data(), theirs.data(), theirSize)) {
            fprintf(stderr, "outputs differ\n");
            abort();
        }
    }
    if (result == 0 && status != Z_STREAM_END && !full) {
        bool tolerated = !strcmp(message, "invalid distance too far back") ||
                         !strcmp(message, "invalid bit length repeat") ||
                         !strcmp(message, "invalid code lengths set");
        if (!tolerated) {
            fprintf(stderr, "ours accepts a stream zlib refuses: %s\n", message);
            abort();
        }
        // Up to where zlib stopped, both produced the same bytes.
        if (theirSize > ours.size() || !SameStart(theirs.data(), ours.data(), theirSize)) {
            fprintf(stderr, "outputs differ before zlib's error (%s)\n", message);
            abort();
        }
    }
    return 0;
}
