/*
 * Sets up, runs and tears down a prepared copy of the program for the UI tests. PrepareProgram
 * resets the host, maps drive C onto a fresh temporary folder and repeats the start-up
 * allocations. ReleaseProgram closes the files, frees the same blocks and checks that the
 * live-allocation count has returned to the baseline taken before them. In between, tests build
 * zip archives through python3's zipfile and point the stub record at one. They run the main
 * dialog under StartupFrame with optional probes and read the outcome from the host transcript
 * through TranscriptLines, Field and BoxType.
 */
#include "tests/ui/ui_world.h"
#include "base/face.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/abort.h"
#include "base/state.h"
#include "codec/crc32.h"
#include "codec/inflate.h"
#include "extract/plumbing.h"
#include "extract/run.h"
#include "extract/walker.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"
#include "image/verify.h"
#include "ui/maindlg.h"
#include "ui/meter.h"
#include "ui/password.h"

// Empty means no program is prepared; PrepareProgram and ReleaseProgram both use it as that flag.
static std::string Scratch;
static int BaselineAllocations;  // live blocks before the program state was made

// Nothing in these tests may end the process: that would hide every result after it.
extern "C" void __wrap_ExitProcess(UINT code)
{
    fprintf(stderr, "ExitProcess(%u) called: a fatal error found no frame to unwind to\n", code);
    abort();
}

const std::string &ScratchRoot() { return Scratch; }

// Returns an empty string when the host cannot map the path or the result exceeds 1024 bytes; stat
// on it then fails, so both NativeIs checks answer false.
std::string Native(const std::string &windowsPath)
{
    char out[1024];
    if (!HostNativePath(windowsPath.c_str(), out, sizeof out)) return std::string();
    return out;
}

