// The whole program over a sealed file made from the input: start-up, the self-checks, the
// settings block, the dialog in unattended mode and a complete run of the walker, the
// Inflater, the cipher and the output paths, with every message box given its default
// button. The main routine runs in this process, as the host runner runs it; between runs the
// process-wide state goes back to what a fresh process starts with.
//
// Input: one byte of switches, then the archive as the sealed file carries it (the walker
// reads it as it stands, so nothing the builder would refuse is kept from it).
//   bit 0  overwrite without asking      bit 1  the password flag (the password dialog
//   bit 2  probe the end record                  is cancelled when it opens)
//   bit 3  no image CRC                  bit 4  a startup message (its default button)
//   bits 5-6  TotalSize: 0, the archive's size, 1, or 0xFFFFFFFF
//   bit 7     a split set: the program holds the archive's first third, Z:\setup.002 and
//             Z:\setup.003 the rest, each behind its part header (the archive is read
//             across them as one)
// The machine has one drive, Z:, on a scratch folder under /dev/shm (or $KESTRO_FUZZ_SCRATCH):
// Z:\setup.exe is the sealed file and Z:\out the folder it unzips to, emptied after each
// run. Nothing else may ever be written there: the run checks that afterwards.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/startup.h"
#include "base/state.h"
#include "codec/inflate.h"
#include "extract/plumbing.h"
#include "extract/run.h"
#include "extract/spanned.h"
#include "extract/walker.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"
#include "image/verify.h"
#include "tools/host/host.h"
#include "ui/maindlg.h"

static const uint32_t kEntryPoint = 0x1234;
static const uint32_t kSetId = 0x5E75E7;
static const uint32_t kSettingsOffset = 0x400;

static std::string Root;    // the scratch folder, drive Z:
static std::string Sealed;  // host path of Z:\setup.exe
static std::string Parts[2];  // host paths of Z:\setup.002 and Z:\setup.003
static std::string Out;     // host path of Z:\out
static const char kModule[] = "Z:\\setup.exe";
static const char kOutFolder[] = "Z:\\out";

static void Die(const char *what)
{
    perror(what);
    abort();
}

