// LZMA for entries of method 14, with the LZMA SDK's encoder compiled in
// (third_party/lzma-sdk): single-threaded, so that the bytes are the same on every platform.
#include <cstdlib>

#include "seal.h"

extern "C" {
#include "LzmaEnc.h"
}

namespace seal {

namespace {

void *Take(void *, size_t size) { return malloc(size); }
void Give(void *, void *address) { free(address); }
ISzAlloc Heap = {Take, Give};

}  // namespace

uint32_t LzmaDictionaryFor(uint64_t size) {
    uint32_t dictionary = 1u << 12;
    while (dictionary < size && dictionary < LZMA_DICTIONARY_BOUND) dictionary <<= 1;
    return dictionary;
}

bool LzmaPack(const Bytes &data, Bytes &packed) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 9;
    props.dictSize = LzmaDictionaryFor(data.size());
    props.fb = 273;
    props.numThreads = 1;
    props.writeEndMark = 0;  // the entry's size is in its header

    // Version 9.20 of the method, 5 bytes of properties.
    const size_t header = 4 + LZMA_PROPS_SIZE;
    packed.assign(header + data.size() + data.size() / 3 + 1024, 0);
    packed[0] = 9;
    packed[1] = 20;
    packed[2] = LZMA_PROPS_SIZE;
    packed[3] = 0;
    SizeT propsSize = LZMA_PROPS_SIZE;
    SizeT size = packed.size() - header;
    SRes result = LzmaEncode(packed.data() + header, &size, data.data(), data.size(), &props,
                             packed.data() + 4, &propsSize, 0, nullptr, &Heap, &Heap);
    if (result != SZ_OK || propsSize != LZMA_PROPS_SIZE) return false;
    packed.resize(header + size);
    return true;
}

}  // namespace seal
