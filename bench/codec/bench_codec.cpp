// Throughput of the Inflater and CRC-32 against zlib and libdeflate on the same data, in
// one run. Usage: bench_codec CORPUS_DIR [repetitions]. Prints one line per measurement:
//   inflate KIND LEVEL OUTPUT_BYTES ours ZLIB LIBDEFLATE   (MB/s of output)
//   entry   KIND LEVEL OUTPUT_BYTES ours                   (as an entry: chunks, CRC, write)
//   crc32   BYTES ours TABLE ZLIB LIBDEFLATE               (MB/s)
// and the totals, which scripts/bench.sh turns into the table.
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/codec/timing.h"
#include "codec/crc32.h"
#include "codec/inflate.h"
#include "codec/ports.h"
#include "tests/codec/fakes.h"
#include "tests/codec/harness.h"

namespace {

// Wall time, as these figures have been taken from the first (the others count processor time).
double WallSeconds()
{
    // Reads the steady clock since its own epoch. Only the difference between two calls means
    // anything, which is how Best uses it.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One line of the manifest: the kind, the compression level, the compressed bytes, and the output
// size and CRC-32 expected from them.
struct Stream {
    std::string kind;
    int level;
    Bytes compressed;
    size_t size;
    DWORD crc;
};

}  // namespace

int main(int argc, char **argv)
{
    BenchName = "bench_codec";
    if (argc < 2) Fail("usage: bench_codec CORPUS_DIR [repetitions]");
    std::string dir = argv[1];
    int repetitions = argc > 2 ? atoi(argv[2]) : 3;
    PrepareCodec();

    std::vector<Stream> streams;
    std::ifstream manifest(dir + "/manifest.txt");
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream in(line);
        Stream s;
        std::string name;
        unsigned long long size, compressedSize;
        std::string crc;
        in >> s.kind >> name >> size >> compressedSize >> crc;
        // The level is the single character after ".L" in the file name, so a name holding ".L6"
        // gives 6.
        s.level = name[name.find(".L") + 2] - '0';
        s.size = size;
        // The manifest writes the CRC in hexadecimal, so "1a2b3c4d" becomes 0x1A2B3C4D.
        s.crc = (DWORD)strtoul(crc.c_str(), 0, 16);
        s.compressed = ReadFileBytes(dir + "/" + name);
        if (s.compressed.size() != compressedSize) Fail("corpus does not match its manifest");
        streams.push_back(s);
    }
    if (streams.empty()) Fail("no corpus (run scripts/make-corpus.sh)");

    size_t largest = 0;
    for (const Stream &s : streams) largest = std::max(largest, s.size);
    // One output buffer, as large as the largest stream's output plus 64 bytes, is shared by every
    // decoder on every stream.
    Bytes out(largest + 64);
    libdeflate_decompressor *ld = libdeflate_alloc_decompressor();

