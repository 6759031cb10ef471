// Set-up shared by the Inflater fuzz targets: the window and buffers, and one MemoryMode run.
#pragma once
#include <stdint.h>
#include <string.h>

#include <vector>

#include "codec/crc32.h"
#include "codec/inflate.h"
#include "extract/plumbing.h"
#include "tests/codec/fakes.h"

namespace reference {
int InflateStream();
}

static inline void PrepareOnce()
{
    static bool prepared;
    if (prepared) return;
    prepared = true;
    BuildCrcTable();
    SlideWindow = new BYTE[SLIDE_WINDOW_ALLOC]();
    InputBuffer = new BYTE[CHUNK_ALLOC]();
    OutputBuffer = new BYTE[CHUNK_ALLOC]();
    fake::Reset();
}

// Decodes data in MemoryMode into out (capacity bytes, bounded); returns the result.
static inline int InflateInMemory(int (*inflater)(), const uint8_t *data, size_t size, std::vector<BYTE> *out,
                           size_t capacity)
{
    std::vector<BYTE> blob(data, data + size);
    blob.push_back(0);
    out->assign(capacity, 0);
    InputPointer = blob.data();
    InputAvailable = (LONG)size;
    OutputPointer = out->data();
    OutputCount = 0;
    MemoryLimit = out->data() + capacity;
    MemoryMode = 1;
    int result = inflater();
    MemoryMode = 0;
    MemoryLimit = 0;
    out->resize(OutputPointer - out->data());
    InputPointer = 0;
    return result;
}
