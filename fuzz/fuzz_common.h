// Set-up shared by the Inflater fuzz targets; MemoryMode runs come from the codec test harness.
#pragma once
#include <stdint.h>
#include <string.h>

#include <vector>

#include "codec/crc32.h"
#include "codec/inflate.h"
#include "codec/ports.h"
#include "tests/codec/fakes.h"
#include "tests/codec/harness.h"

namespace reference {
int InflateStream();
}

// The test harness's buffers, and the fakes cleared once for the whole fuzzing run.
static inline void PrepareOnce()
{
    static bool prepared;
    if (prepared) return;
    prepared = true;
    PrepareCodec();
    fake::Reset();
}
