// kestro-seal: the command line. Reads the archive (or zips a folder), checks it, and writes
// the sealed file, or a spanned set of disk folders. Refusals write nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "seal.h"

using namespace seal;

namespace {

const char *HELP = R"(Usage: kestro-seal [options] -o OUTPUT.exe ARCHIVE.zip|FOLDER

Seals a ZIP archive into a copy of the self-extractor stub. The stub gets one more section,
_kestro_, holding the settings block and the archive; its StubRecord is filled in and the
archive's stored offsets are moved so that ordinary ZIP tools still open the result.
A FOLDER is zipped first (with Info-ZIP zip, recursively).

The archive is normalised for the stub, which takes CRC and sizes from each local header:
entries written to a stream get them filled in from the central directory, and every data
descriptor is written with its signature. Names come out in one of two forms: UTF-8 with
bit 11 (names from a Unicode Path extra field, and names written on Unix that are UTF-8),
or OEM text (names from DOS and Windows without either mark); a warning names any entry
whose encoding cannot be told. Refused, with no output written: ZIP64, split
archives, methods other than stored (0) and Deflate (8), strong encryption, names longer
than 200 bytes, settings strings longer than their room, a stub without a unique StubRecord.

Input and output:
  -o, --output FILE        the sealed file to write (required unless --span)
  --stub FILE              the stub (default: kestro-sfx.exe next to this program)

Settings block (texts are taken as given, as ANSI bytes):
  --folder TEXT            default unzip-to folder ("." = the program's folder; 260 max)
  --message TEXT           message shown before the dialog (513 max; line breaks as given,
                           e.g. with the shell's $'...\n...')
  --message-buttons KIND   ok (default), yesno or okcancel; No or Cancel ends the program
  --title TEXT             title used as caption of the message (64 max); sets the title flag
  --title-caption          the title replaces the main dialog's caption ("Setup" if empty)
  --info TEXT              text shown by the -info option (511 max)
The whole settings block may hold 1256 bytes.

Flags:
  --auto                   unzip without a click and close (the AUTO command line)
  --overwrite              "Overwrite files without prompting" starts checked
  --password-prompt        ask for the password before the first unzip (encrypted entries)
  --crc-after-headers      the image check starts at the section table (PE headers may change)
  --no-crc                 no image check (ImageCrc 0)
  --no-end-check           no end-record probe at start-up (EndRecordOffset 0)
  --incomplete             mark the file unfinished: the stub refuses to run
  --flags-extra HEX        OR raw bits into Flags (for tests)

Spanned sets:
  --span SIZE              cut the archive into parts of at most SIZE bytes, one per disk
                           (suffix k or m allowed); disk 1 holds the program besides
  --span-dir DIR           write DIR/disk1/NAME.exe, DIR/diskN/NAME.zip and each disk's
                           DIR/diskN/.windows-label ("PKBACK# 00N"); NAME comes from -o or
                           from the archive's name
  --last-disk-exe          later disks hold NAME.exe instead of NAME.zip

  -h, --help               this text
)";

struct Options {
    std::string output, stub, input;
    std::string folder, message, title, info;
    bool hasTitle = false, titleCaption = false, autoMode = false, overwrite = false,
         password = false, crcAfterHeaders = false, noCrc = false, noEndCheck = false,
         incomplete = false, lastDiskExe = false;
    std::string buttons = "ok";
    uint32_t flagsExtra = 0;
    uint64_t span = 0;
    std::string spanDir;
};

[[noreturn]] void Refuse(const std::string &message) { throw Failure{message}; }

void Warn(const std::string &message) { fprintf(stderr, "kestro-seal: warning: %s\n", message.c_str()); }

Bytes ReadWhole(const std::string &path, const char *what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Refuse(std::string("cannot read the ") + what + " " + path + ": " + strerror(errno));
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) Refuse(std::string("cannot read the ") + what + " " + path);
    return bytes;
}

// Writes through a temporary name and renames, so that a failure leaves no half file.
void WriteWhole(const std::string &path, const Bytes &bytes, bool executable) {
    std::string temporary = path + ".kestro-seal.tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, executable ? 0755 : 0644);
    if (fd < 0) Refuse("cannot write " + path + ": " + strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = errno;
            close(fd);
            unlink(temporary.c_str());
            Refuse("cannot write " + path + ": " + strerror(error));
        }
        done += (size_t)n;
    }
    if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        Refuse("cannot write " + path + ": " + strerror(error));
    }
}

bool IsDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DefaultStub() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "kestro-sfx.exe";
    self[n] = 0;
    std::string path(self);
    size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/kestro-sfx.exe";
}