static uint32_t Crc32(const uint8_t *data, size_t size, uint32_t crc = 0)
{
    static uint32_t table[256];
    if (!table[1]) {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    }
    crc = ~crc;
    for (size_t i = 0; i < size; i++) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

static void Prepare()
{
    static bool prepared;
    if (prepared) return;
    prepared = true;
    const char *base = getenv("KESTRO_FUZZ_SCRATCH");
    struct stat st;
    std::string parent = base ? base : (stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp");
    char pattern[512];
    snprintf(pattern, sizeof pattern, "%s/kestro-fuzz-XXXXXX", parent.c_str());
    if (!mkdtemp(pattern)) Die("mkdtemp");
    Root = pattern;
    Sealed = Root + "/setup.exe";
    Parts[0] = Root + "/setup.002";
    Parts[1] = Root + "/setup.003";
    Out = Root + "/out";
}

// The image a builder lays out, small: PE headers with an entry point, the StubRecord, the
// settings block at SettingsOffset and the archive behind it.
static std::string SealedImage(uint8_t switches, const uint8_t *archive, size_t size)
{
    std::string settings = std::string(kOutFolder) + '\0' + '\0';
    settings += (switches & 0x10) ? std::string("Ready?") : std::string();
    settings += '\0';
    settings += std::string("Fuzz") + '\0' + "info" + '\0';

    std::string image(kSettingsOffset, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    uint32_t peAt = 0x80;
    memcpy(&image[0x3C], &peAt, 4);
    memcpy(&image[peAt], "PE\0\0", 4);
    memcpy(&image[peAt + 40], &kEntryPoint, 4);

    // A split set: the ExtensionBlock's one item, the program's stretch its first third.
    uint32_t stretch = (uint32_t)size / 3;
    if (switches & 0x80) {
        std::string item("\x13\x00\x0a\x00", 4);
        uint16_t count = 3;
        item.append((const char *)&kSetId, 4);
        item.append((const char *)&count, 2);
        item.append((const char *)&stretch, 4);
        settings += item;
    }
    uint32_t archiveOffset = kSettingsOffset + (uint32_t)settings.size();
    StubRecord record;
    memset(&record, 0, sizeof(record));
    if (switches & 0x80) {
        record.KindMarker = KIND_EXTENDED;
        record.ExtensionOffset = archiveOffset - 14;
    }
    memcpy(record.RecordMarker, "JOV\1sfx\2", RECORD_MARKER_SIZE);
    record.ArchiveOffset = archiveOffset;
    record.SettingsOffset = kSettingsOffset;
    if (switches & 0x04) {
        // The last end record signature in the archive, as the builder would point at it.
        for (size_t i = size >= 4 ? size - 4 + 1 : 0; i-- > 0;) {
            if (memcmp(archive + i, "PK\5\6", 4) == 0) {
                record.EndRecordOffset = archiveOffset + (uint32_t)i;
                break;
            }
        }
    }
    static const uint32_t totals[4] = {0, 0, 1, 0xFFFFFFFFu};
    record.TotalSize = ((switches >> 5) & 3) == 1 ? (uint32_t)size * 3 : totals[(switches >> 5) & 3];
    record.Flags = SFX_AUTO | ((switches & 1) ? SFX_OVERWRITE : 0) | ((switches & 2) ? SFX_PASSWORD : 0);
    // The builder marks a file with LZMA entries as of the extended kind, and only such a
    // file has them decoded.
    for (size_t i = 0; i + 10 <= size; i++) {
        if (memcmp(archive + i, "PK\3\4", 4) == 0 && archive[i + 8] == 14 && archive[i + 9] == 0) {
            record.KindMarker = KIND_EXTENDED;
            break;
        }
    }
    record.BuildComplete = 0xFFFF;
    record.Reserved44 = 8;
    record.EntryPointRva = kEntryPoint;
    memcpy(&image[0x200], &record, sizeof(record));
    image += settings;
    if (!(switches & 0x08)) {
        // The stub's CRC over [0, ArchiveOffset) with its own 4 bytes taken as 0.
        uint32_t crc = Crc32((const uint8_t *)image.data(), image.size());
        memcpy(&image[0x200 + RECORD_MARKER_SIZE], &crc, 4);
    }
    image.append((const char *)archive, (switches & 0x80) ? stretch : size);
    return image;
}

static void WriteWhole(const std::string &path, const std::string &data)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Die("open sealed");
    if (write(fd, data.data(), data.size()) != (ssize_t)data.size()) Die("write sealed");
    close(fd);
}

// The two parts of a split set: the rest of the archive, halved, each behind its header.
static void WriteParts(const uint8_t *archive, size_t size)
{
    size_t at = size / 3;
    size_t lengths[2] = {(size - at) / 2, size - at - (size - at) / 2};
    for (int i = 0; i < 2; i++) {
        SplitPartHeader header = {SPLIT_PART_MAGIC, kSetId, (uint16_t)(i + 2), 3, (uint32_t)lengths[i]};
        std::string part((const char *)&header, sizeof(header));
        part.append((const char *)archive + at, lengths[i]);
        at += lengths[i];
        WriteWhole(Parts[i], part);
    }
}

// Removes everything under path (not path itself); files made read-only are removed too.
static void EmptyFolder(const std::string &path)
{
    DIR *dir = opendir(path.c_str());
    if (!dir) return;
    while (struct dirent *entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        std::string child = path + "/" + entry->d_name;
        struct stat st;
        if (lstat(child.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            EmptyFolder(child);
            rmdir(child.c_str());
        } else {
            unlink(child.c_str());
        }
    }
    closedir(dir);
}

// Nothing but the sealed file and the output folder may lie in the scratch root.
static void CheckNothingOutside()
{
    DIR *dir = opendir(Root.c_str());
    if (!dir) Die("opendir scratch");
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "setup.exe" || name == "setup.002" ||
            name == "setup.003" || name == "out")
            continue;
        fprintf(stderr, "written outside the output folder: %s/%s\n", Root.c_str(), name.c_str());
        abort();
    }
    closedir(dir);
}

// What a fresh process starts with: the one reset of the process-wide state, the module
// state the start-up takes as zero, and no blocks left from the run before.
static void FreshProcess()
{
    HostReset();
    HostFreeAllBlocks();
    ResetProcessState();
    CatalogueBlock = NULL;
    ExtensionBlock = NULL;  // freed with the other blocks; a file without one must not see it
    ExtensionSize = 0;
    StartupMessage = NULL;
    SlideWindow = NULL;
    InputBuffer = OutputBuffer = NULL;
    ArchiveFile = 0;
    ResetExtractionState();
    MeterTimer = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Prepare();
    if (size < 1) return 0;
    FreshProcess();
    mkdir(Out.c_str(), 0755);
    WriteWhole(Sealed, SealedImage(data[0], data + 1, size - 1));
    unlink(Parts[0].c_str());
    unlink(Parts[1].c_str());
    if (data[0] & 0x80) WriteParts(data + 1, size - 1);
    if (!HostLoadStubRecord(Sealed.c_str())) abort();
    HostMapDrive('Z', Root.c_str(), DRIVE_FIXED);
    HostSetModulePath(kModule);
    HostSetCommandLine((std::string("\"") + kModule + "\"").c_str());
    // KESTRO_FUZZ_LOG=1 shows what a run did (boxes, dialogs, calls), for finding out why an
    // input does not get as far as it should.
    bool echo = getenv("KESTRO_FUZZ_LOG") != NULL;
    HostSetTranscriptEcho(echo);
    HostKeepLogs(false);
    // A dialog left with nothing to do but its timers (the main dialog after a run that
    // failed) is ended at once instead of after ten seconds of idle rounds.
    HostSetIdleLimit(1);
    KestroMain(GetModuleHandleA(NULL), CutCommandTail(GetCommandLineA()));
    HostReset();  // closes what the run left open before its files are removed
    CheckNothingOutside();
    EmptyFolder(Out);
    return 0;
}
