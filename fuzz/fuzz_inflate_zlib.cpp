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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PrepareOnce();
    memset(SlideWindow, 0, SLIDE_WINDOW_ALLOC);
    InflateRun run = RunInMemory(InflateStream, Bytes(data, data + size), CAPACITY);
    if (!run.fatal.empty()) {
        fprintf(stderr, "MemoryMode run failed: %s\n", run.fatal.c_str());
        abort();
    }
    int result = run.result;
    const Bytes &ours = run.output;
    if (result < 0 || result > 2) abort();

    std::vector<BYTE> theirs(CAPACITY);
    z_stream z;
    memset(&z, 0, sizeof(z));
    inflateInit2(&z, -15);
    z.next_in = (Bytef *)data;
    z.avail_in = (uInt)size;
    z.next_out = theirs.data();
    z.avail_out = (uInt)theirs.size();
    int status = inflate(&z, Z_FINISH);
    theirs.resize(z.total_out);
    const char *message = z.msg ? z.msg : "";
    inflateEnd(&z);

    bool full = theirs.size() == CAPACITY || ours.size() == CAPACITY;
    if (status == Z_STREAM_END && !full) {
        if (result != 0) {
            fprintf(stderr, "zlib decodes this stream, ours gives %d\n", result);
            abort();
        }
        if (ours != theirs) {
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
        if (theirs.size() > ours.size() || memcmp(theirs.data(), ours.data(), theirs.size()) != 0) {
            fprintf(stderr, "outputs differ before zlib's error (%s)\n", message);
            abort();
        }
    }
    return 0;
}