// Zips a folder with Info-ZIP zip into a temporary file. The folder name goes to zip as an
// argument of its own (no shell), so no name can change what is run.
Bytes ZipFolder(const std::string &folder) {
    char dir[] = "/tmp/kestro-seal.XXXXXX";
    if (!mkdtemp(dir)) Refuse(std::string("cannot make a temporary folder: ") + strerror(errno));
    std::string archive = std::string(dir) + "/folder.zip";
    pid_t child = fork();
    if (child < 0) Refuse("cannot start zip");
    if (child == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        execlp("zip", "zip", "-q", "-r", "-X", archive.c_str(), ".", (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    Bytes bytes;
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok) bytes = ReadWhole(archive, "zipped folder");
    unlink(archive.c_str());
    rmdir(dir);
    if (!ok) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) Refuse("zip is not installed; zip the folder yourself");
        if (WIFEXITED(status) && WEXITSTATUS(status) == 12) Refuse("the folder " + folder + " holds nothing to zip");
        Refuse("zip failed on the folder " + folder);
    }
    return bytes;
}

uint64_t ParseSize(const std::string &text) {
    char *end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(text.c_str(), &end, 10);
    if (errno || end == text.c_str()) Refuse("bad size " + text);
    std::string suffix(end);
    if (suffix == "k" || suffix == "K") value *= 1024;
    else if (suffix == "m" || suffix == "M") value *= 1024 * 1024;
    else if (!suffix.empty()) Refuse("bad size " + text);
    return value;
}

Options ParseOptions(int argc, char **argv) {
    Options o;
    auto value = [&](int &i) -> std::string {
        if (i + 1 >= argc) Refuse(std::string(argv[i]) + " needs a value");
        return argv[++i];
    };
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            fputs(HELP, stdout);
            exit(0);
        } else if (a == "-o" || a == "--output") o.output = value(i);
        else if (a == "--stub") o.stub = value(i);
        else if (a == "--folder") o.folder = value(i);
        else if (a == "--message") o.message = value(i);
        else if (a == "--message-buttons") o.buttons = value(i);
        else if (a == "--title") { o.title = value(i); o.hasTitle = true; }
        else if (a == "--title-caption") o.titleCaption = true;
        else if (a == "--info") o.info = value(i);
        else if (a == "--auto") o.autoMode = true;
        else if (a == "--overwrite") o.overwrite = true;
        else if (a == "--password-prompt") o.password = true;
        else if (a == "--crc-after-headers") o.crcAfterHeaders = true;
        else if (a == "--no-crc") o.noCrc = true;
        else if (a == "--no-end-check") o.noEndCheck = true;
        else if (a == "--incomplete") o.incomplete = true;
        else if (a == "--last-disk-exe") o.lastDiskExe = true;
        else if (a == "--flags-extra") {
            std::string text = value(i);
            char *end = nullptr;
            errno = 0;
            unsigned long v = strtoul(text.c_str(), &end, 16);
            if (errno || end == text.c_str() || *end || v > 0xFFFFFFFFul) Refuse("bad --flags-extra " + text);
            o.flagsExtra = (uint32_t)v;
        } else if (a == "--span") o.span = ParseSize(value(i));
        else if (a == "--span-dir") o.spanDir = value(i);
        else if (a.size() > 1 && a[0] == '-') Refuse("unknown option " + a + " (see --help)");
        else if (o.input.empty()) o.input = a;
        else Refuse("more than one archive given: " + o.input + " and " + a);
    }
    if (o.input.empty()) Refuse("no archive given (see --help)");
    if (o.buttons != "ok" && o.buttons != "yesno" && o.buttons != "okcancel")
        Refuse("--message-buttons takes ok, yesno or okcancel");
    if ((o.span != 0) != !o.spanDir.empty()) Refuse("--span and --span-dir go together");
    if (o.span == 0 && o.output.empty()) Refuse("no output given (-o FILE)");
    if (o.lastDiskExe && o.span == 0) Refuse("--last-disk-exe is for spanned sets (--span)");
    if (o.stub.empty()) o.stub = DefaultStub();
    return o;
}

void AddSetting(Bytes &block, const std::string &text, size_t capacity, const char *what) {
    if (text.find('\0') != std::string::npos) Refuse(std::string(what) + " holds a NUL");
    if (capacity && text.size() > capacity)
        Refuse(std::string(what) + " has " + std::to_string(text.size()) + " bytes; at most " +
               std::to_string(capacity) + " fit");
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(0);
}

Bytes SettingsBlock(const Options &o) {
    Bytes block;
    AddSetting(block, o.folder, 260, "--folder");
    AddSetting(block, "", 0, "");  // a line the stub steps over
    AddSetting(block, o.message, 513, "--message");
    AddSetting(block, o.title, 64, "--title");
    AddSetting(block, o.info, 511, "--info");
    if (block.size() > 1256)
        Refuse("the settings block has " + std::to_string(block.size()) + " bytes; at most 1256 fit");
    return block;
}

