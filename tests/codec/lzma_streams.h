// LZMA entries for the decoder's tests and fuzz target, made and read back by liblzma: the
// data of a ZIP entry of method 14 (version, properties size, the 5 properties, the stream).
#pragma once
#include "tests/codec/harness.h"

struct LzmaShape {
    unsigned lc = 3, lp = 0, pb = 2;
    uint32_t dictionary = 1u << 20;
    bool endMarker = false;
    uint32_t preset = 6;  // 0-9, with 0x80000000 for the extreme variant
};

// The entry's data as liblzma's encoder writes it with these settings.
Bytes LzmaEntry(const Bytes &data, const LzmaShape &shape);
// The ZIP header and properties for these settings, without a stream.
Bytes LzmaEntryHeader(const LzmaShape &shape);
// liblzma's reading of an entry of outSize bytes (end marker allowed right at that size):
// true when it accepts it; out gets what it produced, up to outSize.
bool LiblzmaDecode(const Bytes &entry, uint32_t outSize, Bytes *out);

// The program's decoder on an entry as ExtractEntry drives it (see RunAsEntry).
InflateRun RunLzmaEntry(const Bytes &entry, uint32_t outSize);
