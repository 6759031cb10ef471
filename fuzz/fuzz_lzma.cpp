// The LZMA decoder, as an entry, against liblzma. Input: the entry's size (4 bytes, taken
// below 1 MiB), then the entry's data (ZIP header, properties, stream). Where liblzma decodes
// the entry, ours must give the same bytes; where ours succeeds, liblzma must too, except for
// properties liblzma does not take (lc + lp above 4). Both always agree on every byte that
// ours passes on, and nothing is passed on beyond the entry's size.
#include <stdio.h>
#include <stdlib.h>

#include "codec/lzma.h"
#include "fuzz/fuzz_common.h"
#include "tests/codec/lzma_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PrepareOnce();
    if (size < 4) return 0;
    uint32_t outSize = (data[0] | data[1] << 8 | (uint32_t)data[2] << 16) & 0xFFFFF;
    Bytes entry(data + 4, data + size);
    fake::Reset();
    InflateRun run = RunLzmaEntry(entry, outSize);
    if (!run.fatal.empty()) {
        fprintf(stderr, "the decoder ended in a fatal call: %s\n", run.fatal.c_str());
        abort();
    }
    if (fake::outstanding != 0) {
        fprintf(stderr, "a table block was not given back\n");
        abort();
    }
    if (run.result < 0 || run.result > 2 || run.output.size() > outSize) abort();

    Bytes theirs;
    bool accepted = LiblzmaDecode(entry, outSize, &theirs);
    bool wide = entry.size() > 4 && entry[4] < 225 && entry[4] % 9 + entry[4] / 9 % 5 > 4;
    if (accepted && (run.result != LZMA_DONE || run.output != theirs)) {
        fprintf(stderr, "liblzma decodes this entry, ours gives %d\n", run.result);
        abort();
    }
    if (run.result == LZMA_DONE && !accepted && !wide) {
        fprintf(stderr, "ours accepts an entry liblzma refuses\n");
        abort();
    }
    size_t common = run.output.size() < theirs.size() ? run.output.size() : theirs.size();
    if (!wide && common > 0 && memcmp(run.output.data(), theirs.data(), common) != 0) {
        fprintf(stderr, "outputs differ\n");
        abort();
    }
    return 0;
}