    double oursTime = 0, zlibTime = 0, ldTime = 0, entryTime = 0, outputBytes = 0;
    for (const Stream &s : streams) {
        Bytes blob = s.compressed;
        size_t produced = 0;
        // In memory mode the Inflater reads straight from blob and writes straight into out. The
        // output size is how far OutputPointer has moved from the start of out.
        double ours = Best(repetitions, WallSeconds, [&] {
            OutputCount = 0;
            BeginMemoryMode(blob.data(), (DWORD)blob.size(), out.data(), (DWORD)out.size());
            if (InflateStream() != 0) Fail("our Inflater failed");
            produced = (size_t)(OutputPointer - out.data());
            EndMemoryMode();
        });
        // Only the last repetition's output is checked, against the manifest's size and zlib's
        // CRC-32 of it.
        if (produced != s.size || crc32(0, out.data(), (uInt)s.size) != s.crc) Fail("our output differs");

        double theirs = Best(repetitions, WallSeconds, [&] {
            z_stream z;
            memset(&z, 0, sizeof(z));
            // A window-bits value of -15 makes zlib read raw deflate with a 32 KiB window and no
            // header. One Z_FINISH call is enough because out holds the whole output.
            inflateInit2(&z, -15);
            z.next_in = blob.data();
            z.avail_in = (uInt)blob.size();
            z.next_out = out.data();
            z.avail_out = (uInt)out.size();
            if (inflate(&z, Z_FINISH) != Z_STREAM_END) Fail("zlib failed");
            inflateEnd(&z);
        });
        double libdeflate = Best(repetitions, WallSeconds, [&] {
            size_t actual;
            if (libdeflate_deflate_decompress(ld, blob.data(), blob.size(), out.data(), out.size(), &actual) !=
                LIBDEFLATE_SUCCESS)
                Fail("libdeflate failed");
        });

        // As an entry: 2048-byte chunks through RefillInput, FlushOutput with CRC-32 and a
        // write that only counts.
        double entry = Best(repetitions, WallSeconds, [&] {
            // The fakes are reset on each repetition, with logging and byte keeping off, so each
            // write only counts its bytes.
            fake::Reset();
            fake::logReads = fake::logWrites = false;
            fake::keepWritten = false;
            fake::StartEntry(blob, (DWORD)blob.size());
            // With InputAvailable at 0, the first NextByte call refills from the fake entry.
            InputAvailable = 0;
            OutputPointer = fake::OutputBlock();
            OutputCount = 0;
            CrcRegister = 0xFFFFFFFF;
            if (InflateStream() != 0) Fail("our Inflater failed as an entry");
            // The last piece, OutputCount bytes that have not been flushed yet, is added to the
            // CRC here. This is why the check below adds OutputCount to writtenCount.
            UpdateCrc(fake::OutputBlock(), (DWORD)OutputCount);
        });
        if ((~CrcRegister) != s.crc || fake::writtenCount + OutputCount != s.size) Fail("entry output differs");

        // Each rate is output megabytes over the best time: for example, 5,000,000 bytes in 0.01 s
        // prints 500.0.
        double mb = s.size / 1e6;
        printf("inflate %s %d %zu %.1f %.1f %.1f\n", s.kind.c_str(), s.level, s.size, mb / ours, mb / theirs,
               mb / libdeflate);
        printf("entry %s %d %zu %.1f\n", s.kind.c_str(), s.level, s.size, mb / entry);
        fflush(stdout);
        oursTime += ours;
        zlibTime += theirs;
        ldTime += libdeflate;
        entryTime += entry;
        outputBytes += s.size;
    }
    libdeflate_free_decompressor(ld);
    // The totals divide all output bytes by the sum of the best times, so larger streams weigh
    // more than an average of the rates would let them.
    printf("inflate-total %.0f %.1f %.1f %.1f %.1f\n", outputBytes, outputBytes / 1e6 / oursTime,
           outputBytes / 1e6 / zlibTime, outputBytes / 1e6 / ldTime, outputBytes / 1e6 / entryTime);

    // CRC-32 over all the corpus data, each kind in one call.
    std::vector<Bytes> data;
    double crcBytes = 0;
    for (const char *kind : {"text", "binary", "compressed"}) {
        data.push_back(ReadFileBytes(dir + "/" + kind + ".bin"));
        crcBytes += data.back().size();
    }
    DWORD want = 0, got = 0;
    SelectCrcPath(1);
    double ours = Best(repetitions, WallSeconds, [&] {
        for (const Bytes &d : data) {
            CrcRegister = 0xFFFFFFFF;
            UpdateCrc(d.data(), (DWORD)d.size());
            // Each repetition XORs in the same CRCs, and want gets the same treatment below. With
            // three repetitions both hold the value of a single pass, while with an even count
            // both cancel to zero. For that reason the check compares them only when the count is
            // odd.
            got ^= ~CrcRegister;
        }
    });
    // The table path is measured with its result discarded. Folding is allowed again before zlib's
    // turn.
    SelectCrcPath(0);
    double table = Best(repetitions, WallSeconds, [&] {
        for (const Bytes &d : data) {
            CrcRegister = 0xFFFFFFFF;
            UpdateCrc(d.data(), (DWORD)d.size());
        }
    });
    SelectCrcPath(1);
    double theirs = Best(repetitions, WallSeconds, [&] {
        for (const Bytes &d : data) want ^= (DWORD)crc32(0, d.data(), (uInt)d.size());
    });
    double libdeflate = Best(repetitions, WallSeconds, [&] {
        for (const Bytes &d : data) libdeflate_crc32(0, d.data(), d.size());
    });
    if (repetitions % 2 == 1 && got != want) Fail("CRC-32 differs");
    // The stub feeds the CRC 2048 bytes at a time: measure that too.
    double pieces = Best(repetitions, WallSeconds, [&] {
        for (const Bytes &d : data) {
            CrcRegister = 0xFFFFFFFF;
            // Each file goes through in 2048-byte pieces with a shorter last piece: a 5000-byte
            // file takes 2048, 2048 and 904.
            for (size_t at = 0; at < d.size(); at += 2048)
                UpdateCrc(d.data() + at, (DWORD)std::min<size_t>(2048, d.size() - at));
        }
    });
    double mb = crcBytes / 1e6;
    // The last field is 1 when the processor can fold, so the "ours" and "pieces" figures used
    // folding, and 0 when they used the table path.
    printf("crc32-total %.0f %.1f %.1f %.1f %.1f %.1f %d\n", crcBytes, mb / ours, mb / table, mb / theirs,
           mb / libdeflate, mb / pieces, CrcFoldingActive());
    return 0;
}
