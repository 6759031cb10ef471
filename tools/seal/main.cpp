// kestro-seal: the command line. Reads the archive (or zips a folder), checks it, and writes
// the sealed file, or a spanned set of disk folders. Refusals write nothing.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "seal.h"

using namespace seal;

namespace {

const char *HELP = R"(Usage: kestro-seal [options] -o OUTPUT.exe [--] ARCHIVE.zip|FOLDER
       kestro-seal --config setup.ini [options]

Turns a folder or a ZIP archive into one Windows program that unzips itself: the person who
runs it sees a small dialog (or nothing at all, or only a progress window), chooses a
folder and gets the files. Ordinary ZIP tools still open the result.

A FOLDER is zipped by the builder itself (every file and folder below it, empty folders too,
at the strongest Deflate level, names beyond ASCII in UTF-8); links to folders and special
files are left out with a warning. Files are read and packed one at a time, in pieces,
straight into the output: files up to 32 MiB whole at libdeflate's strongest level, larger
ones streamed through zlib's deflate at level 9 (stored when that is no smaller). The
builder needs about 80 MiB of memory (170 MiB with --method lzma) whatever the size of the
folder or archive; a file that changes while it is read is refused. An ARCHIVE may come
from any ZIP tool, ZIP64 archives (Python, 7-Zip, Info-ZIP zip -fz, bsdtar) included; what
the builder writes carries ZIP64 fields only where they are needed (entries of 4 GiB or
more, more than 65,534 entries, offsets past 4 GiB in a split set), for folders too. The
sealed file itself stays below 2 GiB (larger payloads: --split). Refused, with nothing
written: split archives, methods other than stored, Deflate and LZMA, strong encryption,
names longer than 200 bytes. A warning names any entry whose name encoding cannot be told.

Where it goes:
  -o, --output FILE        the program to write (required unless --span); never the
                           archive or the stub themselves, under any name
  --method deflate|lzma    how a FOLDER's files are packed (default deflate). lzma: LZMA
                           (ZIP method 14, LZMA SDK level 9, dictionary up to 8 MiB), for
                           the smallest download: 64.7 MB of programs and C headers came out
                           11% smaller than 7-Zip's strongest Deflate and 0.6% smaller than
                           its strongest LZMA; but sealing is slow (under 1 MB/s), unzipping
                           several times slower than Deflate, and 7-Zip, Python's zipfile
                           and other tools that know method 14 read the entries, not every
                           ZIP tool (Info-ZIP unzip 6.0 does not). The self-extractor needs
                           the smaller of 8 MiB and the largest file's size in memory
  --force                  replace an existing output file (otherwise it is refused)
  --stub FILE              the self-extractor to build on (default: kestro-sfx.exe next to
                           this program)
  --quiet                  no progress on stderr (shown only on a terminal, for work that
                           takes over a second)
  --config FILE            read options from FILE first (see "Config file" below); options
                           on the command line override it
  --                       ends the options: what follows is the archive, even "-x"
Options that take a value also take it as --option=VALUE. The output is written to a
temporary file beside it and renamed into place once complete: a refusal or a failure
leaves no file behind and the existing output untouched.

What the person who runs it sees (texts in UTF-8, shown exactly on any Windows):
  --title TEXT             your product's title: caption of the start-up message, of the
                           dialog with --title-caption, of everything with --plain (64
                           characters; a longer UTF-8 title is cut, with a warning)
  --title-caption          the title replaces the dialog's caption ("Setup" if empty)
  --plain                  your brand only: no "Run Kestro" and no About button, the title
                           in the caption of the dialog and of every message (needs --title)
  --message TEXT           message shown before the dialog (513 characters; line breaks as
                           given, e.g. with the shell's $'...\n...')
  --message-buttons KIND   ok (default), yesno or okcancel; No or Cancel ends the program
  --folder TEXT            the unzip folder offered ("." = the program's folder; 260
                           characters). %NAME% is taken from the environment of the
                           computer it runs on: %ProgramFiles%\Zebra, %LOCALAPPDATA%\Zebra,
                           %TEMP%\Zebra. A variable that is not set there stops the run
                           with a message naming it; no folder named "%NAME%" is ever made
  --overwrite              "Overwrite files without prompting" starts checked
  --password-prompt        ask for the password before the first unzip (encrypted entries)
  --info TEXT              text shown by the -info command-line option (511 characters;
                           a longer UTF-8 text is cut, with a warning)

Your brand in the file's properties:
  --icon FILE.ico          the program's icon: every image of the .ico file (sizes and
                           colour depths); the dialog shows it in its caption too
  --version-info           add version information; the texts below imply it. Defaults:
                           product name from the archive's name, description "NAME
                           self-extracting archive", version 1.0.0.0; company and
                           copyright left out unless given
  --product-name TEXT      product name
  --product-version TEXT   version: up to four numbers 0-65535 and any text after them
                           (2.5.1-beta: the numbers 2.5.1.0, the text kept as written)
  --company TEXT           company name
  --description TEXT       file description
  --copyright TEXT         copyright line

Unattended and installer use:
  --auto                   unzip without a click and close afterwards
  --silent                 nothing is shown at any moment: no dialog, no message, no
                           question, no box; an existing file is overwritten with
                           --overwrite and skipped without it; the exit code (and the log
                           with --log) tells the outcome. -noauto on the command line of
                           the program brings back the dialog and every box
  --progress-only          one small window with the title, the file being unzipped and a
                           progress bar, no buttons and no questions (answered as in
                           --silent); it closes itself at the end, and closing it cancels
                           the run (exit code 1). A failure is still shown
  --log FILE               write what happened to FILE on the computer it runs on (a
                           Windows path; %TEMP%\zebra-setup.log is a good place): each
                           file unzipped, each message, the exit code

Big payloads:
  --attributes             give the files unzipped the read-only, hidden, system and archive
                           attributes their entries carry (entries made on DOS and Windows),
                           after they are written and stamped; folders keep the attributes
                           they are made with. An existing read-only file is treated as any
                           existing file: when the overwrite rules say it goes (the question
                           answered Yes, or --overwrite), its read-only attribute is taken
                           off and it is replaced; otherwise it is skipped
  --check-payload          record a CRC-32 of the whole archive; the program checks it
                           before it writes anything and ends a mismatch with "Zip file is
                           damaged ..." and exit code 3 (a damaged download found before a
                           file is made; without it damage is found entry by entry)

