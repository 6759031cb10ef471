// The stub image operations over the host layer: signatures, the SettingsBlock reader, the
// self-checks on files sealed by kestro-seal (so the builder's CRC meets the stub's), and the
// catalogue decoding.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/abort.h"
#include "base/state.h"
#include "codec/crc32.h"
#include "codec/inflate.h"
#include "extract/plumbing.h"
#include "extract/spanned.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"
#include "image/verify.h"
#include "tools/host/host.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// The eight bytes that open the stored record in a sealed image. In that record the ImageCrc field
// follows at +8, ArchiveOffset at +12 and EndRecordOffset at +20, which is where the tests below
// read them. Reset copies the marker into TheStubRecord.RecordMarker so the in-memory record
// matches the one on disk.
const char MARKER[8] = {'J', 'O', 'V', 0x01, 's', 'f', 'x', 0x02};

// Host path of the temporary folder made in SetUp for each test. Reset maps it as drive C:, and
// TearDown removes it with everything in it.
std::string Scratch;

// Returns the whole file as bytes. If the file cannot be opened, the stream yields nothing and the
// result is empty.
Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the parent folders first, so nested paths such as seal/tree/... can be written directly.
void WriteFile(const std::string &path, const Bytes &bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), bytes.size());
}

// Little-endian read. The top byte is widened to DWORD before the shift by 24 so it does not land
// in an int's sign bit. For example, bytes 78 56 34 12 give 0x12345678.
DWORD U32(const Bytes &b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((DWORD)b[at + 3] << 24);
}

// Little-endian write, the inverse of U32. Used to plant a damaged e_lfanew or entry point in a
// copy of an image.
void SetU32(Bytes &b, size_t at, DWORD v)
{
    for (int i = 0; i < 4; i++) b[at + i] = (unsigned char)(v >> (8 * i));
}

// Returns the offset of the first marker, or (size_t)-1 when there is none. Callers use it only on
// images made by Seal.
size_t MarkerAt(const Bytes &b)
{
    for (size_t i = 0; i + 8 <= b.size(); i++)
        if (memcmp(&b[i], MARKER, 8) == 0) return i;
    return (size_t)-1;
}

// Runs an operation under an AbortFrame of its own: 0 when it returns, else the unwind code.
int Guarded(void (*operation)())
{
    // Both are static so they stay put across the jump back to the save point. pending is volatile
    // so the call after FRAME_SAVE reads it from memory.
    static AbortFrame frame;
    static void (*volatile pending)();
    pending = operation;
    // While the operation runs, any abort unwinds to this frame instead of StartupFrame.
    CurrentFrame = &frame;
    // FRAME_SAVE gives nonzero when an abort comes back here. The startup frame is restored and
    // the unwind code is returned, e.g. UNWIND_ABANDONED after a "header corrupt" box.
    if (FRAME_SAVE(frame.context)) {
        CurrentFrame = &StartupFrame;
        return UnwindCode;
    }
    pending();
    // The startup frame is restored on normal return too, so later code outside Guarded never
    // unwinds into this stale frame.
    CurrentFrame = &StartupFrame;
    return 0;
}

// Message boxes and other host calls are recorded in the host transcript. This is how the tests
// see what the user would have been shown.
bool TranscriptHas(const char *text)
{
    return strstr(HostTranscript(), text) != nullptr;
}

// A fragment of the message box text, which is enough for a strstr match in TranscriptHas.
const char *HEADER_CORRUPT_BOX = "header corrupt.  Possible cause:  bad disk";

// Zero-filled global memory, locked at once. FreeTextBlock finds the handle again through
// GlobalHandle to undo both steps.
LPSTR Block(size_t size)
{
    return (LPSTR)GlobalLock(GlobalAlloc(GMEM_ZEROINIT, size));
}

void CloseArchive()
{
    // Both 0 and HFILE_ERROR mean no open handle. Afterwards the global is always 0, which is the
    // state MissingProgramFileIsCorrupt expects.
    if (ArchiveFile && ArchiveFile != HFILE_ERROR) _lclose(ArchiveFile);
    ArchiveFile = 0;
}

// Allocates a block the first time; later it is only cleared. The blocks belong to the
// program and outlive a reset of the host.
template <typename T> void AllocateOnce(T *&block, size_t size, bool global)
{
    if (!block) block = global ? (T *)Block(size) : (T *)LocalAlloc(LMEM_ZEROINIT, size);
    memset(block, 0, size);
}

