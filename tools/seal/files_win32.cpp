// The builder's file system on Windows: wide-character calls throughout, names kept as UTF-8
// inside the builder, so that a folder zips to the same bytes as on Linux.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>

#include "files.h"

namespace seal {

namespace {

// Every refusal leaves as a Failure exception carrying the message.
[[noreturn]] void Refuse(const std::string &message) { throw Failure{message}; }

// Uses two passes: the first call measures the UTF-16 length, the second fills the string. Empty
// text returns at once, because a zero-length call would fail.
std::wstring Wide(const std::string &text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring out((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], n);
    return out;
}

// With a length of -1, the count includes the terminating zero. So n of 1 means an empty string,
// and the zero is cut off after conversion.
std::string Narrow(const wchar_t *text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize((size_t)n - 1);
    return out;
}

// FormatMessageW allocates the text, which is freed with LocalFree. Trailing newlines and periods
// are stripped so the text sits inside a sentence. A code with no message becomes "error N".
std::string ErrorText(DWORD error) {
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, (wchar_t *)&text, 0, nullptr);
    std::string out = text ? Narrow(text) : "error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
    return out;
}

// Both separators are accepted in Windows paths.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// "C:\a\b" gives "C:\a", "\b" gives "\", and a bare name gives ".".
std::string FolderOf(const std::string &path) {
    size_t at = path.find_last_of("/\\");
    if (at == std::string::npos) return ".";
    return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

std::string LeafOf(const std::string &path) {
    size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The two halves form FILETIME's 64-bit count of 100-nanosecond ticks. After the fixed offset is
// subtracted, dividing by 10,000,000 ticks a second gives whole seconds.
time_t UnixTime(const FILETIME &t) {
    uint64_t ticks = (uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime;
    return (time_t)((int64_t)(ticks - 116444736000000000ull) / 10000000);
}

// The temporary files being written (a split set has up to a thousand), removed when the
// console is interrupted.
const int PENDING_MAX = 1024;
// Names are kept wide, so the handler can pass them straight to DeleteFileW.
wchar_t *pendingTemporaries[PENDING_MAX];

// Called by the console on its own thread. Returning FALSE passes the event on to the next
// handler, which by default ends the process.
BOOL WINAPI RemovePendingOnInterrupt(DWORD) {
    for (int i = 0; i < PENDING_MAX; i++)
        if (pendingTemporaries[i]) DeleteFileW(pendingTemporaries[i]);
    return FALSE;  // and end as usual
}

// Stores a _wcsdup copy in the first free slot. It returns -1 when all 1024 slots are taken, and
// such a temporary is not removed on an interrupt.
int HoldPending(const std::wstring &temporary) {
    for (int i = 0; i < PENDING_MAX; i++) {
        if (!pendingTemporaries[i]) {
            pendingTemporaries[i] = _wcsdup(temporary.c_str());
            return i;
        }
    }
    return -1;
}

// Accepts -1. The slot is cleared before the copy is freed.
void ReleasePending(int slot) {
    if (slot < 0) return;
    wchar_t *name = pendingTemporaries[slot];
    pendingTemporaries[slot] = nullptr;
    free(name);
}

}  // namespace

// Zero access rights are enough to read file information, and FILE_FLAG_BACKUP_SEMANTICS lets
// folders be opened too. The volume serial number and 64-bit file index play the roles of device
// and inode.
FileId Identify(const std::string &path) {
    FileId id;
    HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        id.exists = true;
        id.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Regular means not a folder and a disk file, not a pipe or character device.
        id.regular = !id.directory && GetFileType(h) == FILE_TYPE_DISK;
        id.device = info.dwVolumeSerialNumber;
        id.inode = (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow;
        id.size = (uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow;
    }
    CloseHandle(h);
    return id;
}

// Two files that do not exist are never the same.
bool SameFile(const FileId &a, const FileId &b) {
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

namespace {

// Reads at a position through an OVERLAPPED offset (the handle itself is synchronous).
bool ReadAtOffset(HANDLE h, uint64_t at, uint8_t *to, DWORD size, DWORD &got) {
    // On a synchronous handle, ReadFile with an OVERLAPPED offset reads at that offset and waits.
    // A read at or past the end fails with ERROR_HANDLE_EOF and got 0, which counts as success.
    OVERLAPPED where;
    memset(&where, 0, sizeof where);
    where.Offset = (DWORD)at;
    where.OffsetHigh = (DWORD)(at >> 32);
    got = 0;
    if (ReadFile(h, to, size, &got, &where)) return true;
    return GetLastError() == ERROR_HANDLE_EOF;
}

struct FileSource : Source {
    HANDLE h;
    uint64_t size;
    std::string name;  // "the archive PATH"
    FileSource(HANDLE h, uint64_t size, const std::string &name) : h(h), size(size), name(name) {}
    ~FileSource() override { CloseHandle(h); }
    uint64_t Size() const override { return size; }
    // Reads at most 4 MiB (1 << 22) per call, since ReadFile takes a DWORD count. Zero bytes means
    // end of file and returns a short count.
    size_t ReadSome(uint64_t at, uint8_t *to, size_t wanted) const override {
        size_t done = 0;
        while (done < wanted) {
            DWORD piece = (DWORD)(wanted - done < (1u << 22) ? wanted - done : (1u << 22)), n = 0;
            if (!ReadAtOffset(h, at + done, to + done, piece, n))
                Refuse("cannot read " + name + ": " + ErrorText(GetLastError()));
            if (n == 0) break;
            done += n;
        }
        return done;
    }
};

}  // namespace

// Sharing only FILE_SHARE_READ means no other open for writing succeeds while this handle is held.
// A file that is not on disk is refused and its handle closed.
std::shared_ptr<Source> OpenSource(const std::string &path, const char *what) {
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        Refuse(std::string("cannot read the ") + what + " " + path + ": " + ErrorText(GetLastError()));
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size) || GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        Refuse(std::string("cannot read the ") + what + " " + path + ": not a regular file");
    }
    return std::make_shared<FileSource>(h, (uint64_t)size.QuadPart, std::string("the ") + what + " " + path);
}

// h becomes INVALID_HANDLE_VALUE once closed. pending is the interrupt-table slot, or -1.
struct Temporary {
    HANDLE h = INVALID_HANDLE_VALUE;
    int pending = -1;
    std::string path;
    std::wstring temporary;
};

namespace {

// Copies the path first, because DropTemporary deletes t.
[[noreturn]] void FailTemporary(Temporary *t, DWORD error) {
    std::string path = t->path;
    DropTemporary(t);
    Refuse("cannot write " + path + ": " + ErrorText(error));
}

}  // namespace

// Builds names from the process ID and an attempt number from 0 to 99, e.g. ".4120.2" on the third
// try for process 4120. CREATE_NEW fails with ERROR_FILE_EXISTS on a taken name; any other error
// refuses at once.
Temporary *CreateTemporary(const std::string &path, bool executable) {
    (void)executable;  // Windows runs a program by its name
    std::wstring temporary;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; attempt++) {
        temporary = Wide(FolderOf(path) + "\\." + LeafOf(path) + ".kestro-seal." +
                         std::to_string(GetCurrentProcessId()) + "." + std::to_string(attempt));
        h = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            Refuse("cannot write " + path + ": " + ErrorText(GetLastError()));
    }
    if (h == INVALID_HANDLE_VALUE) Refuse("cannot write " + path + ": no free temporary name beside it");
    Temporary *t = new Temporary;
    t->h = h;
    t->path = path;
    t->temporary = temporary;
    // Registered only after creation succeeded, so only a file that exists is listed.
    t->pending = HoldPending(temporary);
    return t;
}

// Writes in pieces of at most 4 MiB, each at its own offset. A write reporting zero bytes is a
// failure.
void WriteTemporary(Temporary *t, uint64_t at, const uint8_t *data, size_t size) {
    size_t done = 0;
    while (done < size) {
        DWORD piece = (DWORD)(size - done < (1u << 22) ? size - done : (1u << 22)), n = 0;
        OVERLAPPED where;
        memset(&where, 0, sizeof where);
        where.Offset = (DWORD)(at + done);
        where.OffsetHigh = (DWORD)((at + done) >> 32);
        if (!WriteFile(t->h, data + done, piece, &n, &where) || n == 0) FailTemporary(t, GetLastError());
        done += n;
    }
}

// Reaching the end of the file here is a failure: only bytes already written are read back.
void ReadTemporary(Temporary *t, uint64_t at, uint8_t *to, size_t size) {
    size_t done = 0;
    while (done < size) {
        DWORD piece = (DWORD)(size - done < (1u << 22) ? size - done : (1u << 22)), n = 0;
        if (!ReadAtOffset(t->h, at + done, to + done, piece, n)) FailTemporary(t, GetLastError());
        if (n == 0) FailTemporary(t, ERROR_HANDLE_EOF);
        done += n;
    }
}

// Also works after FinishTemporary has closed the handle.
void DropTemporary(Temporary *t) {
    if (t->h != INVALID_HANDLE_VALUE) CloseHandle(t->h);
    DeleteFileW(t->temporary.c_str());
    ReleasePending(t->pending);
    delete t;
}

// Without `replace` the move refuses an existing name however late it appeared.
void FinishTemporary(Temporary *t, uint64_t size, bool replace) {
    // SetEndOfFile cuts at the file pointer, so the pointer is first moved to `size`; bytes
    // written beyond it are dropped.
    LARGE_INTEGER end;
    end.QuadPart = (LONGLONG)size;
    if (!SetFilePointerEx(t->h, end, nullptr, FILE_BEGIN) || !SetEndOfFile(t->h)) FailTemporary(t, GetLastError());
    // The content is flushed before the handle is closed and the name moved.
    if (!FlushFileBuffers(t->h)) FailTemporary(t, GetLastError());
    CloseHandle(t->h);
    t->h = INVALID_HANDLE_VALUE;
    // MOVEFILE_WRITE_THROUGH returns only once the move is on disk. Without
    // MOVEFILE_REPLACE_EXISTING, the move fails on an existing target.
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(t->temporary.c_str(), Wide(t->path).c_str(), flags)) {
        DWORD error = GetLastError();
        // An existing target can be reported with either code, so both are checked.
        if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
            std::string path = t->path;
            DropTemporary(t);
            Refuse(path + " exists; --force replaces it");
        }
        FailTemporary(t, error);
    }
    // Success: the slot is freed; the temporary name no longer exists after the move.
    ReleasePending(t->pending);
    delete t;
}