Run a program after unzipping (installer use):
  --run PROGRAM            a file of the archive (its path inside it, e.g. setup.exe,
                           bin/setup.exe, app.msi, install.cmd) started after a successful
                           unzip, by its full path in the unzip folder, with that folder as
                           its current directory, never searched for. A program (.exe,
                           .com) is started as itself, and through the shell when it asks
                           for administrator rights (the consent prompt; refused: exit code
                           1); any other file the shell can open (an .msi package, a
                           .cmd/.bat script, ...) is started through the shell, by the
                           program its type names. The self-extractor waits for it and for
                           every process it starts, and exits with its exit code. Only the
                           file this run unzipped is started: one that was already in the
                           folder and was kept or skipped is not (exit code 5). Nothing runs
                           after a failed or cancelled unzip. A path that leaves the folder
                           is refused, and so is a name beyond ASCII (the program is started
                           through the user's ANSI code page)
  --run-arg ARG            one argument for PROGRAM (repeat for more); quoted as the
                           program's command line needs, blanks and quotes kept as given;
                           {folder} in it stands for the unzip folder (such an argument is
                           always quoted); ASCII only, as the program's name
  --run-in-temp            unzip into a fresh private folder under TEMP instead of the
                           unzip folder, and remove it, with everything in it, once
                           PROGRAM and every process it started have ended (or the unzip
                           failed)
  --run-pass-args          what the user writes after a -- word on the self-extractor's
                           command line goes to PROGRAM, after the --run-arg arguments
                           (app.exe -- /S); the self-extractor reads only what comes before
  --require-admin          the manifest asks for administrator rights (requireAdministrator):
                           Windows asks for consent before the self-extractor starts
  --highest-available      the manifest asks for the highest rights the user has
                           (highestAvailable)
  Example, ship a setup with its files:
    kestro-seal --silent --run setup.exe --run-arg /quiet --run-in-temp -o app.exe dist/
  Refused, with the reason: --silent with --progress-only, --run-in-temp with --folder,
  --silent or --progress-only with --password-prompt or with an encrypted archive (nobody
  could type the password), --plain without --title.

Checks the program makes of itself:
  --crc-after-headers      check every byte after the PE headers at start-up (the default)
  --crc-full-image         check the PE headers too; signing changes those headers, so a
                           signed file then fails the check
  --no-crc                 no check of the program's bytes at start-up
  --no-end-check           no check at start-up that the archive's end is in place

Signing:
  The output is an ordinary PE32 program and is signed as one, after sealing. Signing
  writes the PE checksum and the certificate directory in the PE headers and appends the
  signature after the archive; the default check starts after the PE headers, so the
  signed file still checks itself. With --crc-full-image the headers are covered and a
  signed file reports "header corrupt". With osslsigncode:
    osslsigncode sign -certs CERT.pem -key KEY.pem -n "PRODUCT" -i https://example.com/ \
        -t http://timestamp.example.com/ -in sealed.exe -out signed.exe
    osslsigncode verify -in signed.exe
  (-pkcs12 FILE.pfx -readpass PASSFILE instead of -certs/-key; -t only with a time-stamp
  server of your own choice.)

Payloads larger than one program file:
  --split SIZE             write the program and parts beside it, each file at most SIZE
                           bytes (digits, suffix k, m or g, at most 4g): OUTPUT.exe holds
                           the stub and the archive's start, OUTPUT.002, OUTPUT.003...
                           the rest. Ship them together in one folder: the program reads
                           the parts from its own folder under its own name (renamed to
                           Tools.exe, it looks for Tools.002...), asks nothing, and stops
                           before writing anything when a part is missing or belongs to
                           another set, naming the file. The program itself holds at most
                           2 GiB; a set may hold any size (ZIP64 where needed)

Sets of disks:
  --span SIZE              cut the archive into parts of at most SIZE bytes, one per disk
                           (digits, suffix k or m allowed, at most 4 GiB); disk 1 holds
                           the program besides
  --span-dir DIR           write DIR/disk1/NAME.exe, DIR/diskN/NAME.zip and each disk's
                           DIR/diskN/.windows-label ("PKBACK# 00N"); NAME comes from -o or
                           from the archive's name
  --last-disk-exe          later disks hold NAME.exe instead of NAME.zip

For tests only:
  --incomplete             mark the program unfinished: it refuses to run
  --flags-extra HEX        raw option bits, as older builders wrote them
  --allow-contradictions   seal the refused combinations anyway (to see how the program
                           answers them)

Config file (--config FILE): one "key = value" a line; the keys are the long options'
names without the dashes, plus "archive" for the ARCHIVE or FOLDER; a switch takes true
or false; a repeated option (run-arg) is given on several lines; '#' or ';' begins a
comment line; a value may be written in double quotes (\" \\ \n inside). Relative
files on this computer (archive, output, icon, stub, span-dir) are taken from the config
file's folder. Options on the command line override the file (run-arg lines as a whole).
    archive = dist
    output = zebra-setup.exe
    title = Zebra Tools Setup
    folder = %ProgramFiles%\Zebra Tools
    progress-only = true
    plain = true
    icon = zebra.ico

  -h, --help               this text
  --version                the builder's version

Exit codes:
  0  the sealed file (or set) was written
  1  refused: the input, the stub or the output cannot be used (the message names the file);
     nothing was written
  2  usage: unknown option, missing value, bad combination of options

Exit codes of the sealed program:
  0  success, or the dialog closed without a failed unzip
  1  cancelled by the user (overwrite prompt, abort question, disk prompt, start-up message,
     the progress-only window closed)
  2  unzip failed: damaged archive, CRC error, read or write error, unsafe name, no folder,
     a variable of --folder not set
  3  the self-extractor is damaged or incomplete (or cannot run on this Windows)
  4  wrong or missing password
  5  the program named by --run could not be started (path outside the folder, missing file)
  With --run, after a successful unzip: the exit code of that program.
)";

const char *VERSION = "kestro-seal " KESTRO_SEAL_VERSION "\n";

struct Options {
    std::string output, stub, input;
    std::string folder, message, title, info;
    bool hasTitle = false, titleCaption = false, autoMode = false, overwrite = false,
         password = false, crcFullImage = false, noCrc = false, noEndCheck = false,
         incomplete = false, lastDiskExe = false, force = false, quiet = false,
         silent = false, attributes = false, checkPayload = false;
    std::string buttons = "ok";
    std::string run;
    std::vector<std::string> runArgs;
    bool runInTemp = false;
    // Installer options of their own (see InstallerOption).
    bool runPassArgs = false;
    std::string executionLevel;  // empty: the stub's own (asInvoker)
    uint32_t flagsExtra = 0;
    uint64_t span = 0;
    std::string spanDir;
    uint64_t split = 0;  // a split set: the program and parts beside it of at most this size
    std::string icon;
    bool lzma = false;
    bool versionInfo = false;
    std::string productName, productVersion = "1.0.0.0", company, description, copyright;
    // The packager's face: how the program looks to the person who runs it.
    bool progressOnly = false, plain = false, allowContradictions = false;
    std::string log, config;
    bool runArgsFromCommandLine = false, inputFromFile = false;
};

// A wrong command line: exit code 2. Refusals of what the command line names: exit code 1.
struct Usage {
    std::string message;
};

[[noreturn]] void Refuse(const std::string &message) { throw Failure{message}; }
[[noreturn]] void Misuse(const std::string &message) { throw Usage{message}; }

void Warn(const std::string &message) { fprintf(stderr, "kestro-seal: warning: %s\n", message.c_str()); }

// A size in bytes, or with k, m or g for KiB, MiB and GiB: digits only (strtoull would take a
// sign and wrap "-5" round to a huge size), and no more than a part's 32-bit offsets can reach
// (a split part's header counts its bytes in 32 bits too: it may be 4 GiB in all).
uint64_t ParseSize(const std::string &text, uint64_t limit = 0xFFFFFFFFull) {
    if (text.empty() || !isdigit((unsigned char)text[0])) Misuse("bad size " + text);
    char *end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(text.c_str(), &end, 10);
    if (errno || end == text.c_str()) Misuse("bad size " + text);
    std::string suffix(end);
    unsigned long long unit = 1;
    if (suffix == "k" || suffix == "K") unit = 1024;
    else if (suffix == "m" || suffix == "M") unit = 1024 * 1024;
    else if (suffix == "g" || suffix == "G") unit = 1024 * 1024 * 1024;
    else if (!suffix.empty()) Misuse("bad size " + text);
    if (value > limit / unit || value * unit > limit) Misuse("size " + text + " is over 4 GiB");
    return value * unit;
}

// --- installer options ------------------------------------------------------------------------
// Kept together: the options of installer use that go beyond --run, --run-arg and
// --run-in-temp, with what they write (an ExtensionBlock item, the manifest's level).

bool InstallerOption(const std::string &name, Options &o) {
    if (name == "--run-pass-args") {
        o.runPassArgs = true;
    } else if (name == "--require-admin" || name == "--highest-available") {
        std::string level = name == "--require-admin" ? "requireAdministrator" : "highestAvailable";
        if (!o.executionLevel.empty() && o.executionLevel != level)
            Misuse("--require-admin and --highest-available exclude each other");
        o.executionLevel = level;
    } else {
        return false;
    }
    return true;
}

void CheckInstallerOptions(Options &o) {
    if (o.run.empty() && o.runPassArgs) Misuse("--run-pass-args goes with --run");
    // Stored as the unzip writes it: the self-extractor starts only the file its run wrote,
    // found by its path, and an entry's path never begins with "./".
    while (o.run.size() > 2 && o.run[0] == '.' && (o.run[1] == '/' || o.run[1] == '\\')) o.run.erase(0, 2);
}

std::string QuoteArgument(const std::string &arg);

bool HasFolderWord(const std::string &arg) { return arg.find(RUN_FOLDER_WORD) != std::string::npos; }

// An argument naming the unzip folder is always quoted: the folder may hold blanks.
std::string QuoteRunArgument(const std::string &arg) {
    std::string quoted = QuoteArgument(arg);
    return HasFolderWord(arg) && quoted[0] != '"' ? "\"" + quoted + "\"" : quoted;
}

uint32_t RunOptionsOf(const Options &o) {
    uint32_t options = o.runPassArgs ? RUN_PASS_ARGUMENTS : 0;
    for (const std::string &arg : o.runArgs)
        if (HasFolderWord(arg)) options |= RUN_FOLDER_ARGUMENT;
    return options;
}

void AddInstallerItems(Bytes &block, const Options &o) {
    uint32_t options = RunOptionsOf(o);
    if (!options) return;
    Bytes data = {(uint8_t)options, (uint8_t)(options >> 8), (uint8_t)(options >> 16), (uint8_t)(options >> 24)};
    AddExtensionItem(block, EXT_RUN_OPTIONS, data);
}

// Option sets under which the program is likely to be left unstarted: the stub starts only
// the file its own run wrote.
void WarnAboutRunTarget(const Options &o) {
    if (o.run.empty() || o.runInTemp) return;
    // The program is started through the calls of the user's ANSI code page.
    bool beyondAscii = false;
    for (char c : o.folder) beyondAscii |= (unsigned char)c >= 0x80;
    if (beyondAscii)
        Warn("--run " + o.run + " with --folder " + o.folder + ": on a computer whose code page "
             "cannot hold the folder the files are unzipped, but nothing is started (exit code 5)");
    if (o.overwrite) return;
    if (o.silent)
        Warn("--silent --run " + o.run + " without --overwrite or --run-in-temp: when " + o.run +
             " is already in the unzip folder it is skipped, and then nothing is started (exit code 5)");
}

// The stub's manifest asks for its level as `level="asInvoker"` followed by blanks enough for
// the longest other level, so that another level takes the same bytes and nothing else moves.
const char MANIFEST_LEVEL[] = "level=\"asInvoker\"           />";

void SetExecutionLevel(StubImage &stub, const std::string &level, const std::string &stubName) {
    if (level.empty()) return;
    std::string pattern = MANIFEST_LEVEL;
    auto at = std::search(stub.file.begin(), stub.file.end(), pattern.begin(), pattern.end());
    if (at == stub.file.end() || std::search(at + 1, stub.file.end(), pattern.begin(), pattern.end()) != stub.file.end())
        Refuse("the stub " + stubName + " has no manifest whose level can be set");
    std::string wanted = "level=\"" + level + "\"";
    wanted.append(pattern.size() - 2 - wanted.size(), ' ');
    wanted += "/>";
    std::copy(wanted.begin(), wanted.end(), at);
}

// --- the command line --------------------------------------------------------------------------

// The options that take a value, as "--name VALUE" or "--name=VALUE".
bool TakesValue(const std::string &name) {
    static const char *const withValue[] = {"-o", "--output", "--stub", "--folder", "--message",
                                            "--message-buttons", "--title", "--info",
                                            "--flags-extra", "--span", "--span-dir", "--split", "--icon", "--method",
                                            "--product-name", "--product-version", "--company",
                                            "--description", "--copyright", "--run", "--run-arg",
                                            "--log", "--config", "--archive"};
    for (const char *n : withValue)
        if (name == n) return true;
    return false;
}


std::u16string Utf16(const std::string &text, const char *what);

// ---- The packager's face: progress-only and hidden runs, plain dialogs, UTF-8 texts, a log
// ---- file, variables in folders, the config file and the refused contradictions.

// The numbers at the start of a product version; the text after them ("-beta") stays in the
// version strings only.
std::string NumericVersion(const std::string &text) {
    size_t end = 0;
    int numbers = 0;
    while (end < text.size() && numbers < 4 && isdigit((unsigned char)text[end])) {
        while (end < text.size() && isdigit((unsigned char)text[end])) end++;
        numbers++;
        if (numbers < 4 && end + 1 < text.size() && text[end] == '.' && isdigit((unsigned char)text[end + 1])) end++;
        else break;
    }
    // "1.2.3.4.5" and "1.2." are no versions; "2.5.1-beta" and "3 (preview)" are.
    if (end < text.size() && (text[end] == '.' || isdigit((unsigned char)text[end]))) return "";
    return text.substr(0, end);
}

bool ApplyFaceOption(Options &o, const std::string &name, const std::string &v) {
    if (name == "--progress-only") o.progressOnly = true;
    else if (name == "--plain") o.plain = true;
    else if (name == "--log") o.log = v;
    else if (name == "--allow-contradictions") o.allowContradictions = true;
    else if (name == "--archive") o.input = v, o.inputFromFile = true;
    else if (name == "--config") {}  // read before everything else
    else return false;
    return true;
}

// The config file named on the command line ("--config FILE" or "--config=FILE"), or "".
std::string ConfigFileOf(const std::vector<std::string> &arguments) {
    std::string config;
    for (size_t i = 0; i < arguments.size(); i++) {
        const std::string &a = arguments[i];
        if (a == "--") break;
        if (a == "--config") {
            if (i + 1 >= arguments.size()) Misuse("--config needs a value");
            config = arguments[++i];
        } else if (a.compare(0, 9, "--config=") == 0) {
            config = a.substr(9);
        } else if (TakesValue(a)) {
            i++;
        }
    }
    return config;
}

std::string Trimmed(const std::string &text) {
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Keys whose values are files on the packager's machine: relative ones are taken from the
// config file's folder, wherever the builder runs.
bool IsBuildPath(const std::string &key) {
    return key == "output" || key == "stub" || key == "icon" || key == "archive" || key == "span-dir";
}

// A config file as arguments: "key = value" lines, keys the long options' names without the
// dashes, '#' or ';' starting a comment line; a value may be double-quoted (\" \\ \n \t inside);
// a switch takes true or false; a repeatable option is given on several lines.
std::vector<std::string> ConfigArguments(const std::string &path) {
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) Refuse("cannot read the config file " + path + ": " + strerror(errno));
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    fclose(file);
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
#ifdef _WIN32
    size_t slash = path.find_last_of("/\\");
#else
    size_t slash = path.find_last_of('/');
#endif
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);

    std::vector<std::string> out;
    size_t at = 0;
    for (int line = 1; at <= text.size(); line++) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string content = Trimmed(text.substr(at, end - at));
        at = end + 1;
        std::string where = path + ":" + std::to_string(line) + ": ";
        if (content.empty() || content[0] == '#' || content[0] == ';') continue;
        size_t equals = content.find('=');
        if (equals == std::string::npos) Misuse(where + "expected key = value");
        std::string key = Trimmed(content.substr(0, equals));
        std::string value = Trimmed(content.substr(equals + 1));
        if (value.size() >= 2 && value[0] == '"') {
            std::string unquoted;
            size_t i = 1;
            for (; i < value.size() && value[i] != '"'; i++) {
                char c = value[i];
                if (c == '\\' && i + 1 < value.size()) {
                    char e = value[++i];
                    c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
                unquoted += c;
            }
            if (i != value.size() - 1) Misuse(where + "a quoted value must end with its quote");
            value = unquoted;
        }
        std::string name = "--" + key;
        bool known = TakesValue(name) || name == "--archive";
        bool isSwitch = false;
        static const char *const switches[] = {"force", "quiet", "title-caption", "auto", "silent",
                                               "overwrite", "password-prompt", "crc-full-image",
                                               "crc-after-headers", "no-crc", "no-end-check",
                                               "incomplete", "last-disk-exe", "version-info",
                                               "run-in-temp", "progress-only", "plain",
                                               "run-pass-args", "require-admin",
                                               "highest-available", "attributes", "check-payload"};
        for (const char *s : switches) isSwitch |= key == s;
        if (key.empty() || key == "config" || (!known && !isSwitch) ||
            key.compare(0, 1, "-") == 0)
            Misuse(where + "unknown key \"" + key + "\" (the keys are the long options' names, "
                   "as title or run-arg)");
        if (isSwitch) {
            if (value == "true" || value == "yes" || value == "1") out.push_back(name);
            else if (value != "false" && value != "no" && value != "0")
                Misuse(where + key + " is a switch: true or false, not \"" + value + "\"");
            continue;
        }
        if (IsBuildPath(key) && !value.empty() && !folder.empty() && value[0] != '/'
#ifdef _WIN32
            && value[0] != '\\' && !(value.size() > 1 && value[1] == ':')
#endif
        )
            value = folder + value;
        out.push_back(name);
        out.push_back(value);
    }
    return out;
}

