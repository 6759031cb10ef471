// The Inflater as an entry is extracted, against the most this design allows: libdeflate's
// output put through the same 32 KiB window and the same 2048-byte pieces with the same
// CRC-32. Both sides read the same streams in one run, so the ratio does not depend on the
// machine's load (and the times are processor time). The program is built twice: for the host, and for i686 with the flags the
// stub is compiled with (bench/codec/CMakeLists.txt).
//   Usage: bench_ceiling CORPUS_DIR [repetitions]
//   Prints: ceiling OUTPUT_BYTES OURS_MBS CEILING_MBS RATIO
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/codec/timing.h"
#include "codec/crc32.h"
#include "codec/inflate.h"
#include "codec/ports.h"

typedef std::vector<BYTE> Bytes;

// ---------------------------------------------------------------------------------------
// The Inflater's ports as an entry uses them: the archive in memory, read in chunks of at
// most CHUNK_SIZE; each full output piece goes to the CRC and a write that only counts.

BYTE *InputPointer;
LONG InputAvailable;
BYTE *OutputPointer;
LONG OutputCount;

static const BYTE *ArchiveAt;
static DWORD ArchiveLeft;
static BYTE InputChunk[CHUNK_SIZE];
static BYTE OutputPiece[CHUNK_SIZE];
static unsigned long long Written;

int NextByte(WORD *target)
{
    if (InputAvailable <= 0) {
        if (RefillInput() == 0) return 0;
    } else {
        InputAvailable--;
    }
    *target = *InputPointer++;
    return 8;
}

DWORD RefillInput()
{
    if (MemoryMode || ArchiveLeft == 0) {
        InputAvailable = 0;
        return 0;
    }
    DWORD got = ArchiveLeft < CHUNK_SIZE ? ArchiveLeft : CHUNK_SIZE;
    memcpy(InputChunk, ArchiveAt, got);
    ArchiveAt += got;
    ArchiveLeft -= got;
    InputPointer = InputChunk;
    InputAvailable = (LONG)got - 1;
    return got;
}

void FlushOutput()
{
    if (MemoryMode) {
        OutputCount = 0;
        return;
    }
    UpdateCrc(OutputPiece, (DWORD)OutputCount);
    Written += (DWORD)OutputCount;
    OutputPointer = OutputPiece;
    OutputCount = 0;
}

void *AllocateTableBlock(DWORD bytes)
{
    return calloc(1, bytes);
}

void FreeTableBlock(void *block)
{
    free(block);
}

void NotEnoughMemory()
{
    fprintf(stderr, "bench_ceiling: not enough memory\n");
    exit(1);
}

// ---------------------------------------------------------------------------------------

namespace {

Bytes ReadAll(const std::string &path)
{
    Bytes bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) return bytes;
    char block[1 << 16];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
    fclose(file);
    return bytes;
}

struct Stream {
    Bytes compressed;
    size_t size;
    DWORD crc;
};

}  // namespace

int main(int argc, char **argv)
{
    BenchName = "bench_ceiling";
    if (argc < 2) Fail("usage: bench_ceiling CORPUS_DIR [repetitions]");
    std::string dir = argv[1];
    int repetitions = argc > 2 ? atoi(argv[2]) : 3;
    BuildCrcTable();
    SlideWindow = (BYTE *)calloc(1, SLIDE_WINDOW_ALLOC);

    std::vector<Stream> streams;
    std::ifstream manifest(dir + "/manifest.txt");
    std::string line;
    size_t largest = 0;
    while (std::getline(manifest, line)) {
        std::istringstream in(line);
        std::string kind, name, crc;
        unsigned long long size, compressedSize;
        in >> kind >> name >> size >> compressedSize >> crc;
        Stream s;
        s.size = (size_t)size;
        s.crc = (DWORD)strtoul(crc.c_str(), 0, 16);
        s.compressed = ReadAll(dir + "/" + name);
        if (s.compressed.size() != compressedSize) Fail("corpus does not match its manifest");
        if (s.size > largest) largest = s.size;
        streams.push_back(s);
    }
    if (streams.empty()) Fail("no corpus (run scripts/make-corpus.sh)");

    Bytes decoded(largest);
    libdeflate_decompressor *ld = libdeflate_alloc_decompressor();
    double oursTime = 0, ceilingTime = 0, outputBytes = 0;
    for (const Stream &s : streams) {
        double ours = Best(repetitions, [&] {
            ArchiveAt = s.compressed.data();
            ArchiveLeft = (DWORD)s.compressed.size();
            InputAvailable = 0;
            OutputPointer = OutputPiece;
            OutputCount = 0;
            Written = 0;
            CrcRegister = 0xFFFFFFFF;
            if (InflateStream() != 0) Fail("our Inflater failed");
            UpdateCrc(OutputPiece, (DWORD)OutputCount);
        });
        if (~CrcRegister != s.crc || Written + OutputCount != s.size) Fail("our output differs");

        // libdeflate decodes the whole stream at once; its output then takes the way ours
        // takes: into the window 32 KiB at a time, out of it in 2048-byte pieces with CRC-32.
        double ceiling = Best(repetitions, [&] {
            size_t actual;
            if (libdeflate_deflate_decompress(ld, s.compressed.data(), s.compressed.size(), decoded.data(),
                                              decoded.size(), &actual) != LIBDEFLATE_SUCCESS ||
                actual != s.size)
                Fail("libdeflate failed");
            CrcRegister = 0xFFFFFFFF;
            for (size_t at = 0; at < actual; at += WINDOW_SIZE) {
                size_t fill = actual - at < WINDOW_SIZE ? actual - at : WINDOW_SIZE;
                memcpy(SlideWindow, decoded.data() + at, fill);
                for (size_t piece = 0; piece < fill; piece += CHUNK_SIZE) {
                    size_t n = fill - piece < CHUNK_SIZE ? fill - piece : CHUNK_SIZE;
                    memcpy(OutputPiece, SlideWindow + piece, n);
                    UpdateCrc(OutputPiece, (DWORD)n);
                }
            }
        });
        if (~CrcRegister != s.crc) Fail("ceiling output differs");
        oursTime += ours;
        ceilingTime += ceiling;
        outputBytes += s.size;
    }
    libdeflate_free_decompressor(ld);
    double ours = outputBytes / 1e6 / oursTime, ceiling = outputBytes / 1e6 / ceilingTime;
    printf("ceiling %.0f %.1f %.1f %.2f\n", outputBytes, ours, ceiling, ours / ceiling);
    return 0;
}
