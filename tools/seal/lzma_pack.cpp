// LZMA for entries of method 14, with the LZMA SDK's encoder compiled in
// (third_party/lzma-sdk): single-threaded, so that the bytes are the same on every platform.
#include <algorithm>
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

namespace {

CLzmaEncProps PropsFor(uint64_t size) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 9;
    props.dictSize = LzmaDictionaryFor(size);
    props.fb = 273;
    props.numThreads = 1;
    props.writeEndMark = 0;  // the entry's size is in its header
    return props;
}

// The encoder's streams over a Source read from its start and a Sink. A refusal met inside
// (a read or write failure) is kept and raised again once the encoder has returned: it must
// not pass through the encoder's C frames.
struct InStream {
    ISeqInStream base;
    const Source *source;
    const std::string *path;
    uint64_t size, done;
    void (*take)(void *, const uint8_t *, size_t);
    void *context;
    bool failed;
    Failure failure;
};

struct OutStream {
    ISeqOutStream base;
    Sink *out;
    bool failed;
    Failure failure;
};

SRes ReadIn(void *p, void *buf, size_t *size) {
    InStream *in = (InStream *)p;
    try {
        size_t n = (size_t)std::min<uint64_t>(*size, in->size - in->done);
        if (n && in->source->ReadSome(in->done, (uint8_t *)buf, n) != n)
            throw Failure{ChangedWhileRead(*in->path)};
        in->take(in->context, (const uint8_t *)buf, n);
        in->done += n;
        *size = n;
        return SZ_OK;
    } catch (const Failure &f) {
        in->failed = true;
        in->failure = f;
        return SZ_ERROR_READ;
    }
}

size_t WriteOut(void *p, const void *buf, size_t size) {
    OutStream *o = (OutStream *)p;
    try {
        o->out->Write((const uint8_t *)buf, size);
        return size;
    } catch (const Failure &f) {
        o->failed = true;
        o->failure = f;
        return 0;
    }
}

}  // namespace

bool LzmaPackStream(const Source &source, const std::string &path, uint64_t size, Sink &out,
                    void (*take)(void *context, const uint8_t *data, size_t size), void *context) {
    CLzmaEncProps props = PropsFor(size);
    CLzmaEncHandle encoder = LzmaEnc_Create(&Heap);
    if (!encoder) return false;
    uint8_t header[4 + LZMA_PROPS_SIZE] = {9, 20, LZMA_PROPS_SIZE, 0};
    SizeT propsSize = LZMA_PROPS_SIZE;
    if (LzmaEnc_SetProps(encoder, &props) != SZ_OK ||
        LzmaEnc_WriteProperties(encoder, header + 4, &propsSize) != SZ_OK || propsSize != LZMA_PROPS_SIZE) {
        LzmaEnc_Destroy(encoder, &Heap, &Heap);
        return false;
    }
    InStream in = {{ReadIn}, &source, &path, size, 0, take, context, false, Failure()};
    OutStream o = {{WriteOut}, &out, false, Failure()};
    SRes result = SZ_OK;
    try {
        out.Write(header, sizeof header);
        result = LzmaEnc_Encode(encoder, &o.base, &in.base, nullptr, &Heap, &Heap);
    } catch (...) {
        LzmaEnc_Destroy(encoder, &Heap, &Heap);
        throw;
    }
    LzmaEnc_Destroy(encoder, &Heap, &Heap);
    if (in.failed) throw in.failure;
    if (o.failed) throw o.failure;
    // A file that grew while it was read: its end was never read.
    uint8_t more;
    if (result == SZ_OK && source.ReadSome(size, &more, 1) != 0)
        throw Failure{ChangedWhileRead(path)};
    return result == SZ_OK;
}

bool LzmaPack(const Bytes &data, Bytes &packed) {
    CLzmaEncProps props = PropsFor(data.size());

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