// Combinations that cannot do what they say are refused, each with its reason.
void RefuseContradictions(const Options &o) {
    if (o.allowContradictions) return;
    if (o.silent && o.progressOnly)
        Misuse("--silent and --progress-only are two different unattended modes; choose one");
    if (o.runInTemp && !o.folder.empty())
        Misuse("--run-in-temp unzips into a fresh private folder under TEMP, so --folder " + o.folder +
               " would never be used; give one or the other");
    if ((o.silent || o.progressOnly) && o.password)
        Misuse(std::string(o.silent ? "--silent" : "--progress-only") +
               " asks nobody anything, so --password-prompt could never be answered");
    if (o.plain && o.title.empty())
        Misuse("--plain shows the title in every caption; give it with --title");
}

// A silent or progress-only archive with encrypted entries could only ever fail: nobody can
// type its password.
void RefuseUnattendedPassword(const Options &o, bool encrypted) {
    if (o.allowContradictions || !encrypted || !(o.silent || o.progressOnly)) return;
    Misuse("the archive " + o.input + " has encrypted entries, but " +
           (o.silent ? "--silent" : "--progress-only") +
           " asks nobody for the password: such a file could only fail");
}

// Valid UTF-8 holding something beyond ASCII: such a text is stored in UTF-8 for the stub to
// show through the wide-character calls.
bool NeedsUtf8(const std::string &text, const char *what) {
    bool beyondAscii = false;
    for (char c : text) beyondAscii |= (unsigned char)c >= 0x80;
    if (!beyondAscii) return false;
    try {
        Utf16(text, what);
    } catch (const Usage &) {
        Warn(std::string(what) + " is not UTF-8 text; it is stored as it is and shown in the "
             "code page of the computer it runs on");
        return false;
    }
    return true;
}

