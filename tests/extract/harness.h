// Test harness for the stub's own operations over the host layer: the state start-up would
// have prepared (format buffer, work buffers, signatures, CRC table, decoded catalogue), a
// scratch folder mapped as drive C:, frames that catch unwinds, and the message boxes shown.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/abort.h"
#include "base/state.h"
#include "codec/crc32.h"
#include "codec/inflate.h"
#include "extract/entry.h"
#include "extract/names.h"
#include "extract/paths.h"
#include "extract/plumbing.h"
#include "extract/run.h"
#include "extract/spanned.h"
#include "extract/walker.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"
#include "image/verify.h"
#include "tools/host/host.h"
#include "ui/password.h"

// The program's own texts, as the user must see them.
namespace texts {
constexpr const char *kCaption = "Kestro Self-Extractor";
constexpr const char *kHeaderCorrupt =
    "Kestro Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
constexpr const char *kInvalidHeader = "Invalid ZIP header.  Possible cause: file transfer error.";
constexpr const char *kDamaged =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.";
constexpr const char *kNameTooLong =
    "Zip contains filenames longer than are allowed by\nWindows. Kestro Self-Extractor cannot "
    "process this\nZip file.";
constexpr const char *kUnsupportedMethod = "Unsupported compression method";
constexpr const char *kNoPassword = "No password specified";
constexpr const char *kWrongPassword = "Incorrect password specified";
constexpr const char *kAbortQuestion = "Abort unzip operation?";
constexpr const char *kIoError = "I/O error on file.  Possible cause: file transfer error.";
inline std::string ReadError(const std::string &exe, int code)
{
    return "Error reading " + exe + ".  Possible cause: bad disk or file transfer error. <" +
           std::to_string(code) + ">";
}
inline std::string WriteError(const std::string &path)
{
    return "Error writing to " + path + ".  Possible cause: disk full.";
}
inline std::string CannotCreate(const std::string &path)
{
    return "Can't create output file: " + path;
}
inline std::string CannotCreateFolder(const std::string &path)
{
    return "Could not create \"" + path + "\" - unzip operation cancelled.";
}
inline std::string InvalidDrive(const std::string &drive)
{
    return "Drive " + drive + " is not a valid drive, unzip operation cancelled.";
}
inline std::string Overwrite(const std::string &path)
{
    return "File " + path + " already exists.  Overwrite file?";
}
inline std::string Unsafe(const std::string &name)
{
    return "File " + name + " would be written outside the unzip folder.  Unzip operation "
           "cancelled.";
}
inline std::string BadCrc(const std::string &path, const char *computed, const char *stored)
{
    return "ZIP damaged: file " + path + ": Bad CRC " + computed + " (should be " + stored +
           ").  Possible cause: file transfer error.";
}
inline std::string InsertDisk(int disk, const std::string &drive)
{
    return "Please insert disk " + std::to_string(disk) + " in drive " + drive + ".";
}
inline std::string BadLabel(int disk)
{
    return "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk "
           "number " +
           std::to_string(disk) + ".";
}
}  // namespace texts

// Runs body under a frame of its own: 0 when it returned, else the unwind code. The body must
// hold nothing that needs destroying when an unwind skips it.
template <typename Body>
int Guarded(Body body)
{
    AbortFrame frame;
    AbortFrame *outer = CurrentFrame;
    CurrentFrame = &frame;
    if (FRAME_SAVE(frame.context)) {
        CurrentFrame = outer;
        return UnwindCode;
    }
    body();
    CurrentFrame = outer;
    return 0;
}

struct Box {
    std::string caption, type, text, answer;
    unsigned style() const { return (unsigned)strtoul(type.c_str(), nullptr, 16); }
};

// Reads a transcript value: quoted with \n, \t, \\, \" and \xNN escapes, or bare to a blank.
inline std::string TranscriptValue(const std::string &line, const std::string &key)
{
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    size_t p = at + key.size() + 2;
    std::string value;
    if (p < line.size() && line[p] == '"') {
        for (p++; p < line.size() && line[p] != '"'; p++) {
            if (line[p] == '\\' && p + 1 < line.size()) {
                char c = line[++p];
                if (c == 'n')
                    value += '\n';
                else if (c == 't')
                    value += '\t';
                else if (c == 'r')
                    value += '\r';
                else if (c == 'x' && p + 2 < line.size()) {
                    value += (char)strtol(line.substr(p + 1, 2).c_str(), nullptr, 16);
                    p += 2;
                } else
                    value += c;
            } else {
                value += line[p];
            }
        }
    } else {
        size_t end = line.find(' ', p);
        value = line.substr(p, end == std::string::npos ? std::string::npos : end - p);
    }
    return value;
}

