// The builder's few dealings with the file system and the terminal, one implementation per
// platform (files_posix.cpp, files_win32.cpp). Paths are UTF-8 text on both; refusals carry
// the file's name.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "seal.h"

namespace seal {

struct FileId {
    bool exists = false, regular = false, directory = false;
    uint64_t device = 0, inode = 0;  // the file's identity, whatever name reaches it
    uint64_t size = 0;
};

FileId Identify(const std::string &path);
// The same file under any name: the same path, a symbolic link or a hard link to it.
bool SameFile(const FileId &a, const FileId &b);

Bytes ReadWhole(const std::string &path, const char *what);

// A file read where it is needed, never whole (refusals name it as "the WHAT PATH").
std::shared_ptr<Source> OpenSource(const std::string &path, const char *what);

// The platform's side of an output file: a temporary file beside the target, written and
// read at positions; finished (cut to `size`, flushed, moved into place: an existing target
// stays as it was unless `replace`) or dropped (removed). Failures remove it and name `path`.
struct Temporary;
Temporary *CreateTemporary(const std::string &path, bool executable);
void WriteTemporary(Temporary *t, uint64_t at, const uint8_t *data, size_t size);
void ReadTemporary(Temporary *t, uint64_t at, uint8_t *to, size_t size);
void FinishTemporary(Temporary *t, uint64_t size, bool replace);
void DropTemporary(Temporary *t);

// A file written in pieces through a temporary file beside it, moved into place only by
// Commit: a failure (or an object dropped without Commit) leaves no half file, and an
// existing target stays as it was unless `replace` (then it is replaced in one step).
class OutputFile : public Sink {
public:
    OutputFile(const std::string &path, bool executable, bool replace);
    ~OutputFile() override;
    uint64_t Position() const override { return position; }
    void Patch(uint64_t at, const uint8_t *data, size_t size) override;
    void ReadBack(uint64_t at, uint8_t *to, size_t size) override;
    void Rewind(uint64_t at) override;
    void Commit();
    // Writes out what is gathered and gives its memory back (a file not written to for now).
    void Settle();

protected:
    void Append(const uint8_t *data, size_t size) override;

private:
    void Flush();
    Temporary *file;
    bool replace;
    Bytes buffer;              // what was appended last, not yet written
    uint64_t bufferStart = 0;  // its place in the file
    uint64_t position = 0;
};

// A split set being written: the program, then parts beside it, each a header of `header`
// bytes and a stretch of at most `stretch` bytes. Positions count through the program (up to
// `programEnd`) and on through each part's stretch, as if the set were one file; a part is
// made when the first byte reaches it (its header zeros until the end). Every file is a
// temporary one until Commit.
class SplitOutput : public Sink {
public:
    // partPath(n): the name of part n (2, 3...); check(name) refuses one that may not be
    // written; at most maxFiles files in all, refused with tooMany beyond that.
    SplitOutput(const std::string &program, uint64_t programEnd, size_t header, uint64_t stretch,
                bool replace, std::string (*partPath)(const std::string &, size_t),
                void (*check)(const std::string &, const void *), const void *checkContext,
                size_t maxFiles, const std::string &tooMany);
    uint64_t Position() const override { return position; }
    void Patch(uint64_t at, const uint8_t *data, size_t size) override;
    void ReadBack(uint64_t at, uint8_t *to, size_t size) override;
    void Rewind(uint64_t at) override;
    size_t Files() const { return files.size(); }
    OutputFile &File(size_t index) { return *files[index]; }
    const std::string &Path(size_t index) const { return paths[index]; }
    uint64_t StretchOf(size_t index) const;  // the archive bytes in part `index` (1 on)
    void Commit();

protected:
    void Append(const uint8_t *data, size_t size) override;

private:
    size_t FileOf(uint64_t at) const;
    uint64_t StartOf(size_t index) const;  // the first position of file `index`
    uint64_t OffsetOf(uint64_t at) const;  // in its file
    std::string program;
    uint64_t programEnd, stretch;
    size_t header;
    bool replace;
    std::string (*partPath)(const std::string &, size_t);
    void (*check)(const std::string &, const void *);
    const void *checkContext;
    size_t maxFiles;
    std::string tooMany;
    std::vector<std::unique_ptr<OutputFile>> files;
    std::vector<std::string> paths;
    uint64_t position = 0;
};

// Writes the whole file at once, as OutputFile does.
void WriteWhole(const std::string &path, const Bytes &bytes, bool executable, bool replace);

void MakeFolder(const std::string &path);

struct FolderEntry {
    std::string name;  // UTF-8 where the system gives names as text
    bool directory = false, regular = false, link = false;
    uint64_t size = 0;
    time_t modified = 0;
};
// The entries of a folder (without "." and ".."), in no particular order.
std::vector<FolderEntry> ListFolder(const std::string &path);

// The stub that lies beside the builder's own program.
std::string DefaultStub();

// A temporary file being written is removed when the builder is interrupted.
void CatchInterrupts();

bool StderrIsTerminal();
double MonotonicSeconds();

// The command line as UTF-8 text.
std::vector<std::string> CommandLine(int argc, char **argv);

}  // namespace seal
