// Shared helpers for the codec tests: streams made by zlib and libdeflate, a bit writer for
// hand-made streams, and runs of an Inflater either as an entry (through the archive fake,
// NextByte/RefillInput and FlushOutput, faked or the plumbing's own) or in MemoryMode.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/winapi.h"

typedef std::vector<BYTE> Bytes;
typedef int (*InflaterFunction)();

namespace reference {
// A plain, byte-at-a-time transcription of the decoding rules, kept as the yardstick
// for the program's Inflater.
int InflateStream();
}

// Allocates the window and the ports' buffers once and builds the CRC table.
void PrepareCodec();
// Clears the window (as at start-up) and the fakes.
void FreshState();

Bytes ZlibRaw(const Bytes &data, int level, int strategy = 0, int windowBits = 15, int memLevel = 8);
Bytes LibdeflateRaw(const Bytes &data, int level);
// zlib's own raw inflate: true when it accepts the stream; out gets what it produced.
bool ZlibInflate(const Bytes &stream, Bytes *out, size_t limit = 1u << 22);

// Test data: deterministic mixtures of text-like, repetitive and random bytes.
Bytes SampleData(size_t size, unsigned seed);
Bytes RandomBytes(size_t size, unsigned seed);
Bytes ReadFileBytes(const std::string &path);
bool WriteFileBytes(const std::string &path, const Bytes &bytes);

// LSB-first bit writer for hand-made Deflate streams.
struct BitWriter {
    Bytes bytes;
    unsigned bitCount = 0;
    void Put(uint32_t value, unsigned count);          // value's low bits, LSB first
    void PutCode(uint32_t code, unsigned length);      // a Huffman code, MSB first
    void AlignToByte();
    void PutByte(BYTE b);
};

struct InflateRun {
    int result = -1;
    Bytes output;              // everything passed on, in order
    std::string events;        // reads, writes, meter calls in order
    std::vector<size_t> flushes;  // FlushOutput sizes (entry runs)
    LONG inputAvailable = 0;   // after the stream
    long inputConsumed = 0;    // bytes delivered from the input (entry: file position based)
    DWORD bitBuffer = 0;
    WORD bitCount = 0;
    WORD fetchedByte = 0;
    WORD windowPos = 0;
    DWORD crc = 0;             // CRC-32 of the flushed blocks plus the final partial buffer
    std::string fatal;
};

// As ExtractEntry drives it: compressed size = stream size, input through RefillInput in
// 2048-byte chunks, output through FlushOutput; the final partial block is appended as the
// caller would write it. The window is left as it was (call FreshState for a clean one).
// The plumbing's state as ExtractEntry leaves it before an entry's data: the entry's compressed
// bytes behind RefillInput, nothing buffered, nothing written yet, the CRC register preset.
void BeginEntryRun(const Bytes &stream, DWORD compressedSize = 0xFFFFFFFF);
InflateRun RunAsEntry(InflaterFunction inflater, const Bytes &stream, DWORD compressedSize = 0xFFFFFFFF);
// MemoryMode into a buffer of the given capacity (with a guard area behind it that must stay
// untouched), begun and ended as InflateBlob does it; bound is whether MemoryLimit is set.
InflateRun RunInMemory(InflaterFunction inflater, const Bytes &stream, size_t capacity, bool bound = true);