size_t Utf8Characters(const std::string &text) {
    size_t count = 0;
    for (char c : text) count += ((unsigned char)c & 0xC0) != 0x80;
    return count;
}

// The text cut to `limit` characters (never inside one), with a warning when it was cut.
std::string CutToCharacters(const std::string &text, size_t limit, const char *what) {
    if (Utf8Characters(text) <= limit) return text;
    size_t count = 0, at = 0;
    for (; at < text.size(); at++) {
        if (((unsigned char)text[at] & 0xC0) != 0x80 && count++ == limit) break;
    }
    Warn(std::string(what) + " has " + std::to_string(Utf8Characters(text)) +
         " characters; it will be cut to the first " + std::to_string(limit));
    return text.substr(0, at);
}

// What the SettingsBlock keeps of a UTF-8 text: ASCII, with '?' for every other character
// (the stub shows the UTF-8 item instead).
std::string AsciiStandIn(const std::string &text) {
    std::string out;
    for (char c : text) {
        unsigned char b = (unsigned char)c;
        if (b < 0x80) out += c;
        else if ((b & 0xC0) != 0x80) out += '?';
    }
    return out;
}

void AddTextItem(Bytes &block, uint16_t tag, const std::string &text) {
    AddExtensionItem(block, tag, Bytes(text.begin(), text.end()));
}

// The texts as the builder takes them (UTF-8) made ready: the ones beyond ASCII go into the
// ExtensionBlock, their ASCII stand-ins into the SettingsBlock.
struct FaceTexts {
    std::string title, message, folder, info;
    bool titleItem = false, messageItem = false, folderItem = false, infoItem = false;
};

FaceTexts FaceTextsOf(const Options &o) {
    FaceTexts t{o.title, o.message, o.folder, o.info};
    if (NeedsUtf8(o.title, "--title")) {
        t.titleItem = true;
        t.title = CutToCharacters(o.title, 64, "--title");
    }
    if (NeedsUtf8(o.message, "--message")) {
        t.messageItem = true;
        t.message = CutToCharacters(o.message, 513, "--message");
    }
    if (NeedsUtf8(o.info, "--info")) {
        t.infoItem = true;
        t.info = CutToCharacters(o.info, 511, "--info");
    }
    if (NeedsUtf8(o.folder, "--folder")) {
        t.folderItem = true;
        // The self-extractor holds it in 260 UTF-16 units.
        if (Utf16(o.folder, "--folder").size() > 260) Refuse("--folder has more than 260 characters");
    }
    return t;
}

uint32_t FaceFlagsOf(const Options &o) {
    uint32_t face = 0;
    if (o.silent) face |= FACE_INVISIBLE;
    if (o.progressOnly) face |= FACE_PROGRESS_ONLY;
    if (o.plain) face |= FACE_PLAIN;
    if (o.plain || !o.icon.empty()) face |= FACE_OWN_ICON;
    if (o.folder.find('%') != std::string::npos || o.log.find('%') != std::string::npos)
        face |= FACE_EXPAND_FOLDER;
    return face;
}

// The face's items of the ExtensionBlock.
void AddFaceItems(Bytes &block, const Options &o, const FaceTexts &t) {
    uint32_t face = FaceFlagsOf(o);
    if (face) {
        Bytes word;
        for (int i = 0; i < 4; i++) word.push_back((uint8_t)(face >> (8 * i)));
        AddExtensionItem(block, FACE_ITEM, word);
    }
    if (t.titleItem) AddTextItem(block, FACE_TITLE_ITEM, t.title);
    if (t.messageItem) AddTextItem(block, FACE_MESSAGE_ITEM, t.message);
    if (t.folderItem) AddTextItem(block, FACE_FOLDER_ITEM, o.folder);
    if (t.infoItem) AddTextItem(block, FACE_INFO_ITEM, t.info);
    if (!o.log.empty()) {
        if (o.log.size() > 260) Refuse("--log has more than 260 bytes");
        Utf16(o.log, "--log");  // the path is stored in UTF-8
        AddTextItem(block, FACE_LOG_ITEM, o.log);
    }
}

