// The builder's archive reader over any input. Where it accepts an archive, what it lays out
// must be read back by itself without a refusal and with the same entries, and the records
// the self-extractor walks in that output (local header after local header, in file order,
// until the central directory or the end record) must be exactly those entries: same names as the walker takes
// them (up to a NUL), methods, flags, CRCs and sizes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "seal.h"

using namespace seal;

namespace {

struct Walked {
    std::string name;
    uint16_t flags, method;
    uint32_t crc;
    uint64_t compressedSize, uncompressedSize;
    bool operator==(const Walked &o) const
    {
        return name == o.name && flags == o.flags && method == o.method && crc == o.crc &&
               compressedSize == o.compressedSize && uncompressedSize == o.uncompressedSize;
    }
};

uint16_t U16(const Bytes &b, size_t at) { return (uint16_t)(b[at] | (b[at + 1] << 8)); }
uint32_t U32(const Bytes &b, size_t at) { return U16(b, at) | ((uint32_t)U16(b, at + 2) << 16); }
uint64_t U64(const Bytes &b, size_t at) { return U32(b, at) | ((uint64_t)U32(b, at + 4) << 32); }

[[noreturn]] void Fail(const char *what, size_t at)
{
    fprintf(stderr, "%s (at %zu)\n", what, at);
    abort();
}

// The records as the self-extractor's walker meets them.
std::vector<Walked> WalkAsTheStub(const Bytes &b, size_t at)
{
    std::vector<Walked> walked;
    for (;;) {
        if (at + 4 > b.size()) Fail("the walk runs off the end", at);
        // The central directory, or the end records of an archive without entries, end it.
        if (memcmp(&b[at], "PK\1\2", 4) == 0 || memcmp(&b[at], "PK\5\6", 4) == 0 ||
            memcmp(&b[at], "PK\6\6", 4) == 0)
            return walked;
        if (memcmp(&b[at], "PK\3\4", 4) != 0) Fail("the walk meets no local header", at);
        if (at + 30 > b.size()) Fail("a cut local header", at);
        Walked w;
        w.flags = U16(b, at + 6);
        w.method = U16(b, at + 8);
        w.crc = U32(b, at + 14);
        w.compressedSize = U32(b, at + 18);
        w.uncompressedSize = U32(b, at + 22);
        size_t nameLength = U16(b, at + 26), extraLength = U16(b, at + 28);
        if (nameLength > SEAL_NAME_LIMIT) Fail("a name the walker refuses", at);
        // Sizes of all ones are in the ZIP64 field, both of them, uncompressed first.
        bool wide = w.compressedSize == 0xFFFFFFFF || w.uncompressedSize == 0xFFFFFFFF;
        if (wide) {
            size_t extra = at + 30 + nameLength, end = extra + extraLength;
            if (end > b.size()) Fail("a cut extra field", at);
            while (extra + 4 <= end && U16(b, extra) != 1) extra += 4 + U16(b, extra + 2);
            if (extra + 20 > end || U16(b, extra + 2) < 16) Fail("no ZIP64 field for sizes of all ones", at);
            w.uncompressedSize = U64(b, extra + 4);
            w.compressedSize = U64(b, extra + 12);
        }
        at += 30;
        if (w.compressedSize > b.size() || at + nameLength + extraLength + w.compressedSize > b.size())
            Fail("a cut entry", at);
        std::string name((const char *)&b[at], nameLength);
        w.name = name.substr(0, name.find('\0'));
        at += nameLength + extraLength + w.compressedSize;
        if (w.flags & 8) {
            size_t descriptor = wide ? 24 : 16;
            if (at + descriptor > b.size() || memcmp(&b[at], "PK\7\10", 4) != 0) Fail("no descriptor", at);
            at += descriptor;
        }
        walked.push_back(w);
    }
}

std::vector<Walked> EntriesInFileOrder(const ZipArchive &a)
{
    std::vector<Walked> list;
    for (size_t i : a.fileOrder) {
        const ZipEntry &e = a.entries[i];
        Walked w;
        w.name = e.localName.substr(0, e.localName.find('\0'));
        w.flags = e.localFlags;
        w.method = e.method;
        w.crc = e.crc;
        w.compressedSize = e.compressedSize;
        w.uncompressedSize = e.uncompressedSize;
        list.push_back(w);
    }
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ZipArchive first;
    try {
        first = ReadArchive(Bytes(data, data + size));
    } catch (const Failure &) {
        return 0;  // refused: the builder writes nothing
    }
    // Laid where a sealed file puts it: behind the stub, whose place zeros take here.
    const uint32_t base = 0x400;
    LaidArchive laid = LayArchive(first, base);
    Bytes sealed(base, 0);
    sealed.insert(sealed.end(), laid.bytes.begin(), laid.bytes.end());
    ZipArchive again;
    try {
        again = ReadArchive(sealed);
    } catch (const Failure &f) {
        fprintf(stderr, "the builder refuses its own output: %s\n", f.message.c_str());
        abort();
    }
    std::vector<Walked> expected = EntriesInFileOrder(first);
    if (EntriesInFileOrder(again) != expected) Fail("re-read entries differ", 0);
    // The stub's walk starts at ArchiveOffset, the first local header.
    std::vector<Walked> walked = WalkAsTheStub(sealed, base);
    if (walked.size() != expected.size()) Fail("the walk finds another number of entries", walked.size());
    for (size_t i = 0; i < walked.size(); i++) {
        const Walked &w = walked[i], &e = expected[i];
        // Streamed entries get their CRC and sizes into the local header when laid.
        if (!(w == e)) {
            fprintf(stderr, "entry %zu: walked \"%s\" flags %x method %u crc %08x sizes %llu/%llu; listed \"%s\" "
                            "flags %x method %u crc %08x sizes %llu/%llu\n",
                    i, w.name.c_str(), w.flags, w.method, w.crc, (unsigned long long)w.compressedSize,
                    (unsigned long long)w.uncompressedSize, e.name.c_str(), e.flags, e.method, e.crc,
                    (unsigned long long)e.compressedSize, (unsigned long long)e.uncompressedSize);
            abort();
        }
    }
    if (laid.endRecord + 22 > laid.bytes.size() || memcmp(&laid.bytes[laid.endRecord], "PK\5\6", 4) != 0)
        Fail("the end record is not where the builder says", laid.endRecord);
    return 0;
}
