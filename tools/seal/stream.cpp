// Reading an input and writing an output in pieces: the builder never holds a payload whole,
// so its memory stays the same whatever the archive's size.
#include <algorithm>
#include <cstring>

#include "files.h"
#include "libdeflate.h"
#include "seal.h"

namespace seal {

namespace {

const size_t PIECE = 1u << 20;

[[noreturn]] void Refuse(const std::string &message) { throw Failure{message}; }

}  // namespace

void Source::Read(uint64_t at, uint8_t *to, size_t size) const {
    if (at > Size() || size > Size() - at || ReadSome(at, to, size) != size)
        Refuse("damaged archive: it ends before the records it names");
}

Bytes Source::Read(uint64_t at, size_t size) const {
    Bytes bytes(size);
    Read(at, bytes.data(), size);
    return bytes;
}

size_t MemorySource::ReadSome(uint64_t at, uint8_t *to, size_t size) const {
    if (at >= bytes.size()) return 0;
    size_t n = (size_t)std::min<uint64_t>(size, bytes.size() - at);
    memcpy(to, bytes.data() + at, n);
    return n;
}

void Sink::Write(const uint8_t *data, size_t size) {
    if (Position() > limit || size > limit - Position()) Refuse(overLimit);
    Append(data, size);
}

void Sink::WriteZeros(uint64_t count) {
    Bytes zeros((size_t)std::min<uint64_t>(count, PIECE), 0);
    while (count) {
        size_t n = (size_t)std::min<uint64_t>(count, zeros.size());
        Write(zeros.data(), n);
        count -= n;
    }
}

void MemorySink::Patch(uint64_t at, const uint8_t *data, size_t size) {
    memcpy(bytes.data() + at, data, size);
}

void MemorySink::ReadBack(uint64_t at, uint8_t *to, size_t size) {
    memcpy(to, bytes.data() + at, size);
}

uint32_t CrcOfWritten(Sink &out, uint64_t at, uint64_t size) {
    Bytes piece((size_t)std::min<uint64_t>(size, PIECE));
    uint32_t crc = 0;
    while (size) {
        size_t n = (size_t)std::min<uint64_t>(size, piece.size());
        out.ReadBack(at, piece.data(), n);
        crc = libdeflate_crc32(crc, piece.data(), n);
        at += n;
        size -= n;
    }
    return crc;
}

OutputFile::OutputFile(const std::string &path, bool executable, bool replace)
    : file(CreateTemporary(path, executable)), replace(replace) {}

OutputFile::~OutputFile() {
    if (file) DropTemporary(file);
}

void OutputFile::Flush() {
    if (!buffer.empty()) WriteTemporary(file, bufferStart, buffer.data(), buffer.size());
    buffer.clear();
    bufferStart = position;
}

// Small pieces (headers) are gathered: a folder of 100,000 small files is not written in
// 300,000 calls.
void OutputFile::Append(const uint8_t *data, size_t size) {
    if (buffer.size() + size > PIECE) Flush();
    if (size >= PIECE) {
        WriteTemporary(file, position, data, size);
        position += size;
        bufferStart = position;
        return;
    }
    buffer.insert(buffer.end(), data, data + size);
    position += size;
}

void OutputFile::Patch(uint64_t at, const uint8_t *data, size_t size) {
    if (at >= bufferStart && at + size <= bufferStart + buffer.size()) {
        memcpy(buffer.data() + (at - bufferStart), data, size);
        return;
    }
    Flush();
    WriteTemporary(file, at, data, size);
}

void OutputFile::ReadBack(uint64_t at, uint8_t *to, size_t size) {
    Flush();
    ReadTemporary(file, at, to, size);
}

void OutputFile::Rewind(uint64_t at) {
    Flush();
    position = bufferStart = at;
}

void OutputFile::Commit() {
    Flush();
    Temporary *t = file;
    file = nullptr;
    FinishTemporary(t, position, replace);
}

void WriteWhole(const std::string &path, const Bytes &bytes, bool executable, bool replace) {
    OutputFile out(path, executable, replace);
    for (size_t done = 0; done < bytes.size();) {
        size_t n = std::min(bytes.size() - done, (size_t)4 * PIECE);
        out.Write(bytes.data() + done, n);
        done += n;
        ShowProgress("writing", done, bytes.size());
    }
    out.Commit();
}

}  // namespace seal
