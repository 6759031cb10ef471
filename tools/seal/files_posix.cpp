// The builder's file system on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "files.h"

namespace seal {

namespace {

[[noreturn]] void Refuse(const std::string &message) { throw Failure{message}; }

// The temporary file being written, removed on an interrupt so that nothing half-written
// stays beside the target.
char pendingTemporary[PATH_MAX];

void RemovePendingOnSignal(int signal) {
    if (pendingTemporary[0]) unlink(pendingTemporary);
    _exit(128 + signal);
}

std::string FolderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LeafOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t CreationMode(bool executable) {
    mode_t mask = umask(0);
    umask(mask);
    return (executable ? 0777 : 0666) & ~mask;
}

}  // namespace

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

bool SameFile(const FileId &a, const FileId &b) {
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

Bytes ReadWhole(const std::string &path, const char *what) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) Refuse(std::string("cannot read the ") + what + " " + path + ": " + strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        Refuse(std::string("cannot read the ") + what + " " + path + ": not a regular file");
    }
    Bytes bytes;
    bytes.reserve((size_t)st.st_size);
    std::vector<uint8_t> chunk(1 << 22);
    for (;;) {
        ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            Refuse(std::string("cannot read the ") + what + " " + path + ": " + strerror(error));
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
        ShowProgress("reading", bytes.size(), (uint64_t)st.st_size);
    }
    close(fd);
    return bytes;
}

// Without `replace` the move is a hard link, which fails on an existing name however late it
// appeared.
void WriteWhole(const std::string &path, const Bytes &bytes, bool executable, bool replace) {
    std::string temporary = FolderOf(path) + "/." + LeafOf(path) + ".kestro-seal.XXXXXX";
    if (temporary.size() >= sizeof pendingTemporary) Refuse("cannot write " + path + ": the name is too long");
    memcpy(pendingTemporary, temporary.c_str(), temporary.size() + 1);
    int fd = mkstemp(pendingTemporary);
    if (fd < 0) {
        int error = errno;
        pendingTemporary[0] = 0;
        Refuse("cannot write " + path + ": " + strerror(error));
    }
    temporary = pendingTemporary;
    auto fail = [&](int error) {
        if (fd >= 0) close(fd);
        unlink(temporary.c_str());
        pendingTemporary[0] = 0;
        Refuse("cannot write " + path + ": " + strerror(error));
    };
    auto exists = [&]() {
        unlink(temporary.c_str());
        pendingTemporary[0] = 0;
        Refuse(path + " exists; --force replaces it");
    };
    if (fchmod(fd, CreationMode(executable)) != 0) fail(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        size_t piece = bytes.size() - done < (1u << 22) ? bytes.size() - done : (1u << 22);
        ssize_t n = write(fd, bytes.data() + done, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : EIO);
        done += (size_t)n;
        ShowProgress("writing", done, bytes.size());
    }
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) fail(errno);
    int closed = close(fd);
    fd = -1;
    if (closed != 0) fail(errno);
    if (replace) {
        if (rename(temporary.c_str(), path.c_str()) != 0) fail(errno);
    } else if (link(temporary.c_str(), path.c_str()) == 0) {
        unlink(temporary.c_str());
    } else if (errno == EEXIST) {
        exists();
    } else {
        // A file system without hard links: check, then rename.
        if (Identify(path).exists) exists();
        if (rename(temporary.c_str(), path.c_str()) != 0) fail(errno);
    }
    pendingTemporary[0] = 0;
}

void MakeFolder(const std::string &path) {
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        Refuse("cannot make the folder " + path + ": " + strerror(errno));
}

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

std::string DefaultStub() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "kestro-sfx.exe";
    self[n] = 0;
    return FolderOf(self) + "/kestro-sfx.exe";
}

void CatchInterrupts() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = RemovePendingOnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

double MonotonicSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

std::vector<std::string> CommandLine(int argc, char **argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace seal
