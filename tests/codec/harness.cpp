/*
 * Sets up the codec's shared buffers once, makes reference raw Deflate streams with zlib and
 * libdeflate, generates repeatable test data, writes hand-made bit streams, and runs an inflater
 * function either as an archive entry through the fakes or in MemoryMode. Both run helpers arm
 * fake::frame around the inflater call, so a fatal call longjmps back into the helper instead of
 * ending the program. After the call they gather output, CRC, event log, bytes consumed and the
 * decoder's bit state into an InflateRun. The run helpers call PrepareCodec themselves, but
 * FreshState must be called separately when a test needs a zeroed window.
 */
#include "tests/codec/harness.h"

#include <libdeflate.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include "codec/crc32.h"
#include "codec/inflate.h"
#include "codec/ports.h"
#include "tests/codec/fakes.h"

void PrepareCodec()
{
    // The buffers are allocated on the first call only and reused by every later test, so a test
    // sees whatever the previous one left in them.
    static bool prepared;
    if (prepared) return;
    prepared = true;
    BuildCrcTable();
    SlideWindow = new BYTE[SLIDE_WINDOW_ALLOC]();
    fake::PrepareBuffers();
}

void FreshState()
{
    PrepareCodec();
    // RunAsEntry does not clear the window, so this is the only point where the window returns to
    // its start-up zeros.
    memset(SlideWindow, 0, SLIDE_WINDOW_ALLOC);
    fake::Reset();
    MemoryMode = 0;
    MemoryLimit = 0;
    OutputCount = 0;
    FetchedByte = 0;
}

Bytes ZlibRaw(const Bytes &data, int level, int strategy, int windowBits, int memLevel)
{
    z_stream z;
    memset(&z, 0, sizeof(z));
    // A negative windowBits selects raw Deflate, with no zlib header or Adler-32 trailer, e.g.
    // windowBits 15 is passed as -15.
    deflateInit2(&z, level, Z_DEFLATED, -windowBits, memLevel, strategy);
    Bytes out(deflateBound(&z, data.size()) + 64);
    z.next_in = (Bytef *)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    int status = deflate(&z, Z_FINISH);
    // A failed deflate is only reported. The result is still cut to total_out, so a caller gets
    // whatever partial stream was produced.
    if (status != Z_STREAM_END) fprintf(stderr, "deflate failed: %d\n", status);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes LibdeflateRaw(const Bytes &data, int level)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
    size_t size = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(size);
    return out;
}

bool ZlibInflate(const Bytes &stream, Bytes *out, size_t limit)
{
    z_stream z;
    memset(&z, 0, sizeof(z));
    // -15 means raw Deflate with a 32 KiB window, matching what ZlibRaw produces by default.
    inflateInit2(&z, -15);
    // Output is capped at limit. A stream that would produce more stops short of Z_STREAM_END, so
    // the function returns false.
    out->assign(limit, 0);
    z.next_in = (Bytef *)stream.data();
    z.avail_in = (uInt)stream.size();
    z.next_out = out->data();
    z.avail_out = (uInt)out->size();
    int status = inflate(&z, Z_FINISH);
    out->resize(z.total_out);
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

Bytes SampleData(size_t size, unsigned seed)
{
    static const char *words[] = {"the ", "window ", "deflate ", "kestro ", "archive ", "\n", "entry ",
                                  "0123456789", "{\n    return 0;\n}\n", "int ", "; ", "Extract", "  "};
    Bytes out;
    out.reserve(size);
    // next() drops the low 8 bits of the state, whose short cycles in this power-of-two LCG would
    // repeat quickly.
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    while (out.size() < size) {
        // The pick splits the draws roughly as follows: 70 in 100 append a word, 10 append a run
        // of 3 to 302 equal bytes, and 10 copy earlier output once more than 100 bytes exist. The
        // rest, including back-reference picks while the output is still short, append 1 to 64
        // random bytes.
        uint32_t pick = next() % 100;
        if (pick < 70) {
            const char *w = words[next() % (sizeof(words) / sizeof(words[0]))];
            out.insert(out.end(), w, w + strlen(w));
        } else if (pick < 80) {
            size_t run = 3 + next() % 300;
            BYTE b = (BYTE)next();
            out.insert(out.end(), run, b);
        } else if (pick < 90 && out.size() > 100) {
            size_t distance = 1 + next() % (out.size() < 40000 ? out.size() : 40000);
            size_t length = 3 + next() % 200;
            // The copy reads from out as it grows, so a length longer than the distance repeats a
            // pattern. For example, distance 2 and length 5 after "ab" give "ababa".
            for (size_t i = 0; i < length; i++) out.push_back(out[out.size() - distance]);
        } else {
            size_t run = 1 + next() % 64;
            for (size_t i = 0; i < run; i++) out.push_back((BYTE)next());
        }
    }
    // The last insert can run past size, so the result is trimmed to exactly size bytes.
    out.resize(size);
    return out;
}

Bytes RandomBytes(size_t size, unsigned seed)
{
    Bytes out(size);
    uint32_t state = seed * 747796405u + 2891336453u;
    for (size_t i = 0; i < size; i++) {
        state = state * 1664525u + 1013904223u;
        out[i] = (BYTE)(state >> 24);
    }
    return out;
}

Bytes ReadFileBytes(const std::string &path)
{
    Bytes out;
    FILE *f = fopen(path.c_str(), "rb");
    // An unreadable path gives empty bytes, the same result as an empty file.
    if (!f) return out;
    BYTE buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), f)) > 0) out.insert(out.end(), buffer, buffer + got);
    fclose(f);
    return out;
}