// Applies arguments (from the command line, or made from a config file) to o; later ones
// override earlier ones.
void ApplyArguments(Options &o, const std::vector<std::string> &argv, bool fromFile) {
    bool optionsEnded = false;
    int argc = (int)argv.size();
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
            if (o.input.empty() || (o.inputFromFile && !fromFile)) o.input = a, o.inputFromFile = fromFile;
            else Misuse("more than one archive given: " + o.input + " and " + a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = a, v;
        bool inlineValue = false;
        size_t equals = a.find('=');
        if (a.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = a.substr(0, equals);
            v = a.substr(equals + 1);
            inlineValue = true;
        }
        if (TakesValue(name)) {
            if (!inlineValue) {
                if (i + 1 >= argc) Misuse(name + " needs a value");
                v = argv[++i];
            }
        } else if (inlineValue) {
            Misuse(name + " takes no value");
        }
        if (name == "-h" || name == "--help") {
            fputs(HELP, stdout);
            exit(0);
        } else if (name == "--version") {
            fputs(VERSION, stdout);
            exit(0);
        } else if (name == "-o" || name == "--output") o.output = v;
        else if (name == "--stub") o.stub = v;
        else if (name == "--folder") o.folder = v;
        else if (name == "--message") o.message = v;
        else if (name == "--message-buttons") o.buttons = v;
        else if (name == "--title") { o.title = v; o.hasTitle = true; }
        else if (name == "--title-caption") o.titleCaption = true;
        else if (name == "--info") o.info = v;
        else if (name == "--auto") o.autoMode = true;
        else if (name == "--silent") o.silent = true;
        else if (name == "--attributes") o.attributes = true;
        else if (name == "--check-payload") o.checkPayload = true;
        else if (name == "--run") o.run = v;
        else if (name == "--run-arg") {
            // The command line's arguments replace those of the config file.
            if (!fromFile && !o.runArgsFromCommandLine) o.runArgs.clear();
            if (!fromFile) o.runArgsFromCommandLine = true;
            o.runArgs.push_back(v);
        }
        else if (name == "--run-in-temp") o.runInTemp = true;
        else if (InstallerOption(name, o)) {}
        else if (name == "--overwrite") o.overwrite = true;
        else if (name == "--password-prompt") o.password = true;
        else if (name == "--crc-after-headers") o.crcFullImage = false;
        else if (name == "--crc-full-image") o.crcFullImage = true;
        else if (name == "--no-crc") o.noCrc = true;
        else if (name == "--no-end-check") o.noEndCheck = true;
        else if (name == "--incomplete") o.incomplete = true;
        else if (name == "--last-disk-exe") o.lastDiskExe = true;
        else if (name == "--icon") o.icon = v;
        else if (name == "--method") {
            if (v != "deflate" && v != "lzma") Misuse("--method takes deflate or lzma, not " + v);
            o.lzma = v == "lzma";
        }
        else if (name == "--version-info") o.versionInfo = true;
        else if (name == "--product-name") { o.productName = v; o.versionInfo = true; }
        else if (name == "--product-version") {
            uint16_t parts[4];
            if (!ParseVersion(NumericVersion(v), parts))
                Misuse("bad --product-version " + v + " (up to four numbers 0-65535, as 1.2.3.4, "
                       "and any text after them, as 2.5.1-beta)");
            o.productVersion = v;
            o.versionInfo = true;
        }
        else if (name == "--company") { o.company = v; o.versionInfo = true; }
        else if (name == "--description") { o.description = v; o.versionInfo = true; }
        else if (name == "--copyright") { o.copyright = v; o.versionInfo = true; }
        else if (name == "--force") o.force = true;
        else if (name == "--quiet") o.quiet = true;
        else if (name == "--flags-extra") {
            char *end = nullptr;
            errno = 0;
            unsigned long x = strtoul(v.c_str(), &end, 16);
            if (errno || end == v.c_str() || *end || x > 0xFFFFFFFFul) Misuse("bad --flags-extra " + v);
            o.flagsExtra = (uint32_t)x;
        } else if (ApplyFaceOption(o, name, v)) {
        } else if (name == "--span") o.span = ParseSize(v);
        else if (name == "--span-dir") o.spanDir = v;
        else if (name == "--split") o.split = ParseSize(v, 0x100000000ull);
        else Misuse("unknown option " + a + " (see --help)");
    }
}

