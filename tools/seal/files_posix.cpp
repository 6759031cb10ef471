// The builder's file system on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "files.h"

namespace seal {

namespace {

// Every refusal leaves as a Failure exception carrying the message, which the caller reports.
[[noreturn]] void Refuse(const std::string &message) { throw Failure{message}; }

// The temporary files being written (a split set has up to a thousand), removed on an
// interrupt so that nothing half-written stays beside the target.
const int PENDING_MAX = 1024;
// HoldPending fills the slots and ReleasePending empties them; a null slot is free. The signal
// handler reads this array directly, so it only ever holds names of temporaries not yet finished
// or dropped.
char *pendingTemporaries[PENDING_MAX];

// Runs inside a signal handler, so it only unlinks and leaves through _exit: no destructors or
// atexit handlers run. The exit status is 128 plus the signal number, e.g. 130 for SIGINT (2).
void RemovePendingOnSignal(int signal) {
    for (int i = 0; i < PENDING_MAX; i++)
        if (pendingTemporaries[i]) unlink(pendingTemporaries[i]);
    _exit(128 + signal);
}

// Copies the name into the first free slot and returns its index. With all 1024 slots taken it
// returns -1, and that temporary is not removed on an interrupt.
int HoldPending(const std::string &temporary) {
    for (int i = 0; i < PENDING_MAX; i++) {
        if (!pendingTemporaries[i]) {
            pendingTemporaries[i] = strdup(temporary.c_str());
            return i;
        }
    }
    return -1;
}

// Accepts the -1 of a full table. The slot is cleared before the name is freed, so the handler
// never meets a freed pointer.
void ReleasePending(int slot) {
    if (slot < 0) return;
    char *name = pendingTemporaries[slot];
    pendingTemporaries[slot] = nullptr;
    free(name);
}

// "a/b" gives "a", "/b" gives "/", and "b" gives ".". The temporary is made in the target's own
// folder, so the later link or rename stays on one file system.
std::string FolderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LeafOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// umask can only be read by setting it, so it is set to 0 and restored at once. With a mask of
// 022, an executable gets 0755 and any other file 0644.
mode_t CreationMode(bool executable) {
    mode_t mask = umask(0);
    umask(mask);
    return (executable ? 0777 : 0666) & ~mask;
}

}  // namespace

// stat follows symbolic links, so a link reports its target's identity. A missing or unreadable
// path gives the all-false FileId.
FileId Identify(const std::string &path) {
    FileId id;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return id;
    id.exists = true;
    id.regular = S_ISREG(st.st_mode);
    id.directory = S_ISDIR(st.st_mode);
    id.device = (uint64_t)st.st_dev;
    id.inode = (uint64_t)st.st_ino;
    id.size = (uint64_t)st.st_size;
    return id;
}

// Two files that do not exist are never the same, although both carry zero device and inode.
bool SameFile(const FileId &a, const FileId &b) {
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

namespace {

struct FileSource : Source {
    int fd;
    uint64_t size;
    std::string name;  // "the archive PATH"
    FileSource(int fd, uint64_t size, const std::string &name) : fd(fd), size(size), name(name) {}
    ~FileSource() override { close(fd); }
    uint64_t Size() const override { return size; }
    // pread may return fewer bytes than asked, so it is repeated. EINTR retries, an error refuses
    // with the file's name, and 0 (end of file) stops early, so the count returned can be short of
    // `wanted`.
    size_t ReadSome(uint64_t at, uint8_t *to, size_t wanted) const override {
        size_t done = 0;
        while (done < wanted) {
            ssize_t n = pread(fd, to + done, wanted - done, (off_t)(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Refuse("cannot read " + name + ": " + strerror(errno));
            if (n == 0) break;
            done += (size_t)n;
        }
        return done;
    }
};

}  // namespace

// The type and size come from fstat on the descriptor just opened, so they describe the file that
// will be read. A folder or device is refused and its descriptor closed.
std::shared_ptr<Source> OpenSource(const std::string &path, const char *what) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) Refuse(std::string("cannot read the ") + what + " " + path + ": " + strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        Refuse(std::string("cannot read the ") + what + " " + path + ": not a regular file");
    }
    return std::make_shared<FileSource>(fd, (uint64_t)st.st_size, std::string("the ") + what + " " + path);
}

// fd is -1 once closed. pending is the slot in the interrupt table, or -1.
struct Temporary {
    int fd = -1;
    int pending = -1;
    std::string path, temporary;
};

namespace {

// Copies the path first, because DropTemporary deletes t.
[[noreturn]] void FailTemporary(Temporary *t, int error) {
    std::string path = t->path;
    DropTemporary(t);
    Refuse("cannot write " + path + ": " + strerror(error));
}

}  // namespace

// mkstemp replaces the six X's with a unique suffix and creates the file with mode 0600, hence the
// fchmod below. The name is registered before fchmod, so a failure there still removes the file.
Temporary *CreateTemporary(const std::string &path, bool executable) {
    std::string pattern = FolderOf(path) + "/." + LeafOf(path) + ".kestro-seal.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) Refuse("cannot write " + path + ": " + strerror(errno));
    Temporary *t = new Temporary;
    t->fd = fd;
    t->path = path;
    t->temporary = name.data();
    t->pending = HoldPending(t->temporary);
    if (fchmod(fd, CreationMode(executable)) != 0) FailTemporary(t, errno);
    return t;
}

// A write of zero bytes is taken as EIO, so the loop cannot spin without progress.
void WriteTemporary(Temporary *t, uint64_t at, const uint8_t *data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(t->fd, data + done, size - done, (off_t)(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) FailTemporary(t, n < 0 ? errno : EIO);
        done += (size_t)n;
    }
}

// Unlike FileSource, reaching the end of the file here is a failure: callers only read back bytes
// they wrote.
void ReadTemporary(Temporary *t, uint64_t at, uint8_t *to, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(t->fd, to + done, size - done, (off_t)(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) FailTemporary(t, n < 0 ? errno : EIO);
        done += (size_t)n;
    }
}

// Also works after FinishTemporary has closed the descriptor (fd -1).
void DropTemporary(Temporary *t) {
    if (t->fd >= 0) close(t->fd);
    unlink(t->temporary.c_str());
    ReleasePending(t->pending);
    delete t;
}

// Without `replace` the move is a hard link, which fails on an existing name however late it
// appeared.
void FinishTemporary(Temporary *t, uint64_t size, bool replace) {
    // Copies the target's name before DropTemporary deletes t, then refuses.
    auto exists = [&]() {
        std::string path = t->path;
        DropTemporary(t);
        Refuse(path + " exists; --force replaces it");
    };
    // Cutting to `size` drops any bytes written beyond it.
    if (ftruncate(t->fd, (off_t)size) != 0) FailTemporary(t, errno);
    // EINVAL and EROFS mean the file cannot be synced at all, which is not taken as a write
    // failure.
    if (fsync(t->fd) != 0 && errno != EINVAL && errno != EROFS) FailTemporary(t, errno);
    // fd is marked closed before the result is checked, so DropTemporary inside FailTemporary does
    // not close it a second time.
    int closed = close(t->fd);
    t->fd = -1;
    if (closed != 0) FailTemporary(t, errno);
    const char *temporary = t->temporary.c_str(), *path = t->path.c_str();
    if (replace) {
        if (rename(temporary, path) != 0) FailTemporary(t, errno);
    } else if (link(temporary, path) == 0) {
        // With the link made, the content also lives under the target's name, and the temporary
        // name is removed.
        unlink(temporary);
    } else if (errno == EEXIST) {
        exists();
    } else {
        // A file system without hard links: check, then rename.
        if (Identify(t->path).exists) exists();
        if (rename(temporary, path) != 0) FailTemporary(t, errno);
    }
    // Success: the slot is freed without unlinking, since the temporary name no longer holds the
    // file.
    ReleasePending(t->pending);
    delete t;
}

// EEXIST is accepted whatever kind of entry holds the name.
void MakeFolder(const std::string &path) {
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        Refuse("cannot make the folder " + path + ": " + strerror(errno));
}

// Each entry is looked at twice. lstat tells whether the name itself is a link; stat gives the
// type, size and time of what it reaches. A link whose target is missing fails stat and refuses
// the whole listing.
std::vector<FolderEntry> ListFolder(const std::string &path) {
    DIR *dir = opendir(path.c_str());
    if (!dir) Refuse("cannot read the folder " + path + ": " + strerror(errno));
    std::vector<FolderEntry> entries;
    while (struct dirent *d = readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        std::string full = path + "/" + name;
        struct stat st, lst;
        FolderEntry e;
        e.name = name;
        if (lstat(full.c_str(), &lst) != 0 || stat(full.c_str(), &st) != 0) {
            int error = errno;
            closedir(dir);
            Refuse("cannot read " + full + ": " + strerror(error));
        }
        e.link = S_ISLNK(lst.st_mode);
        e.directory = S_ISDIR(st.st_mode);
        e.regular = S_ISREG(st.st_mode);
        e.size = (uint64_t)st.st_size;
        e.modified = st.st_mtime;
        entries.push_back(e);
    }
    closedir(dir);
    return entries;
}

// Reads the running program's path through /proc/self/exe. When that fails, the bare stub name is
// returned, relative to the current folder.
std::string DefaultStub() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "kestro-sfx.exe";
    self[n] = 0;
    return FolderOf(self) + "/kestro-sfx.exe";
}

// Only SIGINT, SIGTERM and SIGHUP are caught. Each ends the process after removing the pending
// temporaries.
void CatchInterrupts() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = RemovePendingOnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

// CLOCK_MONOTONIC does not jump when the wall clock is set, so differences stay valid as elapsed
// time.
double MonotonicSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

// The arguments are taken as the bytes given, with no conversion.
std::vector<std::string> CommandLine(int argc, char **argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace seal