bool WriteFileBytes(const std::string &path, const Bytes &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The fclose result counts too, since buffered data may only fail to reach the file when it is
    // closed.
    return fclose(f) == 0 && ok;
}

void BitWriter::Put(uint32_t value, unsigned count)
{
    for (unsigned i = 0; i < count; i++) {
        // A new zero byte is started at each byte boundary, and bits fill it from the LSB. For
        // example, Put(5, 3) on an empty writer gives the byte 0x05 with bitCount 3.
        if (bitCount % 8 == 0) bytes.push_back(0);
        if ((value >> i) & 1) bytes.back() |= (BYTE)(1u << (bitCount % 8));
        bitCount++;
    }
}

void BitWriter::PutCode(uint32_t code, unsigned length)
{
    // Bits go out from the highest down, so code 6 with length 3 is written as 1, 1, 0.
    for (unsigned i = length; i-- > 0;) Put((code >> i) & 1, 1);
}

void BitWriter::AlignToByte()
{
    // Only the count moves, e.g. from 13 to 16. The padding bits stay zero, and the next Put
    // starts a fresh byte because bitCount is now a multiple of 8.
    bitCount = (bitCount + 7) & ~7u;
}

void BitWriter::PutByte(BYTE b)
{
    AlignToByte();
    Put(b, 8);
}

static void CollectFlushes(InflateRun *run)
{
    for (const std::string &e : fake::events) {
        unsigned n;
        // A line such as "writecheck 5" fails the %u conversion, so only "write N" events count as
        // flushes.
        if (sscanf(e.c_str(), "write %u", &n) == 1) run->flushes.push_back(n);
    }
}

void BeginEntryRun(const Bytes &stream, DWORD compressedSize)
{
    PrepareCodec();
    // 0xFFFFFFFF stands for "the whole stream", so the entry's compressed size becomes
    // stream.size().
    fake::StartEntry(stream, compressedSize == 0xFFFFFFFF ? (DWORD)stream.size() : compressedSize);
    fake::written.clear();
    fake::events.clear();
    MemoryMode = 0;
    MemoryLimit = 0;
    InputAvailable = 0;
    OutputPointer = fake::OutputBlock();
    OutputCount = 0;
    // The register starts preset to all ones and is inverted when read back into run.crc.
    CrcRegister = 0xFFFFFFFF;
}

InflateRun RunAsEntry(InflaterFunction inflater, const Bytes &stream, DWORD compressedSize)
{
    InflateRun run;
    BeginEntryRun(stream, compressedSize);
    // setjmp returns 0 on the direct pass. A failure call returns here with 1, leaving run.result
    // at -1 and filling run.fatal.
    if (setjmp(fake::frame) == 0) {
        fake::frameArmed = true;
        run.result = inflater();
        fake::frameArmed = false;
    } else {
        run.fatal = fake::fatalText;
    }
    run.output = fake::written;
    // Bytes still in the output block were never flushed. They are added to the CRC and appended
    // to the output, as the caller would write them.
    if (OutputCount > 0) {
        UpdateCrc(fake::OutputBlock(), (DWORD)OutputCount);
        run.output.insert(run.output.end(), fake::OutputBlock(), fake::OutputBlock() + OutputCount);
    }
    run.crc = ~CrcRegister;
    CollectFlushes(&run);
    run.events = fake::Events();
    run.inputAvailable = InputAvailable;
    // The file position counts every byte read from the archive, and bytes still buffered are
    // subtracted. For example, position 2048 with 100 bytes unread gives 1948.
    run.inputConsumed = (long)fake::position - (InputAvailable > 0 ? InputAvailable : 0);
    run.bitBuffer = BitBuffer;
    run.bitCount = BitCount;
    run.fetchedByte = FetchedByte;
    run.windowPos = WindowPos;
    return run;
}

InflateRun RunInMemory(InflaterFunction inflater, const Bytes &stream, size_t capacity, bool bound)
{
    PrepareCodec();
    InflateRun run;
    Bytes blob = stream;
    blob.push_back(0);  // keeps data() valid for an empty blob
    const size_t guard = 4096;
    // The capacity is followed by a 4096-byte guard filled with 0xA5, which is checked after the
    // run.
    Bytes buffer(capacity + guard, 0xA5);
    fake::events.clear();
    OutputCount = 0;
    // Set up and cleared as InflateBlob does it, with the state looked at in between.
    BeginMemoryMode(blob.data(), (DWORD)stream.size(), buffer.data(), (DWORD)capacity);
    // MemoryLimit is cleared after BeginMemoryMode has set it, so an unbound run can only be
    // stopped by the guard check.
    if (!bound) MemoryLimit = 0;
    if (setjmp(fake::frame) == 0) {
        fake::frameArmed = true;
        run.result = inflater();
        fake::frameArmed = false;
    } else {
        run.fatal = fake::fatalText;
    }
    run.output.assign(buffer.data(), OutputPointer);
    // InputPointer is compared with the blob's start, so this counts the bytes the inflater took
    // from the stream.
    run.inputConsumed = (long)(InputPointer - blob.data());
    run.inputAvailable = InputAvailable;
    EndMemoryMode();
    for (size_t i = capacity; i < buffer.size(); i++) {
        // A changed guard byte replaces any earlier fatal text, including the text of a failure
        // call.
        if (buffer[i] != 0xA5) {
            run.fatal = "guard overwritten";
            break;
        }
    }
    run.bitBuffer = BitBuffer;
    run.bitCount = BitCount;
    run.fetchedByte = FetchedByte;
    run.windowPos = WindowPos;
    run.events = fake::Events();
    return run;
}