Options ParseOptions(const std::vector<std::string> &argv) {
    Options o;
    std::vector<std::string> arguments(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    std::string config = ConfigFileOf(arguments);
    if (!config.empty()) ApplyArguments(o, ConfigArguments(config), true);
    ApplyArguments(o, arguments, false);
    if (o.input.empty()) Misuse("no archive given (see --help)");
    if (o.buttons != "ok" && o.buttons != "yesno" && o.buttons != "okcancel")
        Misuse("--message-buttons takes ok, yesno or okcancel");
    if ((o.span != 0) != !o.spanDir.empty()) Misuse("--span and --span-dir go together");
    if (o.span == 0 && o.output.empty()) Misuse("no output given (-o FILE)");
    if (o.output == "-")
        Misuse("-o -: the sealed file cannot go to standard output; name a file (./- for a "
               "file named -)");
    if (o.lastDiskExe && o.span == 0) Misuse("--last-disk-exe is for spanned sets (--span)");
    if (o.split && o.span) Misuse("--split and --span make two kinds of set; choose one");
    if (o.run.empty() && (o.runInTemp || !o.runArgs.empty()))
        Misuse("--run-arg and --run-in-temp go with --run");
    CheckInstallerOptions(o);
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

// One argument as a Windows program's start-up code splits its command line: quoted when it
// is empty or holds a blank, tab or quote; backslashes doubled before a quote (and before the
// closing one), each quote escaped.
std::string QuoteArgument(const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// The program to run must be a file of the archive, named by a path that stays inside the
// unzip folder (the stub checks it again before it starts anything).
// The self-extractor starts the program through the ANSI calls, with the command's bytes as
// they are stored: only ASCII means the same on every code page. A name or argument beyond it
// would start nothing (or something else) on the user's machine, reported as a program that
// was not unzipped.
void RefuseNonAsciiRun(const std::string &text, const char *what) {
    for (unsigned char c : text) {
        if (c >= 0x80)
            Refuse(std::string(what) + " " + text + " is not ASCII: the self-extractor starts the "
                   "program with a command in the user's ANSI code page, which cannot be relied "
                   "on to hold it; give the program an ASCII name (the other files may have any)");
    }
}

void CheckRunPath(const std::string &path, const ZipArchive &archive) {
    if (path.empty() || path.size() > SEAL_NAME_LIMIT) Refuse("--run needs a path of 1 to 200 bytes");
    RefuseNonAsciiRun(path, "--run");
    if (path.find_first_of(":\"|*?<>") != std::string::npos || path[0] == '/' || path[0] == '\\' ||
        path.back() == '/' || path.back() == '\\')
        Refuse("--run " + path + " is not a relative path to a file inside the unzip folder");
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        std::string part = path.substr(start, i - start);
        // Windows drops trailing dots and blanks, so ". ." may mean "..".
        if (part.find_first_not_of(". ") == std::string::npos &&
            std::count(part.begin(), part.end(), '.') >= 2)
            Refuse("--run " + path + " leaves the unzip folder");
        start = i + 1;
    }
    auto folded = [](std::string s) {
        for (char &c : s) {
            if (c == '\\') c = '/';
            if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
        }
        if (s.compare(0, 2, "./") == 0) s.erase(0, 2);
        return s;
    };
    for (const ZipEntry &e : archive.entries) {
        if (folded(e.localName) == folded(path)) return;
    }
    Refuse("--run " + path + " is not a file of the archive");
}

std::string RunCommand(const Options &o) {
    if (o.run.empty()) return "";
    std::string command = o.run + "|";
    for (size_t i = 0; i < o.runArgs.size(); i++) command += (i ? " " : "") + QuoteRunArgument(o.runArgs[i]);
    return command;
}

Bytes SettingsBlock(const Options &o, const FaceTexts &texts) {
    Bytes block;
    AddSetting(block, texts.folderItem ? AsciiStandIn(o.folder) : o.folder, 260, "--folder");
    // Used only by files that run a program after unzipping; older stubs step over it.
    AddSetting(block, RunCommand(o), RUN_AFTER_SIZE - 1, "--run with its arguments");
    AddSetting(block, texts.messageItem ? AsciiStandIn(texts.message) : o.message, 513, "--message");
    AddSetting(block, texts.titleItem ? AsciiStandIn(texts.title) : o.title, 64, "--title");
    AddSetting(block, texts.infoItem ? AsciiStandIn(texts.info) : o.info, 511, "--info");
    if (block.size() > 1256)
        Refuse("the settings block has " + std::to_string(block.size()) + " bytes; at most 1256 fit");
    return block;
}

// Entries made on DOS and Windows hosts (MS-DOS 0, NTFS 10, VFAT 14) carry their read-only,
// hidden, system and archive attributes in a field of their local headers; entries from
// other hosts, and those with none of these set, carry none.
void GiveAttributes(ZipArchive &archive) {
    for (ZipEntry &e : archive.entries) {
        uint8_t host = (uint8_t)(e.madeBy >> 8);
        uint8_t bits = (uint8_t)(e.externalAttributes & ATTRIBUTE_BITS);
        if ((host != 0 && host != 10 && host != 14) || bits == 0) continue;
        const char field[5] = {(char)(ATTRIBUTE_FIELD & 0xFF), (char)(ATTRIBUTE_FIELD >> 8), 1, 0,
                               (char)bits};
        e.localExtra.append(field, sizeof field);
    }
}

// The items of the ExtensionBlock for what the options and the archive ask for; empty when
// nothing does.
Bytes ExtensionOf(const Options &o, const FaceTexts &texts, const ZipArchive &archive) {
    Bytes block;
    AddInstallerItems(block, o);
    AddFaceItems(block, o, texts);
    if (o.attributes) AddExtensionItem(block, EXTENSION_ATTRIBUTES, Bytes());
    // A total of 4 GiB or more: TotalSize holds all ones, the item the whole figure.
    if (archive.totalSize > 0xFFFFFFFFull) {
        Bytes total;
        AppendU32(total, (uint32_t)archive.totalSize);
        AppendU32(total, (uint32_t)(archive.totalSize >> 32));
        AddExtensionItem(block, EXTENSION_TOTAL_SIZE, total);
    }
    // Filled in once the set is cut (WriteSplitSet).
    if (o.split) AddExtensionItem(block, EXTENSION_SPLIT_SET, Bytes(SPLIT_SET_ITEM_SIZE));
    // Filled in once the archive is laid (in Run): it must stay the last item.
    if (o.checkPayload) AddExtensionItem(block, EXTENSION_PAYLOAD_CRC, Bytes(PAYLOAD_CRC_SIZE));
    return block;
}

uint32_t FlagsOf(const Options &o) {
    uint32_t flags = o.flagsExtra;
    if (o.overwrite) flags |= SFX_OVERWRITE;
    if (o.hasTitle) flags |= SFX_TITLE;
    if (o.password) flags |= SFX_PASSWORD;
    if (o.autoMode || o.silent || o.progressOnly) flags |= SFX_AUTO;
    if (o.silent || o.progressOnly) flags |= SFX_SILENT;
    if (!o.crcFullImage) flags |= SFX_CRC_AFTER_HEADERS;
    if (o.titleCaption) flags |= SFX_TITLE_CAPTION;
    if (o.buttons == "yesno") flags |= SFX_PROMPT_YESNO;
    if (o.buttons == "okcancel") flags |= SFX_PROMPT_YESNO | SFX_PROMPT_OKCANCEL;
    if (o.span) flags |= SFX_SPANNED;
    if (o.lastDiskExe) flags |= SFX_LAST_DISK_EXE;
    if (!o.run.empty()) flags |= SFX_RUN_AFTER;
    if (o.runInTemp) flags |= SFX_RUN_IN_TEMP;
    return flags;
}

#ifdef _WIN32
const char *const SEPARATORS = "/\\";
#else
const char *const SEPARATORS = "/";
#endif

std::string BaseName(const std::string &path) {
    size_t slash = path.find_last_of(SEPARATORS);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    return name;
}


// The one place where the output may not be: the input or the stub under any name.
void RefuseToOverwrite(const std::string &path, const Options &o, const FileId &input,
                       const FileId &stub) {
    FileId target = Identify(path);
    if (SameFile(target, input))
        Refuse(path + " is the same file as the archive " + o.input + "; the builder never "
               "writes over its input");
    if (SameFile(target, stub))
        Refuse(path + " is the same file as the stub " + o.stub + "; the builder never writes "
               "over its input");
    if (target.directory) Refuse(path + " is a folder");
    if (target.exists && !o.force) Refuse(path + " exists; --force replaces it");
}

struct DiskFile {
    std::string path;
    Bytes bytes;
    bool executable;
};

void WriteSpannedSet(const Options &o, const StubImage &stub, const ZipArchive &archive,
                     const Bytes &settings, RecordValues values, const FileId &inputId,
                     const FileId &stubId) {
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

    std::vector<DiskFile> files;
    for (size_t i = 0; i < parts.size(); i++) {
        std::string disk = o.spanDir + "/disk" + std::to_string(i + 1);
        char label[32];
        snprintf(label, sizeof label, "PKBACK# %03u", (unsigned)(i + 1));
        files.push_back({disk + "/.windows-label", Bytes(label, label + strlen(label)), false});
        if (i == 0) {
            files.push_back({disk + "/" + name + ".exe", std::move(program), true});
            if (!o.lastDiskExe) files.push_back({disk + "/" + name + ".zip", std::move(parts[0]), false});
        } else {
            files.push_back({disk + "/" + name + (o.lastDiskExe ? ".exe" : ".zip"), std::move(parts[i]), false});
        }
    }
    // Every name is checked before the first file is written.
    for (const DiskFile &f : files) RefuseToOverwrite(f.path, o, inputId, stubId);
    MakeFolder(o.spanDir);
    for (size_t i = 0; i < parts.size(); i++) MakeFolder(o.spanDir + "/disk" + std::to_string(i + 1));
    for (const DiskFile &f : files) WriteWhole(f.path, f.bytes, f.executable, o.force);
    printf("kestro-seal: wrote %zu disks under %s\n", parts.size(), o.spanDir.c_str());
}

// Refusals from reading a file name that file.
template <typename Result, typename Read>
Result Naming(const std::string &prefix, Read read) {
    try {
        return read();
    } catch (const Failure &f) {
        if (f.message.find(prefix) != std::string::npos) throw;
        Refuse(prefix + ": " + f.message);
    }
}

// The sealed file, written in one pass: the head first (written again at the end, once the
// archive's size and the record's values are known), the archive laid (and a folder zipped)
// straight into the file, the padding; then the payload CRC read back from the file, the
// head and the PE checksum patched in place. Memory stays the same whatever the archive's
// size: what is held is the head, a piece of data and each entry's header values.
// The payload check's item, the last of the settings bytes: the CRC-32 of the archive bytes and
// the low 32 bits of their length (a split set's may pass 4 GiB).
void FillPayloadCheck(Bytes &settings, uint32_t crc, uint64_t length) {
    PutU32(settings, settings.size() - PAYLOAD_CRC_SIZE, crc);
    PutU32(settings, settings.size() - PAYLOAD_CRC_SIZE + 4, (uint32_t)length);
}

// What follows the program's stretch of the archive, once the archive is laid: the padding,
// the head with the final values, and the checks over the whole file.
void FinishProgram(Sink &program, const StubImage &stub, const SealedLayout &layout,
                   const Bytes &settings, uint64_t stretch, RecordValues &values,
                   const ZipArchive &archive) {
    // LZMA entries are read only by stubs that know files of the extended kind (a folder's
    // entries get their methods as the archive is laid).
    for (const ZipEntry &e : archive.entries) values.extended |= e.method == METHOD_LZMA;
    program.WriteZeros(SealedPadding(stub, layout, settings.size(), stretch));
    Bytes head = SealedHead(stub, layout, settings, stretch, values);
    program.Patch(0, head.data(), head.size());
    FinishSealed(program, stub, values);
}

void WriteSealed(const Options &o, const StubImage &stub, ZipArchive &archive, Bytes settings,
                 RecordValues values, const FileId &inputId, const FileId &stubId) {
    SealedLayout layout = PlanSealed(stub, settings.size());
    OutputFile out(o.output, true, o.force);
    out.limit = 0x7FFFFFFF;
    out.overLimit = "the sealed file would exceed 2 GiB, which the self-extractor cannot address; "
                    "--split SIZE puts the archive's rest into parts beside the program";
    out.Write(SealedHead(stub, layout, settings, 0, values));
    LaidStream laid = Naming<LaidStream>(o.input, [&] { return LayArchiveTo(out, archive, layout.archiveOffset); });
    values.endRecordOffset = o.noEndCheck ? 0 : layout.archiveOffset + laid.endRecord;
    if (o.checkPayload) FillPayloadCheck(settings, CrcOfWritten(out, layout.archiveOffset, laid.size), laid.size);
    FinishProgram(out, stub, layout, settings, laid.size, values, archive);
    // Checked again at the last moment: the output may have appeared meanwhile.
    RefuseToOverwrite(o.output, o, inputId, stubId);
    out.Commit();
}

// The name of a split set's later part: the program's path with ".002", ".003"... in place of
// its extension, as the self-extractor looks for them beside itself.
std::string SplitPartPath(const std::string &program, size_t number) {
    size_t slash = program.find_last_of(SEPARATORS);
    size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = program.rfind('.');
    std::string base = dot != std::string::npos && dot >= leaf ? program.substr(0, dot) : program;
    char extension[8];
    snprintf(extension, sizeof extension, ".%03u", (unsigned)number);
    return base + extension;
}

// A split set: the program holds the stub and the archive's first stretch, as far as SIZE
// (and 2 GiB, what the program can address) allow; each later part holds a header and the
// next stretch, SIZE bytes in all. The set id is the CRC-32 of the whole archive, so that a
// part of another build of other files is told apart, while the same files give the same set.
// Written as the sealed file is: the archive laid (a folder zipped) straight into the files,
// the set id read back from them, then the program's head and the parts' headers patched in.
void WriteSplitSet(const Options &o, const StubImage &stub, ZipArchive &archive, Bytes settings,
                   RecordValues values, const FileId &inputId, const FileId &stubId) {
    SealedLayout layout = PlanSealed(stub, settings.size());
    // The program's last section is padded to the file alignment: the stretch ends where the
    // padded program still keeps within SIZE.
    uint64_t programEnd = std::min<uint64_t>(o.split, 0x7FFFFFFFull) / stub.fileAlignment * stub.fileAlignment;
    if (programEnd <= layout.archiveOffset)
        Refuse("--split " + std::to_string(o.split) + " leaves no room for the archive in the "
               "program, whose stub and settings take " + std::to_string(layout.archiveOffset) +
               " bytes");
    if (o.split <= sizeof(SplitPartHeader)) Refuse("--split " + std::to_string(o.split) + " is too small");
    uint64_t partData = o.split - sizeof(SplitPartHeader);
    struct Check {
        const Options &o;
        const FileId &inputId, &stubId;
    } check = {o, inputId, stubId};
    SplitOutput out(o.output, programEnd, sizeof(SplitPartHeader), partData, o.force, SplitPartPath,
                    [](const std::string &path, const void *context) {
                        const Check &c = *(const Check *)context;
                        RefuseToOverwrite(path, c.o, c.inputId, c.stubId);
                    },
                    &check, SPLIT_PARTS_MAX,
                    "--split " + std::to_string(o.split) + " would make more than " +
                        std::to_string(SPLIT_PARTS_MAX) + " files; choose a larger size");
    out.Write(SealedHead(stub, layout, settings, 0, values));
    LaidStream laid = Naming<LaidStream>(o.input, [&] {
        return LayArchiveTo(out, archive, layout.archiveOffset, true);
    });
    uint64_t first = std::min<uint64_t>(laid.size, programEnd - layout.archiveOffset);
    uint16_t count = (uint16_t)out.Files();
    uint32_t setId = CrcOfWritten(out, layout.archiveOffset, laid.size);

    size_t item = settings.size() - (o.checkPayload ? EXTENSION_ITEM_HEADER + PAYLOAD_CRC_SIZE : 0) -
                  SPLIT_SET_ITEM_SIZE;
    PutU32(settings, item, setId);
    PutU16(settings, item + 4, count);
    PutU32(settings, item + 6, (uint32_t)first);
    // The payload check covers every part's stretch: its CRC is the set id.
    if (o.checkPayload) FillPayloadCheck(settings, setId, laid.size);
    values.endRecordOffset = 0;  // the end record lies in the last part: never probed
    // The padding follows the program's stretch (none when the archive goes on in a part).
    FinishProgram(out.File(0), stub, layout, settings, first, values, archive);
    for (uint16_t number = 2; number <= count; number++) {
        Bytes part;
        AppendU32(part, SPLIT_PART_MAGIC);
        AppendU32(part, setId);
        AppendU16(part, number);
        AppendU16(part, count);
        AppendU32(part, (uint32_t)out.StretchOf(number - 1));
        out.File(number - 1).Patch(0, part.data(), part.size());
    }
    // Checked again at the last moment: a name may have appeared meanwhile.
    for (size_t i = 0; i < out.Files(); i++) RefuseToOverwrite(out.Path(i), o, inputId, stubId);
    out.Commit();
    if (!o.quiet)
        printf("kestro-seal: wrote %s and %zu part%s beside it\n", o.output.c_str(),
               (size_t)count - 1, count == 2 ? "" : "s");
}

// UTF-8 text as UTF-16, for the version resource.
std::u16string Utf16(const std::string &text, const char *what) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        uint32_t code = 0;
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0 || i + more >= text.size()) Misuse(std::string(what) + " is not UTF-8 text");
        code = more == 0 ? c : more == 1 ? (c & 0x1F) : more == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k <= more; k++) {
            unsigned char d = (unsigned char)text[i + k];
            if ((d & 0xC0) != 0x80) Misuse(std::string(what) + " is not UTF-8 text");
            code = code << 6 | (d & 0x3F);
        }
        if (code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) Misuse(std::string(what) + " is not UTF-8 text");
        if (code >= 0x10000) {
            out.push_back((char16_t)(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back((char16_t)(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back((char16_t)code);
        }
        i += (size_t)more + 1;
    }
    return out;
}

std::string LeafName(const std::string &path) {
    std::string p = path;
    while (p.size() > 1 && strchr(SEPARATORS, p.back())) p.pop_back();
    size_t slash = p.find_last_of(SEPARATORS);
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The icon and version information the packager asked for, in a new resource tree.
StubImage WithPackagerResources(const Options &o, const StubImage &stub) {
    std::vector<Resource> resources = Naming<std::vector<Resource>>("the stub " + o.stub, [&] { return ReadResources(stub); });
    if (!o.icon.empty()) {
        Bytes ico = ReadWhole(o.icon, "icon");
        uint16_t language = LanguageOf(resources, RESOURCE_GROUP_ICON);
        // The group keeps the stub's number, so that whatever the stub loads by number finds it.
        uint16_t group = FirstIdOf(resources, RESOURCE_GROUP_ICON, 1);
        std::vector<Resource> icons = IconResources(ico, o.icon, group, language);
        std::vector<Resource> images(icons.begin(), icons.end() - 1);
        ReplaceType(resources, RESOURCE_ICON, images);
        ReplaceType(resources, RESOURCE_GROUP_ICON, {icons.back()});
    }
    if (o.versionInfo) {
        std::string product = o.productName.empty() ? BaseName(LeafName(o.input)) : o.productName;
        std::string description = o.description.empty() ? product + " self-extracting archive" : o.description;
        std::string output = o.output.empty() ? BaseName(LeafName(o.input)) + ".exe" : LeafName(o.output);
        VersionInfo info;
        info.version = NumericVersion(o.productVersion);
        info.strings = {{u"CompanyName", Utf16(o.company, "--company")},
                        {u"FileDescription", Utf16(description, "--description")},
                        {u"FileVersion", Utf16(o.productVersion, "--product-version")},
                        {u"InternalName", Utf16(BaseName(output), "the output name")},
                        {u"LegalCopyright", Utf16(o.copyright, "--copyright")},
                        {u"OriginalFilename", Utf16(output, "the output name")},
                        {u"ProductName", Utf16(product, "--product-name")},
                        {u"ProductVersion", Utf16(o.productVersion, "--product-version")}};
        Resource version;
        version.type.id = RESOURCE_VERSION;
        version.name.id = 1;
        version.language = LanguageOf(resources, RESOURCE_VERSION);
        version.data = VersionResource(info);
        ReplaceType(resources, RESOURCE_VERSION, {version});
    }
    return Naming<StubImage>("the stub " + o.stub, [&] { return WithResources(stub, resources); });
}

int Run(int argc, char **argv) {
    Options o = ParseOptions(CommandLine(argc, argv));
    StartProgress(o.quiet);
    CatchInterrupts();
    RefuseContradictions(o);
    FaceTexts texts = FaceTextsOf(o);
    Bytes settings = SettingsBlock(o, texts);

    // Everything that can be known from names and sizes is settled before any reading.
    FileId inputId = Identify(o.input), stubId = Identify(o.stub);
    if (!inputId.exists) Refuse("cannot read the archive " + o.input + ": " + strerror(ENOENT));
    if (!inputId.regular && !inputId.directory)
        Refuse("cannot read the archive " + o.input + ": not a regular file or a folder");
    if (!stubId.exists) Refuse("cannot read the stub " + o.stub + ": " + strerror(ENOENT));
    if (o.lzma && !inputId.directory)
        Misuse("--method lzma zips a folder; an archive keeps the methods it has");
    if (!o.span && !o.split) {
        RefuseToOverwrite(o.output, o, inputId, stubId);
        uint64_t room = 0x7FFFFFFFull - ((stubId.size + 511) / 512 * 512) - settings.size();
        if (inputId.regular && inputId.size > room)
            Refuse("the archive " + o.input + " has " + std::to_string(inputId.size) +
                   " bytes; with the stub and settings a sealed file holds at most " +
                   std::to_string(room) + " (2 GiB, what the self-extractor can address); "
                   "--split SIZE puts the archive's rest into parts beside the program");
    }

    StubImage stub = Naming<StubImage>("the stub " + o.stub, [&] { return ReadStub(ReadWhole(o.stub, "stub")); });
    for (const std::string &w : stub.warnings) Warn("the stub " + o.stub + ": " + w);
    SetExecutionLevel(stub, o.executionLevel, o.stub);
    if (!o.icon.empty() || o.versionInfo) stub = WithPackagerResources(o, stub);
    // An archive is read where its records are; a folder is listed here and zipped while the
    // sealed file is written. A spanned set is laid in memory, its folder zipped first.
    ZipArchive archive = Naming<ZipArchive>(o.input, [&] {
        std::vector<std::string> skipped;
        ZipArchive a = !inputId.directory ? ReadArchive(OpenSource(o.input, "archive"))
                       : o.span           ? ReadArchive(ZipFolder(o.input, skipped, o.lzma))
                                          : FolderArchive(o.input, skipped, o.lzma);
        for (const std::string &w : skipped) Warn(w);
        return a;
    });
    NormaliseNames(archive);
    if (o.attributes) GiveAttributes(archive);
    EndProgress();
    for (const std::string &w : archive.warnings) Warn(o.input + ": " + w);
    if (!o.run.empty()) CheckRunPath(o.run, archive);
    for (const std::string &argument : o.runArgs) RefuseNonAsciiRun(argument, "--run-arg");
    WarnAboutRunTarget(o);
    bool encrypted = false;
    for (const ZipEntry &e : archive.entries) encrypted |= (e.localFlags & 1) != 0;
    RefuseUnattendedPassword(o, encrypted);
    if (encrypted && !o.password)
        Warn("the archive has encrypted entries; without --password-prompt the first unzip "
             "stops at them with \"No password specified\"");

    // The ExtensionBlock follows the five strings; the record points at it.
    Bytes extension = ExtensionOf(o, texts, archive);
    uint32_t extensionStart = extension.empty() ? 0 : (uint32_t)settings.size();
    settings.insert(settings.end(), extension.begin(), extension.end());

    RecordValues values;
    values.totalSize = (uint32_t)std::min<uint64_t>(archive.totalSize, 0xFFFFFFFFull);
    values.flags = FlagsOf(o);
    // Files that ask for nothing beyond the record's first form stay exactly of that form;
    // --flags-extra bits alone never make a file of the extended kind.
    Options own = o;
    own.flagsExtra = 0;
    values.extended = (FlagsOf(own) & SFX_EXTENDED_BITS) != 0 || extensionStart != 0;
    // LZMA entries are read only by stubs that know files of the extended kind (a folder's
    // entries get their methods as the sealed file is written).
    for (const ZipEntry &e : archive.entries) values.extended |= e.method == METHOD_LZMA;
    values.extensionStart = extensionStart;
    values.buildComplete = o.incomplete ? 0 : 0xFFFF;
    values.imageCrc = !o.noCrc;
    if (o.span) {
        if (o.checkPayload) Misuse("--check-payload works on single sealed files, not with --span");
        WriteSpannedSet(o, stub, archive, settings, values, inputId, stubId);
        EndProgress();
        return 0;
    }
    if (o.split) WriteSplitSet(o, stub, archive, settings, values, inputId, stubId);
    else WriteSealed(o, stub, archive, settings, values, inputId, stubId);
    EndProgress();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return Run(argc, argv);
    } catch (const Usage &u) {
        EndProgress();
        fprintf(stderr, "kestro-seal: usage error: %s\n", u.message.c_str());
        return 2;
    } catch (const Failure &f) {
        EndProgress();
        fprintf(stderr, "kestro-seal: error: %s\n", f.message.c_str());
        return 1;
    }
}