// ERROR_ALREADY_EXISTS is accepted whatever kind of entry holds the name.
void MakeFolder(const std::string &path) {
    if (!CreateDirectoryW(Wide(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        Refuse("cannot make the folder " + path + ": " + ErrorText(GetLastError()));
}

std::vector<FolderEntry> ListFolder(const std::string &path) {
    WIN32_FIND_DATAW found;
    // "C:\dir" gives "C:\dir\*"; a path ending in a separator, or an empty one, gets just "*".
    std::string pattern = path + (path.empty() || IsSeparator(path.back()) ? "*" : "\\*");
    HANDLE h = FindFirstFileW(Wide(pattern).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) Refuse("cannot read the folder " + path + ": " + ErrorText(GetLastError()));
    std::vector<FolderEntry> entries;
    // FindFirstFileW has already filled in the first entry, so the test comes after the body.
    do {
        std::string name = Narrow(found.cFileName);
        if (name == "." || name == "..") continue;
        FolderEntry e;
        e.name = name;
        e.directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Reparse points include symbolic links and junctions.
        e.link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        e.regular = !e.directory && !(found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
        e.size = (uint64_t)found.nFileSizeHigh << 32 | found.nFileSizeLow;
        e.modified = UnixTime(found.ftLastWriteTime);
        entries.push_back(e);
    } while (FindNextFileW(h, &found));
    // The loop ends whenever FindNextFileW fails. The error is read before FindClose, and only
    // ERROR_NO_MORE_FILES means the listing is complete.
    DWORD error = GetLastError();
    FindClose(h);
    if (error != ERROR_NO_MORE_FILES) Refuse("cannot read the folder " + path + ": " + ErrorText(error));
    return entries;
}

// 32768 wide characters covers the longest extended-length path. A result that fills the buffer
// means truncation, so the bare stub name is returned instead.
std::string DefaultStub() {
    wchar_t self[32768];
    DWORD n = GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
    if (n == 0 || n >= sizeof self / sizeof self[0]) return "kestro-sfx.exe";
    return FolderOf(Narrow(self)) + "\\kestro-sfx.exe";
}

// Adds the handler to the process's console handler list.
void CatchInterrupts() { SetConsoleCtrlHandler(RemovePendingOnInterrupt, TRUE); }

// GetConsoleMode succeeds only on a console handle, so a redirected stderr counts as not a
// terminal.
bool StderrIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// Dividing the counter's ticks by its frequency gives seconds.
double MonotonicSeconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

// The command line as the system holds it, in UTF-16, rather than the ANSI copy main gets.
std::vector<std::string> CommandLine(int argc, char **argv) {
    // CommandLineToArgvW splits the system's UTF-16 command line by the usual quoting rules, with
    // the program name first. If it fails, argv is used as given.
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) out.push_back(Narrow(wide[i]));
    LocalFree(wide);
    return out;
}

}  // namespace seal
