// Reading an input and writing an output in pieces: the builder never holds a payload whole,
// so its memory stays the same whatever the archive's size.
#include <algorithm>
#include <cstring>

#include "files.h"
#include "libdeflate.h"
#include "seal.h"

namespace seal {

namespace {

// One MiB is the most memory used at once by zero filling, CRC read-back and the gather buffer of
// OutputFile.
const size_t PIECE = 1u << 20;

[[noreturn]] void Refuse(const std::string &message) { throw Failure{message}; }

}  // namespace

// The checks are ordered so no sum can wrap: `at > Size()` comes first, so `Size() - at` cannot
// underflow. For example, with Size 100, at 90 and size 20, 20 > 10 refuses. A short ReadSome
// counts as damage too.
void Source::Read(uint64_t at, uint8_t *to, size_t size) const {
    if (at > Size() || size > Size() - at || ReadSome(at, to, size) != size)
        Refuse("damaged archive: it ends before the records it names");
}

Bytes Source::Read(uint64_t at, size_t size) const {
    Bytes bytes(size);
    Read(at, bytes.data(), size);
    return bytes;
}

// Returns fewer bytes near the end and 0 from the end onward. With 10 bytes, at 8 and size 5, it
// copies 2.
size_t MemorySource::ReadSome(uint64_t at, uint8_t *to, size_t size) const {
    if (at >= bytes.size()) return 0;
    size_t n = (size_t)std::min<uint64_t>(size, bytes.size() - at);
    if (n) memcpy(to, bytes.data() + at, n);
    return n;
}

void Sink::Write(const uint8_t *data, size_t size) {
    // Refuses before appending anything, with the same wrap-free form as Source::Read, once
    // Position() plus size would pass limit.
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

// The caller must keep at + size within the bytes already written.
void MemorySink::Patch(uint64_t at, const uint8_t *data, size_t size) {
    if (size) memcpy(bytes.data() + at, data, size);
}

void MemorySink::ReadBack(uint64_t at, uint8_t *to, size_t size) {
    if (size) memcpy(to, bytes.data() + at, size);
}

// Chains libdeflate_crc32 from 0 over written bytes read back piecewise, so the range need not fit
// in memory. A size of 0 gives 0.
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

// An OutputFile destroyed before Commit, for example by an exception, leaves only its temporary,
// which is dropped.
OutputFile::~OutputFile() {
    if (file) DropTemporary(file);
}

// Keeps the rule that the buffer holds bytes starting at bufferStart, and after Append, position
// equals bufferStart plus the buffer size.
void OutputFile::Flush() {
    if (!buffer.empty()) WriteTemporary(file, bufferStart, buffer.data(), buffer.size());
    buffer.clear();
    bufferStart = position;
}

// Small pieces (headers) are gathered: a folder of 100,000 small files is not written in
// 300,000 calls.
void OutputFile::Append(const uint8_t *data, size_t size) {
    // For example, a 900 KiB buffer plus 200 KiB flushes first, then gathers the 200 KiB. A piece
    // of PIECE or more skips the buffer after that flush.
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
    // A patch wholly inside the buffer edits it in place. Any other patch flushes first, so a
    // later flush cannot overwrite the patched bytes with stale buffered ones.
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

// Later writes start at `at`; Commit passes position to FinishTemporary.
void OutputFile::Rewind(uint64_t at) {
    Flush();
    position = bufferStart = at;
}

void OutputFile::Commit() {
    Flush();
    // file is cleared before finishing, so the destructor never drops a committed temporary.
    Temporary *t = file;
    file = nullptr;
    FinishTemporary(t, position, replace);
}

void OutputFile::Settle() {
    Flush();
    // Swapping with an empty vector releases the buffer's capacity, not just its contents.
    Bytes().swap(buffer);
}

SplitOutput::SplitOutput(const std::string &program, uint64_t programEnd, size_t header,
                         uint64_t stretch, bool replace,
                         std::string (*partPath)(const std::string &, size_t),
                         void (*check)(const std::string &, const void *), const void *checkContext,
                         size_t maxFiles, const std::string &tooMany)
    : program(program), programEnd(programEnd), stretch(stretch), header(header), replace(replace),
      partPath(partPath), check(check), checkContext(checkContext), maxFiles(maxFiles),
      tooMany(tooMany) {
    // Part 0 holds bytes [0, programEnd). Part k holds stretch bytes from programEnd +
    // (k-1)*stretch, after header zeros. For example, with programEnd 1000, stretch 500 and header
    // 16, position 1700 is in part 2, at offset 16 + 200 = 216.
    check(program, checkContext);
    files.emplace_back(new OutputFile(program, true, replace));
    paths.push_back(program);
}

size_t SplitOutput::FileOf(uint64_t at) const {
    return at < programEnd ? 0 : 1 + (size_t)((at - programEnd) / stretch);
}

uint64_t SplitOutput::StartOf(size_t index) const {
    return index == 0 ? 0 : programEnd + (uint64_t)(index - 1) * stretch;
}

uint64_t SplitOutput::OffsetOf(uint64_t at) const {
    size_t index = FileOf(at);
    return index == 0 ? at : header + (at - StartOf(index));
}

// Requires position at or past StartOf(index).
uint64_t SplitOutput::StretchOf(size_t index) const {
    return std::min(stretch, position - StartOf(index));
}

void SplitOutput::Append(const uint8_t *data, size_t size) {
    while (size) {
        size_t index = FileOf(position);
        if (index == files.size()) {
            // maxFiles counts the program file as well.
            if (files.size() >= maxFiles) Refuse(tooMany);
            std::string path = partPath(program, index + 1);
            check(path, checkContext);
            // Only the newest part keeps a gather buffer.
            files.back()->Settle();
            files.emplace_back(new OutputFile(path, false, replace));
            paths.push_back(path);
            files.back()->WriteZeros(header);
        }
        uint64_t end = index == 0 ? programEnd : StartOf(index) + stretch;
        // n stops at the current part's end, so a single Write never crosses into the next file.
        size_t n = (size_t)std::min<uint64_t>(size, end - position);
        files[index]->Write(data, n);
        data += n;
        size -= n;
        position += n;
    }
}

// Like ReadBack, this splits the range at part ends and requires every touched part to exist
// already.
void SplitOutput::Patch(uint64_t at, const uint8_t *data, size_t size) {
    while (size) {
        size_t index = FileOf(at);
        uint64_t end = index == 0 ? programEnd : StartOf(index) + stretch;
        size_t n = (size_t)std::min<uint64_t>(size, end - at);
        files[index]->Patch(OffsetOf(at), data, n);
        at += n;
        data += n;
        size -= n;
    }
}

void SplitOutput::ReadBack(uint64_t at, uint8_t *to, size_t size) {
    while (size) {
        size_t index = FileOf(at);
        uint64_t end = index == 0 ? programEnd : StartOf(index) + stretch;
        size_t n = (size_t)std::min<uint64_t>(size, end - at);
        files[index]->ReadBack(OffsetOf(at), to, n);
        at += n;
        to += n;
        size -= n;
    }
}

// Parts after the one `at` falls in are dropped (their temporary files removed).
void SplitOutput::Rewind(uint64_t at) {
    size_t index = FileOf(at);
    position = at;
    // When `at` lies in a part not yet opened, only position moves.
    if (index >= files.size()) return;
    while (files.size() > index + 1) {
        // Destroying an OutputFile drops its temporary file.
        files.pop_back();
        paths.pop_back();
    }
    files[index]->Rewind(OffsetOf(at));
}

void SplitOutput::Commit() {
    // Commits in part order; if one fails, the parts before it stay committed.
    for (std::unique_ptr<OutputFile> &f : files) f->Commit();
}

// Small inputs (the stub, an icon, an archive for --span) are read whole, to their end.
Bytes ReadWhole(const std::string &path, const char *what) {
    std::shared_ptr<Source> source = OpenSource(path, what);
    uint64_t size = source->Size();
    Bytes bytes;
    bytes.reserve((size_t)size);
    std::vector<uint8_t> chunk(1 << 22);
    // Reads until ReadSome returns 0. Size only sizes the reservation and the progress.
    while (size_t n = source->ReadSome(bytes.size(), chunk.data(), chunk.size())) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + (long)n);
        ShowProgress("reading", bytes.size(), size);
    }
    return bytes;
}

void WriteWhole(const std::string &path, const Bytes &bytes, bool executable, bool replace) {
    OutputFile out(path, executable, replace);
    for (size_t done = 0; done < bytes.size();) {
        // Slices of 4 MiB exceed PIECE, so each one goes straight to the temporary. Empty bytes
        // still commit an empty file.
        size_t n = std::min(bytes.size() - done, (size_t)4 * PIECE);
        out.Write(bytes.data() + done, n);
        done += n;
        ShowProgress("writing", done, bytes.size());
    }
    out.Commit();
}

}  // namespace seal