void FreeTextBlock(LPSTR text)
{
    // Null is accepted, so Reset can run before the text blocks ever existed.
    if (!text) return;
    HGLOBAL block = GlobalHandle(text);
    GlobalUnlock(block);
    GlobalFree(block);
}

// A fresh program state over the scratch folder, mapped as C:, with the program C:\\setup.exe.
void Reset()
{
    CloseArchive();
    FreeTextBlock(Title);
    FreeTextBlock(InfoText);
    FreeTextBlock(FormatBuffer);
    // Program state is reset before the host, then echo is turned off so the transcript is only
    // recorded, not printed.
    ResetProcessState();
    HostReset();
    HostSetTranscriptEcho(false);
    // C: maps to Scratch as a fixed drive, so C:\setup.exe below is the host file
    // Native("setup.exe").
    HostMapDrive('C', Scratch.c_str(), DRIVE_FIXED);
    lstrcpyA(ExePath, "C:\\setup.exe");
    AllocateOnce(Title, TITLE_SIZE, true);
    AllocateOnce(InfoText, INFO_TEXT_SIZE, true);
    AllocateOnce(FormatBuffer, FORMAT_BUFFER_SIZE, true);
    AllocateOnce(SlideWindow, SLIDE_WINDOW_ALLOC, false);
    AllocateOnce(InputBuffer, CHUNK_ALLOC, false);
    AllocateOnce(OutputBuffer, CHUNK_ALLOC, false);
    // Any startup message from a previous ReadSettingsBlock is released. It is set to NULL because
    // the tests take NULL to mean "no message".
    if (StartupMessage) LocalFree(StartupMessage);
    StartupMessage = NULL;
    // Disk 1 is the starting disk. SpannedSetReadsTheSettingsFromDiskOnesProgram checks it is
    // still 1 after reading.
    CurrentDisk = 1;
    CurrentFrame = &StartupFrame;
    BuildSignatures();
    BuildCrcTable();
    // The catalogue is decoded once and kept across resets. CatalogueDecodesAgainToTheSameBlock
    // does its own second decode.
    if (!CatalogueBlock) DecodeCatalogue();
    // The record is cleared, and only the marker is set. ImageCheckRefusesRecordsItCannotFollow
    // shows that a record whose marker differs is refused.
    memset(&TheStubRecord, 0, sizeof TheStubRecord);
    memcpy(TheStubRecord.RecordMarker, MARKER, 8);
}

class ImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kestro-image-XXXXXX";
        // mkdtemp replaces the XXXXXX in place. A failed ASSERT in SetUp stops the test before
        // Reset runs.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Scratch = pattern;
        Reset();
    }
    void TearDown() override
    {
        CloseArchive();
        std::filesystem::remove_all(Scratch);
    }
    // Host-side path of the file that the program sees as C:\name.
    std::string Native(const char *name) { return Scratch + "/" + name; }
};

// --- signatures -------------------------------------------------------------------------

TEST_F(ImageTest, SignaturesAreAssembledFromTheirTails)
{
    // Each buffer is compared over five bytes: the four signature bytes and a trailing zero.
    // Because the expected bytes end in that zero, they print as a string on failure.
    struct {
        const BYTE *buffer;
        BYTE bytes[5];
    } cases[] = {
        {SigLocalHeader, {'P', 'K', 3, 4, 0}},  {SigCentralHeader, {'P', 'K', 1, 2, 0}},
        {SigEndRecord, {'P', 'K', 5, 6, 0}},    {SigSingleSpan, {'P', 'K', '0', '0', 0}},
        {SigSpanMarker, {'P', 'K', 7, 8, 0}},
    };
    for (auto &c : cases) EXPECT_EQ(memcmp(c.buffer, c.bytes, 5), 0) << (const char *)c.bytes;
    // The 0x14 and 0 after the four signature bytes still match SigLocalHeader, so bytes past the
    // fourth are not compared. A changed fourth byte ('PK' 3 5) does not match.
    const BYTE local[] = {'P', 'K', 3, 4, 0x14, 0};
    const BYTE other[] = {'P', 'K', 3, 5};
    EXPECT_TRUE(SignatureIs(local, SigLocalHeader));
    EXPECT_FALSE(SignatureIs(local, SigCentralHeader));
    EXPECT_FALSE(SignatureIs(other, SigLocalHeader));
}