inline std::vector<Box> BoxesShown()
{
    std::vector<Box> boxes;
    std::istringstream lines(HostTranscript());
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("box ", 0) != 0) continue;
        std::string padded = " " + line.substr(4);
        boxes.push_back({TranscriptValue(padded, "caption"), TranscriptValue(padded, "type"),
                         TranscriptValue(padded, "text"), TranscriptValue(padded, "answer")});
    }
    return boxes;
}

inline void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

inline bool EndsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

inline bool IsFolder(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

inline bool Exists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Start-up state for one test, over a fresh host and a scratch folder mapped as C:.
class StubTest : public ::testing::Test {
protected:
    std::string root;  // native folder behind C:

    void SetUp() override
    {
        char pattern[] = "/tmp/kestro-unit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        ResetProcessState();
        PrepareHost();

        memset(&TheStubRecord.ImageCrc, 0, sizeof(TheStubRecord) - RECORD_MARKER_SIZE);
        TheStubRecord.BuildComplete = 0xFFFF;
        lstrcpyA(ExePath, "C:\\test.exe");
        ResetExtractionState();  // an entry of an earlier test may have left a wide path
    }

    void TearDown() override
    {
        ReleaseHost();
        HostReset();  // the host's own windows and files go too
        if (!root.empty()) {
            std::string command = "rm -rf '" + root + "'";
            if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << root;
        }
    }

    // A fresh host (files, answers, transcript, drives, memory) for the next case of a test;
    // the program's settings and the scratch folder stay. The password goes with the memory.
    void Restart()
    {
        ReleaseHost();
        PrepareHost();
    }

    std::string Native(const std::string &relative) const { return root + "/" + relative; }

    void MakeNativeFolder(const std::string &relative) const
    {
        std::string command = "mkdir -p '" + Native(relative) + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

private:
    // What start-up prepares: the format buffer, the work buffers, signatures, CRC table and
    // the decoded catalogue, over a host reset to its defaults with C: mapped.
    void PrepareHost()
    {
        HostReset();
        HostMapDrive('C', root.c_str(), DRIVE_FIXED);
        CurrentFrame = nullptr;
        MainWindow = NULL;
        WaitCursor = LoadCursorA(NULL, IDC_WAIT);
        ArrowCursor = LoadCursorA(NULL, IDC_ARROW);
        ArchiveFile = 0;
        OutputFile = 0;
        FormatBuffer = (LPSTR)GlobalLock(GlobalAlloc(GMEM_ZEROINIT, FORMAT_BUFFER_SIZE));
        SlideWindow = (BYTE *)LocalAlloc(LMEM_ZEROINIT, SLIDE_WINDOW_ALLOC);
        InputBuffer = (BYTE *)LocalAlloc(LMEM_ZEROINIT, CHUNK_ALLOC);
        OutputBuffer = (BYTE *)LocalAlloc(LMEM_ZEROINIT, CHUNK_ALLOC);
        BuildSignatures();
        BuildCrcTable();
        ASSERT_EQ(Guarded([] { DecodeCatalogue(); }), 0);
    }

    void ReleaseHost()
    {
        if (ArchiveFile) _lclose(ArchiveFile);
        if (OutputFile) _lclose(OutputFile);
        ArchiveFile = 0;
        OutputFile = 0;
        ReleasePassword();
        FreeGlobal(&FormatBuffer);
        FreeGlobal(&CatalogueBlock);
        FreeLocal(&SlideWindow);
        FreeLocal(&InputBuffer);
        FreeLocal(&OutputBuffer);
        CurrentFrame = nullptr;
    }

    static void FreeGlobal(LPSTR *text)
    {
        if (!*text) return;
        HGLOBAL block = GlobalHandle(*text);
        GlobalUnlock(block);
        GlobalFree(block);
        *text = NULL;
    }
    static void FreeLocal(BYTE **block)
    {
        if (*block) LocalFree((HLOCAL)*block);
        *block = NULL;
    }
};
