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

// Writes a temporary file beside the target and moves it into place only once it is
// complete: a failure leaves no half file, and an existing target stays as it was unless
// `replace` (then it is replaced in one step).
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