// --- the SettingsBlock ------------------------------------------------------------------

// A file whose SettingsBlock starts at 512 and whose "archive" follows it.
void StageSettings(const std::string &path, const std::string &block, DWORD flags)
{
    // 512 filler bytes come before the block. The archive text is copied with its terminating nul
    // (sizeof).
    Bytes file(512, 0xCC);
    file.reserve(512 + block.size() + 64);
    file.insert(file.end(), block.begin(), block.end());
    const char archive[] = "PK\5\6 rest of the archive";
    file.insert(file.end(), archive, archive + sizeof archive);
    WriteFile(path, file);
    TheStubRecord.SettingsOffset = 512;
    // The archive starts right where the block ends, so the settings stretch is exactly the
    // block's bytes.
    TheStubRecord.ArchiveOffset = 512 + (DWORD)block.size();
    TheStubRecord.Flags = flags;
}

std::string Settings(const std::string &folder, const std::string &line, const std::string &message,
                     const std::string &title, const std::string &info)
{
    // Five nul-terminated strings in a fixed order: folder, line, message, title, info. In the
    // shown cases, the line is read past but appears in none of the destinations.
    return folder + '\0' + line + '\0' + message + '\0' + title + '\0' + info + '\0';
}

TEST_F(ImageTest, SettingsBlockFillsEachDestination)
{
    // The accepted maximums: folder 260, title 64, info 511, message 513. The damaged-block test
    // refuses one more in each.
    const std::string f260(260, 'f'), m513(513, 'm'), m313(313, 'm'), t64(64, 't'), i511(511, 'i');
    struct Case {
        const char *label;
        std::string block;
        DWORD flags;
        std::string folder;
        bool hasMessage;
        std::string message, title, info;
    } cases[] = {
        {"all strings", Settings("C:\\Out", "skipped", "Hello\nthere", "My title", "Info"), SFX_TITLE,
         "C:\\Out", true, "Hello\nthere", "My title", "Info"},
        {"title flag clear", Settings("D:\\x", "", "", "Ignored title", "i"), 0, "D:\\x", false, "", "", "i"},
        {"five empty strings", std::string(5, '\0'), SFX_TITLE, "", false, "", "", ""},
        {"bytes after the fifth string", Settings("f", "", "m", "", "") + "trailing", 0, "f", true, "m", "",
         ""},
        {"capacities", Settings(f260, "", m313, t64, i511), SFX_TITLE, f260, true, m313, t64, i511},
        {"message of 513", Settings("", "", m513, "", ""), 0, "", true, m513, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Reset for each case, because every case fills the same globals.
        Reset();
        StageSettings(Native("setup.exe"), c.block, c.flags);
        // Opens C:\setup.exe, which is the file just staged.
        OpenArchiveFile();
        ASSERT_EQ(Guarded(ReadSettingsBlock), 0) << HostTranscript();
        EXPECT_EQ(std::string(TargetFolder), c.folder);
        EXPECT_EQ(std::string(Title), c.title);
        EXPECT_EQ(std::string(InfoText), c.info);
        if (c.hasMessage) {
            ASSERT_NE(StartupMessage, nullptr);
            EXPECT_EQ(std::string(StartupMessage), c.message);
        } else {
            EXPECT_EQ(StartupMessage, nullptr);
        }
    }
}

TEST_F(ImageTest, NoSettingsBlockReadsNothing)
{
    // SettingsOffset 0 means there is no block. The invalid handle shows that ReadSettingsBlock
    // reads nothing at all in that case.
    TheStubRecord.SettingsOffset = 0;
    TheStubRecord.ArchiveOffset = 4096;
    ArchiveFile = HFILE_ERROR;  // any read would fail
    EXPECT_EQ(Guarded(ReadSettingsBlock), 0);
    ArchiveFile = 0;
    EXPECT_STREQ(TargetFolder, "");
    EXPECT_STREQ(Title, "");
    EXPECT_STREQ(InfoText, "");
    EXPECT_EQ(StartupMessage, nullptr);
}

TEST_F(ImageTest, DamagedSettingsBlockIsRefusedWithoutOverrunningABuffer)
{
    struct Case {
        const char *label;
        std::string block;
        DWORD flags;
    } cases[] = {
        {"four terminators", std::string("a\0b\0c\0d\0e", 9), 0},
        {"folder of 261", Settings(std::string(261, 'f'), "", "", "", ""), 0},
        {"message of 514", Settings("", "", std::string(514, 'm'), "", ""), 0},
        {"title of 65 taken", Settings("", "", "", std::string(65, 't'), ""), SFX_TITLE},
        {"info of 512", Settings("", "", "", "", std::string(512, 'i')), 0},
        {"block of 1257", Settings("", std::string(1252, 'l'), "", "", ""), 0},
        {"block of 4", std::string(4, '\0'), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        StageSettings(Native("setup.exe"), c.block, c.flags);
        OpenArchiveFile();
        EXPECT_EQ(Guarded(ReadSettingsBlock), UNWIND_ABANDONED);
        EXPECT_TRUE(TranscriptHas(HEADER_CORRUPT_BOX)) << HostTranscript();
        // These bounds hold even for refused blocks: whatever was copied before the abort stayed
        // within each destination.
        EXPECT_LE(strlen(TargetFolder), 260u);
        EXPECT_LE(strlen(Title), 64u);
        EXPECT_LE(strlen(InfoText), 511u);
    }
}

TEST_F(ImageTest, TitleOverItsRoomIsIgnoredWhenTheTitleIsNotTaken)
{
    // A 65-byte title is only refused when SFX_TITLE asks for the title. Without the flag it is
    // skipped and the info string still arrives.
    StageSettings(Native("setup.exe"), Settings("", "", "", std::string(65, 't'), "i"), 0);
    OpenArchiveFile();
    EXPECT_EQ(Guarded(ReadSettingsBlock), 0);
    EXPECT_STREQ(Title, "");
    EXPECT_STREQ(InfoText, "i");
}

TEST_F(ImageTest, SettingsBlockBeyondTheFileOrBehindTheArchiveIsCorrupt)
{
    StageSettings(Native("setup.exe"), Settings("f", "", "", "", ""), 0);
    OpenArchiveFile();
    // Three refused layouts: settings past the file's end, an empty stretch (settings and archive
    // at the same offset), and an archive that lies before the settings.
    TheStubRecord.SettingsOffset = 100000;
    TheStubRecord.ArchiveOffset = 100010;
    EXPECT_EQ(Guarded(ReadSettingsBlock), UNWIND_ABANDONED);
    TheStubRecord.SettingsOffset = 600;
    TheStubRecord.ArchiveOffset = 600;
    EXPECT_EQ(Guarded(ReadSettingsBlock), UNWIND_ABANDONED);
    TheStubRecord.ArchiveOffset = 500;
    EXPECT_EQ(Guarded(ReadSettingsBlock), UNWIND_ABANDONED);
}

TEST_F(ImageTest, SpannedSetReadsTheSettingsFromDiskOnesProgram)
{
    // The program was started from A:, where disk 1 now sits; the handle opened at start-up
    // is replaced by the one ChangeDisk opens on the .EXE of disk 1.
    std::string disk = Scratch + "/floppy";
    std::filesystem::create_directories(disk);
    // Gives the mapped floppy the disk label numbered 001, so it passes as disk 1 of the set.
    std::ofstream(disk + "/.windows-label") << "PKBACK# 001";
    HostMapDrive('A', disk.c_str(), DRIVE_REMOVABLE);
    lstrcpyA(ExePath, "A:\\setup.exe");
    StageSettings(disk + "/setup.exe", Settings("C:\\From disk 1", "", "", "", "on disk"), SFX_SPANNED);
    // A handle on an unrelated file of zeros. Getting disk 1's settings proves the read used the
    // handle opened on A:\setup.exe, not this one.
    WriteFile(Native("other.bin"), Bytes(2000, 0));
    ArchiveFile = _lopen("C:\\other.bin", OF_READ);
    ASSERT_NE(ArchiveFile, HFILE_ERROR);
    EXPECT_EQ(Guarded(ReadSettingsBlock), 0) << HostTranscript();
    EXPECT_STREQ(TargetFolder, "C:\\From disk 1");
    EXPECT_STREQ(InfoText, "on disk");
    EXPECT_EQ(CurrentDisk, 1);
}

// --- self-checks on sealed files -------------------------------------------------------

std::string SealedPath;  // a fresh copy for each check

// Seals a small archive into the test stub with kestro-seal; returns the sealed bytes.
Bytes Seal(const std::string &options)
{
    // Makes a 20003-byte file and a small one in a subfolder, zips the tree, and seals it. The
    // options are appended unquoted so that several flags can pass.
    std::string dir = Scratch + "/seal";
    std::filesystem::create_directories(dir + "/tree/sub");
    std::ofstream(dir + "/tree/a.txt") << std::string(20000, 'a') << "end";
    std::ofstream(dir + "/tree/sub/b.txt") << "bee";
    std::string archive = dir + "/in.zip";
    std::string command = "cd '" + dir + "/tree' && zip -q -r '" + archive + "' . && '" + KESTRO_SEAL +
                          "' --force --stub '" + KESTRO_TEST_STUB + "' -o '" + dir + "/out.exe' '" + archive + "' " +
                          options;
    int status = system(command.c_str());
    // system returns a wait status. It counts as success only on a normal exit with code 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return ReadFile(dir + "/out.exe");
}

// Puts a sealed file in place as the program's own file, loads its record as the loader
// would, and opens it.
void Install(const Bytes &image, const Bytes &recordSource)
{
    std::string path = Scratch + "/setup.exe";
    // The record comes from recordSource, while the file on disk is image. A test can damage the
    // image and still hold the record the sealing step wrote.
    WriteFile(path + ".record", recordSource);
    ASSERT_TRUE(HostLoadStubRecord((path + ".record").c_str()));
    WriteFile(path, image);
    // The old handle is closed first, so OpenArchiveFile sees the file just written.
    CloseArchive();
    OpenArchiveFile();
}

int CheckCrc()
{
    return Guarded(CheckImageCrc);
}

TEST_F(ImageTest, SealedFilePassesEveryCheck)
{
    // The doubled backslashes in the C++ literal reach the shell as C:\\x. Being unquoted there,
    // the shell passes them on as C:\x.
    for (const char *options : {"", "--crc-after-headers", "--crc-full-image", "--message hello --title t --folder C:\\\\x"}) {
        SCOPED_TRACE(options);
        Reset();
        Bytes sealed = Seal(options);
        Install(sealed, sealed);
        // A zero ImageCrc would skip the check entirely (see ZeroImageCrcSkipsTheCheck). It must
        // be nonzero here for the check to be tested.
        EXPECT_NE(TheStubRecord.ImageCrc, 0u);
        EXPECT_EQ(CheckCrc(), 0) << HostTranscript();
        // CrcRegister holds the running value before the final complement, so its complement
        // equals the stored CRC.
        EXPECT_EQ(~CrcRegister, TheStubRecord.ImageCrc);
        // Left at the archive, ready for the run.
        EXPECT_EQ((DWORD)_llseek(ArchiveFile, 0, FILE_CURRENT), TheStubRecord.ArchiveOffset);
        EXPECT_EQ(Guarded(ProbeEndRecord), 0);
        EXPECT_TRUE(EntryPointIsIntact());
        EXPECT_EQ(Guarded(ReadSettingsBlock), 0);
    }
}

TEST_F(ImageTest, ImageCrcCoversEverythingBelowTheArchiveButItsOwnField)
{
    Bytes sealed = Seal("--crc-full-image");
    // ArchiveOffset sits at marker+12 and the ImageCrc field at marker+8. e_lfanew lives at 0x3C
    // of the MS-DOS header.
    const DWORD archive = U32(sealed, MarkerAt(sealed) + 12);
    const size_t crcField = MarkerAt(sealed) + 8;
    const DWORD lfanew = U32(sealed, 0x3C);
    struct Case {
        const char *label;
        size_t at;
        bool passes;
    } cases[] = {
        {"MZ header", 2, false},
        {"PE optional header checksum", lfanew + 24 + 64, false},
        {"section table", lfanew + 248 + 3, false},
        {"stub data", archive / 2, false},
        {"last settings byte", archive - 1, false},
        {"stored ImageCrc", crcField + 1, true},
        {"archive's first byte", archive, true},
        {"archive's data", archive + 100, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Bytes damaged = sealed;
        damaged[c.at] ^= 0x5A;
        Install(damaged, sealed);
        EXPECT_EQ(CheckCrc(), c.passes ? 0 : UNWIND_ABANDONED);
        EXPECT_EQ(TranscriptHas(HEADER_CORRUPT_BOX), !c.passes);
        Reset();
    }
}

TEST_F(ImageTest, ImageCrcAfterHeadersLeavesThePeHeadersOut)
{
    Bytes sealed = Seal("--crc-after-headers");
    const DWORD lfanew = U32(sealed, 0x3C);
    struct Case {
        const char *label;
        size_t at;
        bool passes;
    } cases[] = {
        {"MS-DOS header", 0x10, true},
        {"PE signature", lfanew + 1, true},
        {"file header", lfanew + 4 + 8, true},
        {"optional header checksum", lfanew + 24 + 64, true},
        {"section table", lfanew + 248, false},
        {"stub code", lfanew + 1024, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Bytes damaged = sealed;
        damaged[c.at] ^= 0x01;
        Install(damaged, sealed);
        EXPECT_EQ(CheckCrc(), c.passes ? 0 : UNWIND_ABANDONED);
    }
}

TEST_F(ImageTest, ImageCheckRefusesRecordsItCannotFollow)
{
    Bytes sealed = Seal("--crc-full-image");
    struct Case {
        const char *label;
        void (*change)(StubRecord &);
    } cases[] = {
        {"ArchiveOffset 0", [](StubRecord &r) { r.ArchiveOffset = 0; }},
        {"ArchiveOffset beyond the file", [](StubRecord &r) { r.ArchiveOffset += 1u << 20; }},
        {"ArchiveOffset below the marker", [](StubRecord &r) { r.ArchiveOffset = 7; }},
        {"another marker in memory", [](StubRecord &r) { r.RecordMarker[7] = 0x03; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        Install(sealed, sealed);
        c.change(TheStubRecord);
        EXPECT_EQ(CheckCrc(), UNWIND_ABANDONED);
        EXPECT_TRUE(TranscriptHas(HEADER_CORRUPT_BOX));
    }
}

TEST_F(ImageTest, CrcStartAtOrBeyondTheArchiveIsCorrupt)
{
    // e_lfanew lies outside what the check covers when it starts after the headers; a
    // damaged one must not lead the check outside its block.
    Bytes sealed = Seal("--crc-after-headers");
    const DWORD archive = U32(sealed, MarkerAt(sealed) + 12);
    // archive-248 makes the section table begin exactly at the archive, and archive-100 puts it
    // past the archive. 0xFFFFFFF0 wraps past 2^32 once 248 is added, and 0x7FFFFFFF exceeds the
    // signed 32-bit range. Every one must be refused.
    for (DWORD lfanew : {archive - 248, archive - 100, archive + 5, 0xFFFFFFF0u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(lfanew);
        Bytes damaged = sealed;
        SetU32(damaged, 0x3C, lfanew);
        Reset();
        Install(damaged, sealed);
        EXPECT_EQ(CheckCrc(), UNWIND_ABANDONED);
        EXPECT_TRUE(TranscriptHas(HEADER_CORRUPT_BOX));
    }
    // The untouched image still passes, so each refusal above came from e_lfanew alone.
    Reset();
    Install(sealed, sealed);
    EXPECT_EQ(CheckCrc(), 0);
}

// Bitwise CRC-32 (the ZIP polynomial), independent of the program's table.
DWORD ReferenceCrc(const Bytes &bytes)
{
    // Complemented start and end, reflected polynomial, one bit per step. For example, "123456789"
    // gives 0xCBF43926.
    DWORD crc = 0xFFFFFFFF;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; i++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

TEST_F(ImageTest, RecordAtTheEndOfTheCoveredImageStaysInsideTheBlock)
{
    // A damaged ArchiveOffset can end the checked stretch inside the stored record, or right
    // after its marker. The part of the ImageCrc field inside the stretch takes no part in the
    // check; nothing beyond the stretch is touched (the sanitizer build sees any overrun).
    for (size_t fieldBytesInside : {0u, 1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(fieldBytesInside);
        Reset();
        // Filler bytes, the marker at 100, then k bytes of the ImageCrc field. ArchiveOffset is
        // the file size, so the checked stretch ends k bytes into the field.
        Bytes image(108 + fieldBytesInside, 0x11);
        memcpy(&image[100], MARKER, 8);
        for (size_t i = 0; i < fieldBytesInside; i++) image[108 + i] = (unsigned char)(0xA1 + i);
        Bytes zeroed = image;
        for (size_t i = 108; i < zeroed.size(); i++) zeroed[i] = 0;
        WriteFile(Native("setup.exe"), image);
        CloseArchive();
        OpenArchiveFile();
        TheStubRecord.ArchiveOffset = (DWORD)image.size();
        // The expected CRC counts the field bytes inside the stretch as zeros. For k = 2, bytes
        // 0xA1 0xA2 enter the CRC as 0 0.
        TheStubRecord.ImageCrc = ReferenceCrc(zeroed);
        EXPECT_EQ(CheckCrc(), 0) << HostTranscript();
        // The stored field's bytes count when they are not zeroed out: a CRC over them fails.
        if (fieldBytesInside) {
            Reset();
            WriteFile(Native("setup.exe"), image);
            OpenArchiveFile();
            TheStubRecord.ArchiveOffset = (DWORD)image.size();
            TheStubRecord.ImageCrc = ReferenceCrc(image);
            EXPECT_EQ(CheckCrc(), UNWIND_ABANDONED);
        }
    }
}

TEST_F(ImageTest, ZeroImageCrcSkipsTheCheck)
{
    // --no-crc seals with ImageCrc 0. With a damaged byte and an invalid handle, passing shows the
    // check reads nothing.
    Bytes sealed = Seal("--no-crc");
    Bytes damaged = sealed;
    damaged[100] ^= 0xFF;
    Install(damaged, sealed);
    EXPECT_EQ(TheStubRecord.ImageCrc, 0u);
    CloseArchive();
    ArchiveFile = HFILE_ERROR;  // nothing may be read
    EXPECT_EQ(CheckCrc(), 0);
    ArchiveFile = 0;
}

TEST_F(ImageTest, EndRecordProbe)
{
    Bytes sealed = Seal("");
    // EndRecordOffset is at marker+20. "truncated" ends two bytes into the end record. "shifted"
    // inserts three zeros ten bytes before it, so the record sits three bytes later than stored.
    const DWORD end = U32(sealed, MarkerAt(sealed) + 20);
    Bytes truncated(sealed.begin(), sealed.begin() + end + 2);
    Bytes shifted = sealed;
    shifted.insert(shifted.begin() + end - 10, 3, 0);
    struct Case {
        const char *label;
        const Bytes *image;
        DWORD flags;
        bool passes;
    } cases[] = {
        {"intact", &sealed, 0, true},
        {"truncated", &truncated, 0, false},
        {"shifted by three bytes", &shifted, 0, false},
        {"truncated but spanned", &truncated, SFX_SPANNED, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        Install(*c.image, sealed);
        // With SFX_SPANNED set, the truncated single file passes the probe.
        TheStubRecord.Flags |= c.flags;
        EXPECT_EQ(Guarded(ProbeEndRecord), c.passes ? 0 : UNWIND_ABANDONED);
        EXPECT_EQ(TranscriptHas("Zip file is damaged, truncated, or has been changed since it was "
                                "created.   If you downloaded this file, try downloading again."),
                  !c.passes)
            << HostTranscript();
    }
    Install(truncated, sealed);
    // An EndRecordOffset of 0 skips the probe, so even the truncated image passes.
    TheStubRecord.EndRecordOffset = 0;
    EXPECT_EQ(Guarded(ProbeEndRecord), 0);
}

TEST_F(ImageTest, EntryPointCheck)
{
    Bytes sealed = Seal("--no-crc");
    const DWORD lfanew = U32(sealed, 0x3C);
    Install(sealed, sealed);
    EXPECT_TRUE(EntryPointIsIntact());

    Bytes moved = sealed;
    // lfanew+40 is AddressOfEntryPoint (24 bytes to the optional header, plus 16). Moving it by 16
    // must fail the check.
    SetU32(moved, lfanew + 40, U32(sealed, lfanew + 40) + 16);
    Install(moved, sealed);
    EXPECT_FALSE(EntryPointIsIntact());

    Bytes lost = sealed;
    // An e_lfanew past the end of the file, then a 40-byte file too short to hold e_lfanew at
    // 0x3C, then a file that does not exist: each must fail the check.
    SetU32(lost, 0x3C, (DWORD)sealed.size() + 100);
    Install(lost, sealed);
    EXPECT_FALSE(EntryPointIsIntact());

    Bytes tiny(40, 'M');
    Install(tiny, sealed);
    EXPECT_FALSE(EntryPointIsIntact());

    lstrcpyA(ExePath, "C:\\missing.exe");
    EXPECT_FALSE(EntryPointIsIntact());
}

TEST_F(ImageTest, MissingProgramFileIsCorrupt)
{
    lstrcpyA(ExePath, "C:\\missing.exe");
    // A missing program file abandons with the corrupt-header box and leaves no handle behind.
    EXPECT_EQ(Guarded(OpenArchiveFile), UNWIND_ABANDONED);
    EXPECT_EQ(ArchiveFile, 0);
    EXPECT_TRUE(TranscriptHas(HEADER_CORRUPT_BOX));
}

// --- the catalogue ----------------------------------------------------------------------

TEST_F(ImageTest, CatalogueTextsAndTemplate)
{
    EXPECT_STREQ(CatalogueText(MSG_INCOMPLETE),
                 "This is an incomplete self-extractor;\nplease re-create the file and try again.");
    EXPECT_STREQ(CatalogueText(MSG_INSERT_DISK), "Please insert disk %d in drive %s.");
    EXPECT_STREQ(CatalogueText(MSG_THIS_FILE), "this self-extractor file");
    EXPECT_STREQ(CatalogueText(MSG_UNSAFE_NAME),
                 "File %s would be written outside the unzip folder.  Unzip operation cancelled.");
    // The offsets of the texts inside the decoded block are fixed. CatalogueText points into
    // CatalogueBlock and does not return a copy.
    EXPECT_EQ(CatalogueText(MSG_INSERT_DISK) - CatalogueBlock, 79);
    EXPECT_EQ(CatalogueText(MSG_THIS_FILE) - CatalogueBlock, 3620);
    // The template after the texts keeps its bytes (0xC4, 0xC8, 0x90 of its style among
    // them): only the texts are converted from the OEM code page.
    const BYTE *dialog = (const BYTE *)CatalogueText(MAIN_TEMPLATE_ENTRY);
    EXPECT_EQ(dialog - (const BYTE *)CatalogueBlock, 3645);
    const BYTE style[] = {0xC4, 0x00, 0xC8, 0x90};
    EXPECT_EQ(memcmp(dialog, style, 4), 0);
    // Bytes 8 and 9 of the template hold its little-endian control count, which is 14.
    EXPECT_EQ(dialog[8] | (dialog[9] << 8), 14);  // controls
    // Zero beyond the decoded catalogue, up to the guard bytes, which are copied along.
    for (int i = 3645 + 650; i < CATALOGUE_GUARD_OFFSET; i++) ASSERT_EQ(CatalogueBlock[i], 0) << i;
    EXPECT_EQ((BYTE)CatalogueBlock[CATALOGUE_GUARD_OFFSET], 0xDE);
    EXPECT_EQ((BYTE)CatalogueBlock[CATALOGUE_GUARD_OFFSET + 1], 0xAD);
}

TEST_F(ImageTest, CatalogueDecodesAgainToTheSameBlock)
{
    // A snapshot of the first decode, so the second decode can be compared with it byte for byte.
    std::string first(CatalogueBlock, CATALOGUE_BLOCK_SIZE);
    LPSTR previous = CatalogueBlock;
    EXPECT_EQ(Guarded(DecodeCatalogue), 0);
    EXPECT_EQ(std::string(CatalogueBlock, CATALOGUE_BLOCK_SIZE), first);
    // After decoding, the decoder's input and output pointers, count, memory mode and limit are
    // all cleared, so a later inflate starts clean.
    EXPECT_EQ(InputPointer, nullptr);
    EXPECT_EQ(OutputPointer, nullptr);
    EXPECT_EQ(OutputCount, 0);
    EXPECT_EQ(MemoryMode, 0);
    EXPECT_EQ(MemoryLimit, nullptr);
    // The earlier block is released through its global handle; CatalogueBlock itself is left as
    // the second decode set it.
    GlobalUnlock(GlobalHandle(previous));
    GlobalFree(GlobalHandle(previous));
}

}  // namespace
