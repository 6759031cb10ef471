// The LZMA decoder against liblzma on the corpus's text and binary kinds (what installers
// mostly hold): the first MEGABYTES of each kind packed by liblzma (preset 9, 8 MiB
// dictionary), then decoded by ours as an entry is extracted (2048-byte chunks in, CRC-32 and
// 2048-byte pieces out) and by liblzma's raw decoder into memory. Processor time, best of
// REPS. Prints "lzma KIND MB ours-MB/s liblzma-MB/s" lines and "lzma-total ours liblzma".
// Usage: bench_lzma CORPUS-DIR [REPS] [MEGABYTES]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <lzma.h>

#include <string>

#include "bench/codec/timing.h"
#include "codec/lzma.h"
#include "tests/codec/fakes.h"
#include "tests/codec/lzma_streams.h"

int main(int argc, char **argv)
{
    BenchName = "bench_lzma";
    if (argc < 2) Fail("usage: bench_lzma CORPUS-DIR [REPS] [MEGABYTES]");
    std::string corpus = argv[1];
    int reps = argc > 2 ? atoi(argv[2]) : 3;
    size_t limit = (size_t)(argc > 3 ? atoi(argv[3]) : 16) << 20;
    double oursTotal = 0, theirsTotal = 0, bytesTotal = 0;
    for (const char *kind : {"text", "binary"}) {
        Bytes data = ReadFileBytes(corpus + "/" + kind + ".bin");
        if (data.empty()) Fail("no corpus (scripts/make-corpus.sh)");
        if (data.size() > limit) data.resize(limit);
        LzmaShape shape;
        shape.preset = 9;
        shape.dictionary = 8u << 20;
        Bytes entry = LzmaEntry(data, shape);
        if (entry.empty()) Fail("liblzma could not pack the corpus");

        FreshState();
        fake::keepWritten = false;
        fake::logReads = fake::logWrites = false;
        int result = -1;
        double ours = Best(reps, [&] {
            fake::writtenCount = 0;
            result = RunLzmaEntry(entry, (uint32_t)data.size()).result;
        });
        if (result != LZMA_DONE || fake::writtenCount + (unsigned long long)OutputCount != data.size())
            Fail("our decoder failed on the corpus");

        Bytes out(data.size());
        double theirs = Best(reps, [&] {
            lzma_options_lzma options;
            lzma_lzma_preset(&options, 9);
            options.dict_size = shape.dictionary;
            options.ext_flags = 0;
            lzma_set_ext_size(options, data.size());
            lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, NULL}};
            lzma_stream z = LZMA_STREAM_INIT;
            if (lzma_raw_decoder(&z, filters) != LZMA_OK) Fail("liblzma decoder");
            z.next_in = entry.data() + 9;
            z.avail_in = entry.size() - 9;
            z.next_out = out.data();
            z.avail_out = out.size();
            lzma_ret status = lzma_code(&z, LZMA_FINISH);
            if (status != LZMA_STREAM_END || z.total_out != data.size()) Fail("liblzma failed on the corpus");
            lzma_end(&z);
        });
        double mb = data.size() / 1e6;
        printf("lzma %s %.1f %.1f %.1f\n", kind, mb, mb / ours, mb / theirs);
        oursTotal += ours;
        theirsTotal += theirs;
        bytesTotal += mb;
    }
    printf("lzma-total %.1f %.1f\n", bytesTotal / oursTotal, bytesTotal / theirsTotal);
    return 0;
}
