/*
 * Builds and checks LZMA entries in the layout the codec reads. Each entry has a four-byte prefix,
 * a properties byte and a little-endian 32-bit dictionary size, followed by a raw LZMA1 stream
 * from liblzma. LiblzmaDecode parses that header back and decodes with liblzma as a reference.
 * RunLzmaEntry passes an entry through RunAsEntry to the codec's LzmaStream, with the expected
 * output size held in a file static.
 */
#include "tests/codec/lzma_streams.h"

#include <lzma.h>
#include <string.h>

#include "codec/lzma.h"

Bytes LzmaEntryHeader(const LzmaShape &shape)
{
    Bytes out = {9, 20, 5, 0};
    // lc, lp and pb are packed as (pb*5+lp)*9+lc. For example, lc 3, lp 0 and pb 2 give 93, which
    // LiblzmaDecode splits back as 93%9=3, 93/9%5=0 and 93/45=2.
    out.push_back((BYTE)((shape.pb * 5 + shape.lp) * 9 + shape.lc));
    for (int i = 0; i < 4; i++) out.push_back((BYTE)(shape.dictionary >> (8 * i)));
    return out;
}

Bytes LzmaEntry(const Bytes &data, const LzmaShape &shape)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, shape.preset);
    options.lc = shape.lc;
    options.lp = shape.lp;
    options.pb = shape.pb;
    options.dict_size = shape.dictionary;
    // The end-of-payload marker is written only when the shape asks for it. Otherwise the stream
    // ends at the known data size.
    options.ext_flags = shape.endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, NULL}};
    lzma_stream z = LZMA_STREAM_INIT;
    Bytes out = LzmaEntryHeader(shape);
    // An encoder that cannot be set up yields empty bytes, discarding the header too.
    if (lzma_raw_encoder(&z, filters) != LZMA_OK) return Bytes();
    size_t start = out.size();
    // The room is the data size plus half again plus 4096. If that is too little, lzma_code misses
    // LZMA_STREAM_END and the function returns empty bytes.
    out.resize(start + data.size() + data.size() / 2 + 4096);
    z.next_in = data.data();
    z.avail_in = data.size();
    z.next_out = out.data() + start;
    z.avail_out = out.size() - start;
    lzma_ret status = lzma_code(&z, LZMA_FINISH);
    out.resize(start + z.total_out);
    lzma_end(&z);
    return status == LZMA_STREAM_END ? out : Bytes();
}

bool LiblzmaDecode(const Bytes &entry, uint32_t outSize, Bytes *out)
{
    out->clear();
    // Entries are rejected when shorter than the 9-byte header, when bytes 2 and 3 are not 5 and
    // 0, or when the properties byte is 225 or more.
    if (entry.size() < 9 || entry[2] != 5 || entry[3] != 0 || entry[4] >= 9 * 5 * 5) return false;
    lzma_options_lzma options;
    memset(&options, 0, sizeof(options));
    unsigned d = entry[4];
    options.lc = d % 9;
    options.lp = d / 9 % 5;
    options.pb = d / 45;
    options.dict_size = (uint32_t)entry[5] | (uint32_t)entry[6] << 8 | (uint32_t)entry[7] << 16 |
                        (uint32_t)entry[8] << 24;
    // liblzma takes the whole dictionary up front; one larger than the entry is never
    // reached back into, so the entry's size (at least liblzma's 4 KiB) decodes the same.
    if (options.dict_size > outSize && options.dict_size > 4096)
        options.dict_size = outSize > 4096 ? outSize : 4096;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // The expected size is given together with ALLOW_EOPM, so a stream may end either at outSize
    // or at a marker.
    lzma_set_ext_size(options, outSize);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, NULL}};
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&z, filters) != LZMA_OK) return false;
    out->resize((size_t)outSize + 1);
    z.next_in = entry.data() + 9;
    z.avail_in = entry.size() - 9;
    z.next_out = out->data();
    z.avail_out = out->size();
    lzma_ret status = lzma_code(&z, LZMA_FINISH);
    out->resize(z.total_out);
    // Success also requires every input byte to be used, so trailing bytes after the stream make
    // the decode fail.
    bool allRead = z.avail_in == 0;
    lzma_end(&z);
    return status == LZMA_STREAM_END && allRead;
}

// InflaterFunction takes no arguments, so RunLzmaEntry stores the size here just before the run.
static uint32_t LzmaOutSize;

static int DecodeLzmaEntry()
{
    return LzmaStream(LzmaOutSize);
}

InflateRun RunLzmaEntry(const Bytes &entry, uint32_t outSize)
{
    LzmaOutSize = outSize;
    return RunAsEntry(DecodeLzmaEntry, entry);
}