uint32_t FlagsOf(const Options &o) {
    uint32_t flags = o.flagsExtra;
    if (o.overwrite) flags |= SFX_OVERWRITE;
    if (o.hasTitle) flags |= SFX_TITLE;
    if (o.password) flags |= SFX_PASSWORD;
    if (o.autoMode) flags |= SFX_AUTO;
    if (o.crcAfterHeaders) flags |= SFX_CRC_AFTER_HEADERS;
    if (o.titleCaption) flags |= SFX_TITLE_CAPTION;
    if (o.buttons == "yesno") flags |= SFX_PROMPT_YESNO;
    if (o.buttons == "okcancel") flags |= SFX_PROMPT_YESNO | SFX_PROMPT_OKCANCEL;
    if (o.span) flags |= SFX_SPANNED;
    if (o.lastDiskExe) flags |= SFX_LAST_DISK_EXE;
    return flags;
}

std::string BaseName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    return name;
}

void MakeFolder(const std::string &path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        Refuse("cannot make the folder " + path + ": " + strerror(errno));
}

void WriteSpannedSet(const Options &o, const StubImage &stub, const ZipArchive &archive,
                     const Bytes &settings, RecordValues values) {
    std::string name = BaseName(o.output.empty() ? o.input : o.output);
    if (name.empty()) Refuse("cannot take a file name from " + o.input);
    SealedLayout layout = PlanSealed(stub, settings.size());
    // SIZE bounds the archive bytes on each disk; disk 1 holds the program besides. With
    // .EXE parts the first part follows the program's settings block and ends where the
    // file's 512-byte padding may begin; with .ZIP parts it is a file of its own.
    uint64_t firstCapacity = o.span;
    if (o.lastDiskExe) {
        uint64_t end = (layout.archiveOffset + o.span) / stub.fileAlignment * stub.fileAlignment;
        firstCapacity = end > layout.archiveOffset ? end - layout.archiveOffset : 0;
    }
    std::vector<Bytes> parts = LaySpannedArchive(archive, firstCapacity, o.span, o.lastDiskExe);
    values.endRecordOffset = 0;  // never probed on a spanned set
    Bytes program = BuildSealed(stub, layout, settings, o.lastDiskExe ? parts[0] : Bytes(), values);

    MakeFolder(o.spanDir);
    for (size_t i = 0; i < parts.size(); i++) {
        std::string disk = o.spanDir + "/disk" + std::to_string(i + 1);
        MakeFolder(disk);
        char label[32];
        snprintf(label, sizeof label, "PKBACK# %03u", (unsigned)(i + 1));
        WriteWhole(disk + "/.windows-label", Bytes(label, label + strlen(label)), false);
        if (i == 0) {
            WriteWhole(disk + "/" + name + ".exe", program, true);
            if (!o.lastDiskExe) WriteWhole(disk + "/" + name + ".zip", parts[0], false);
        } else {
            WriteWhole(disk + "/" + name + (o.lastDiskExe ? ".exe" : ".zip"), parts[i], false);
        }
    }
    printf("kestro-seal: wrote %zu disks under %s\n", parts.size(), o.spanDir.c_str());
}

int Run(int argc, char **argv) {
    Options o = ParseOptions(argc, argv);
    Bytes settings = SettingsBlock(o);
    StubImage stub = ReadStub(ReadWhole(o.stub, "stub"));
    for (const std::string &w : stub.warnings) Warn(w);
    ZipArchive archive = ReadArchive(IsDirectory(o.input) ? ZipFolder(o.input) : ReadWhole(o.input, "archive"));
    NormaliseNames(archive);
    for (const std::string &w : archive.warnings) Warn(w);
    bool encrypted = false;
    for (const ZipEntry &e : archive.entries) encrypted |= (e.localFlags & 1) != 0;
    if (encrypted && !o.password)
        Warn("the archive has encrypted entries; without --password-prompt the first unzip "
             "stops at them with \"No password specified\"");

    RecordValues values;
    values.totalSize = archive.totalSize;
    values.flags = FlagsOf(o);
    values.buildComplete = o.incomplete ? 0 : 0xFFFF;
    values.imageCrc = !o.noCrc;
    if (o.span) {
        WriteSpannedSet(o, stub, archive, settings, values);
        return 0;
    }
    SealedLayout layout = PlanSealed(stub, settings.size());
    LaidArchive laid = LayArchive(archive, layout.archiveOffset);
    values.endRecordOffset = o.noEndCheck ? 0 : layout.archiveOffset + laid.endRecord;
    Bytes sealed = BuildSealed(stub, layout, settings, laid.bytes, values);
    WriteWhole(o.output, sealed, true);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return Run(argc, argv);
    } catch (const Failure &f) {
        fprintf(stderr, "kestro-seal: error: %s\n", f.message.c_str());
        return 1;
    }
}