bool NativeIsFolder(const std::string &windowsPath)
{
    struct stat info;
    return stat(Native(windowsPath).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool NativeIsFile(const std::string &windowsPath)
{
    struct stat info;
    return stat(Native(windowsPath).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void WriteNativeFile(const std::string &windowsPath, const std::string &content)
{
    std::string path = Native(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Binary mode writes the content byte for byte, without newline translation.
    std::ofstream(path, std::ios::binary) << content;
}

// Returns the locked pointer, zero-filled so it starts as an empty string; FreeTextBlock recovers
// the handle through GlobalHandle.
static LPSTR NewTextBlock(size_t size) { return (LPSTR)GlobalLock(GlobalAlloc(GMEM_ZEROINIT, size)); }

static void *ShellEntry(const char *name)
{
    // Null when Shell32 did not load, which leaves every browse entry point null.
    return Shell32Module ? (void *)GetProcAddress(Shell32Module, name) : NULL;
}

void PrepareProgram()
{
    // Lets a test prepare twice without leaking the first setup.
    if (!Scratch.empty()) ReleaseProgram();
    // The reset closes every file of the host: forget them all.
    HostReset();
    HostSetTranscriptEcho(false);
    ResetProcessState();
    // Nulled before the baseline is taken so that ReleaseProgram's null checks never free pointers
    // left over from an earlier run.
    SlideWindow = InputBuffer = OutputBuffer = NULL;
    CatalogueBlock = NULL;
    ArchiveFile = 0;
    OutputFile = 0;
    // Taken before the start-up allocations below, so each of them must be freed again by
    // ReleaseProgram for the final check to pass.
    BaselineAllocations = HostLiveAllocations();

    // mkdtemp fills in the X characters in place. If it fails, ASSERT_NE returns at once and
    // leaves Scratch empty.
    char pattern[] = "/tmp/kestro-ui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Scratch = pattern;
    HostMapDrive('C', Scratch.c_str(), DRIVE_FIXED);
    std::filesystem::create_directories(Scratch + "/kits");
    std::filesystem::create_directories(Scratch + "/WINDOWS");
    HostSetWindowsDirectory("C:\\WINDOWS");
    HostSetModulePath("C:\\kits\\sample.exe");

    // What start-up prepares before the dialog, in its order.
    ModuleHandle = GetModuleHandleA(NULL);
    BuildSignatures();
    BuildCrcTable();
    SlideWindow = (BYTE *)LocalAlloc(LMEM_ZEROINIT, SLIDE_WINDOW_ALLOC);
    InputBuffer = (BYTE *)LocalAlloc(LMEM_ZEROINIT, CHUNK_ALLOC);
    OutputBuffer = (BYTE *)LocalAlloc(LMEM_ZEROINIT, CHUNK_ALLOC);
    DecodeCatalogue();
    Title = NewTextBlock(TITLE_SIZE);
    // An alias of Title, not a block of its own; only Title is freed.
    ShownTitle = Title;
    InfoText = NewTextBlock(INFO_TEXT_SIZE);
    FormatBuffer = NewTextBlock(FORMAT_BUFFER_SIZE);

    Shell32Module = LoadLibraryA("Shell32.dll");
    ShBrowseForFolder = (SHBrowseForFolderProc)ShellEntry("SHBrowseForFolder");
    ShGetMalloc = (SHGetMallocProc)ShellEntry("SHGetMalloc");
    ShGetPathFromIDList = (SHGetPathFromIDListProc)ShellEntry("SHGetPathFromIDList");
    // Set regardless of whether the three entry points were found.
    BrowseAvailable = TRUE;

    lstrcpyA(ExePath, "C:\\kits\\sample.exe");
    memset(&TheStubRecord, 0, sizeof TheStubRecord);
    TheStubRecord.BuildComplete = 1;
    EntryEncrypted = 0;
    MeterTimer = 0;
    MeterVisible = 0;
    RunInProgress = 0;
    CurrentName[0] = 0;
    // The meter class must be registered before the main dialog can create its IDC_METER control.
    RegisterMeterClass(ModuleHandle);
    // No frame until a test establishes one (ResetProcessState left none): an unexpected
    // unwind then fails loudly.
}

static void FreeLocal(BYTE *&block)
{
    if (block) LocalFree(block);
    block = NULL;
}

// Unlocks before freeing, and nulls the pointer even when it was already null, so a second release
// does nothing.
static void FreeTextBlock(LPSTR &block)
{
    if (block) {
        HGLOBAL handle = GlobalHandle(block);
        GlobalUnlock(handle);
        GlobalFree(handle);
    }
    block = NULL;
}

void ReleaseProgram()
{
    if (ArchiveFile) _lclose(ArchiveFile);
    ArchiveFile = 0;
    if (OutputFile) _lclose(OutputFile);
    OutputFile = 0;
    // Goes first among the frees, so the password block is cleared and freed before the allocation
    // count is checked.
    ReleasePassword();
    FreeLocal(SlideWindow);
    FreeLocal(InputBuffer);
    FreeLocal(OutputBuffer);
    FreeTextBlock(CatalogueBlock);
    FreeTextBlock(Title);
    FreeTextBlock(InfoText);
    FreeTextBlock(FormatBuffer);
    if (Shell32Module) FreeLibrary(Shell32Module);
    Shell32Module = NULL;
    // Whatever the dialogs allocated (template copies, decode buffers, item lists of the
    // folder browser) has been given back.
    EXPECT_EQ(HostLiveAllocations(), BaselineAllocations) << "blocks left behind";
    if (!Scratch.empty()) std::filesystem::remove_all(Scratch);
    Scratch.clear();
}

// Two lowercase digits per byte; for example "A:" becomes "413a". The script splits its input on
// whitespace and on ':', so names and data that contain those characters would otherwise break the
// split.
static std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Returns the archive's size in bytes, or -1 when python3 cannot be started or the script fails.
// Names ending in '/' are always stored, whatever the deflate choice.
long MakeZip(const std::string &windowsPath, const std::vector<std::pair<std::string, std::string>> &entries,
             bool deflate)
{
    std::string path = Native(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ostringstream script;
    script << "import sys, zipfile\n"
           << "z = zipfile.ZipFile(sys.argv[1], 'w', " << (deflate ? "zipfile.ZIP_DEFLATED" : "zipfile.ZIP_STORED")
           << ")\n"
           << "for line in sys.stdin.read().split():\n"
           << "    name, data = line.split(':')\n"
           << "    name = bytes.fromhex(name).decode()\n"
           << "    info = zipfile.ZipInfo(name, (2024, 5, 17, 12, 30, 0))\n"
           << "    info.compress_type = z.compression if not name.endswith('/') else zipfile.ZIP_STORED\n"
           << "    z.writestr(info, bytes.fromhex(data))\n"
           << "z.close()\n";
    std::string scriptPath = Scratch + "/make_zip.py";
    std::ofstream(scriptPath) << script.str();
    std::string command = "python3 " + scriptPath + " '" + path + "'";
    FILE *pipe = popen(command.c_str(), "w");
    if (!pipe) return -1;
    // One "name:data" line per entry, in the given order, which becomes the order inside the
    // archive.
    for (auto &entry : entries) fprintf(pipe, "%s:%s\n", Hex(entry.first).c_str(), Hex(entry.second).c_str());
    if (pclose(pipe) != 0) return -1;
    return (long)std::filesystem::file_size(path);
}

// The archive starts at offset 0, so the whole file is the archive; totalSize and endRecordOffset
// come from the caller, for example MakeZip's returned size.
void UseArchive(const std::string &windowsPath, DWORD totalSize, DWORD endRecordOffset)
{
    ArchiveFile = _lopen(windowsPath.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    // On failure the assertion returns before the stub record is touched.
    ASSERT_NE(ArchiveFile, HFILE_ERROR);
    TheStubRecord.ArchiveOffset = 0;
    TheStubRecord.TotalSize = totalSize;
    TheStubRecord.EndRecordOffset = endRecordOffset;
}

// Points at the caller's probe only while RunMainDialog runs; null otherwise.
static const Probe *CurrentProbe;
static std::function<void(HWND, const std::string &)> IdleProbe;

static void IdleProbeTrampoline(HWND dialog, const char *tag)
{
    // The trampoline stays installed after OnIdleProbe(nullptr), but then does nothing.
    if (IdleProbe) IdleProbe(dialog, tag);
}

void OnIdleProbe(const std::function<void(HWND dialog, const std::string &tag)> &probe)
{
    IdleProbe = probe;
    HostSetActionProbe(IdleProbeTrampoline);
}

static INT_PTR CALLBACK ProbedMainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    INT_PTR result = MainDialogProc(dialog, message, wParam, lParam);
    // The probe runs after MainDialogProc, so it sees each message's state as already handled,
    // together with its result.
    if (CurrentProbe && *CurrentProbe) (*CurrentProbe)(dialog, message, wParam, lParam, result);
    return result;
}

INT_PTR RunMainDialog(const Probe &probe)
{
    // The template is copied out of the catalogue into a movable, zero-filled global block and
    // handed to DialogBoxIndirectParamA; the block is freed after the dialog ends.
    HGLOBAL block = GlobalAlloc(GHND, MAIN_TEMPLATE_COPY);
    void *copy = GlobalLock(block);
    memcpy(copy, CatalogueText(MAIN_TEMPLATE_ENTRY), MAIN_TEMPLATE_COPY);
    CurrentProbe = &probe;
    // Volatile so its value is dependable after an unwind through FRAME_SAVE. It stays -2 when a
    // fatal error unwinds before the dialog returns.
    volatile INT_PTR result = -2;
    CurrentFrame = &StartupFrame;
    if (!FRAME_SAVE(StartupFrame.context))
        result = DialogBoxIndirectParamA(ModuleHandle, (LPCDLGTEMPLATEA)copy, NULL, ProbedMainDialogProc, 0);
    CurrentProbe = NULL;
    CurrentFrame = NULL;  // the frame's activation ends here
    GlobalUnlock(block);
    GlobalFree(block);
    return result;
}

std::string ItemText(HWND dialog, int id)
{
    // Text longer than 1023 characters comes back cut short.
    char text[1024] = "";
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

std::string WindowText(HWND window)
{
    char text[1024] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

bool ItemVisible(HWND dialog, int id)
{
    // The control's own flag: during WM_INITDIALOG the dialog itself is not shown yet.
    HWND control = GetDlgItem(dialog, id);
    // Checks WS_VISIBLE on the control itself, not whether it is actually visible on screen.
    return control && (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE);
}

bool ItemEnabled(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    return control && IsWindowEnabled(control);
}

std::vector<std::string> TranscriptLines(const std::string &prefix)
{
    std::vector<std::string> lines;
    std::istringstream all(HostTranscript());
    std::string line;
    while (std::getline(all, line))
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    return lines;
}

std::string Field(const std::string &line, const std::string &name)
{
    std::string key = name + "=\"";
    // The key must begin the line or follow a space, so a field named "text" is not found inside
    // one named "mytext".
    size_t at = line.compare(0, key.size(), key) == 0 ? 0 : line.find(" " + key);
    if (at == std::string::npos) return "<missing " + name + ">";
    // Steps over the leading space that find matched. The second test covers a find match at
    // position 0, where at is zero.
    if (at || line[0] == ' ') at++;
    std::string value;
    for (size_t i = at + key.size(); i < line.size(); i++) {
        char c = line[i];
        if (c == '"') return value;
        // A backslash that ends the line is kept as a plain backslash.
        if (c != '\\' || i + 1 == line.size()) {
            value += c;
            continue;
        }
        char next = line[++i];
        if (next == 'n') value += '\n';
        else if (next == 'r') value += '\r';
        else if (next == 't') value += '\t';
        else if (next == 'x' && i + 2 < line.size()) {
            value += (char)strtol(line.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else value += next;
    }
    // Without a closing quote, the value runs to the end of the line.
    return value;
}

long BoxType(const std::string &line)
{
    size_t at = line.find(" type=");
    // Base 0 accepts decimal or 0x-prefixed hex; -1 means the line has no type field.
    return at == std::string::npos ? -1 : strtol(line.c_str() + at + 6, nullptr, 0);
}

std::vector<std::string> BoxTexts()
{
    std::vector<std::string> texts;
    for (auto &line : TranscriptLines("box ")) texts.push_back(Field(line, "text"));
    return texts;
}

std::string Catalogue(int index) { return CatalogueText(index); }
