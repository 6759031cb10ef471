// Files, folders, drives and file times over POSIX. Windows paths (drive letters, UNC roots,
// '\' or '/', relative to the current directory) are resolved against the drives and UNC
// roots the driver's hooks give; names match without regard to case when the exact name is
// absent, as on Windows.
#include "platform/posix/host_internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#define HOST_ERROR_BAD_LENGTH 24
#define HOST_ERROR_NEGATIVE_SEEK 131
#define HOST_MAX_OPEN_FILES 512

// A full Windows path taken apart: a drive letter or a UNC root, then the components.
struct WinPath {
    bool unc;
    char drive;
    std::string server, share;
    std::vector<std::string> parts;
};

static WinPath CurrentDir;

static bool IsSep(char c) { return c == '\\' || c == '/'; }

// Paths are taken apart a character at a time: under a double-byte page the second byte of
// a character may be 0x5C, which is then no separator.
static const char *NextChar(const char *p) { return (IsDBCSLeadByte((BYTE)*p) && p[1]) ? p + 2 : p + 1; }

static bool EndsInSep(const char *path) {
    const char *last = nullptr;
    for (const char *p = path; *p; p = NextChar(p)) last = p;
    return last && IsSep(*last);
}

static char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

// --- drives and UNC roots -------------------------------------------------------------------

// The drive as the hooks give it; with no hook, Z: is the host's root and nothing else exists.
static bool DriveOf(char letter, HostDrive &drive) {
    if (HostInstalledHooks.Drive) {
        drive = HostDrive{"", DRIVE_NO_ROOT_DIR};
        if (!HostInstalledHooks.Drive(letter, &drive)) return false;
        if (!drive.folder) drive.folder = "";
        return true;
    }
    drive = HostDrive{"/", DRIVE_FIXED};
    return letter == 'Z';
}

static const char *UncFolderOf(const std::string &server, const std::string &share) {
    return HostInstalledHooks.UncRoot ? HostInstalledHooks.UncRoot(server.c_str(), share.c_str()) : nullptr;
}

// --- Windows paths --------------------------------------------------------------------------

// Windows drops trailing dots and blanks of a component ("name." is "name").
static void PushComponent(std::vector<std::string> &parts, const char *part, size_t length) {
    if (length == 1 && part[0] == '.') return;
    if (length == 2 && part[0] == '.' && part[1] == '.') {
        if (!parts.empty()) parts.pop_back();  // never above the root, as on Windows
        return;
    }
    while (length && (part[length - 1] == '.' || part[length - 1] == ' ')) length--;
    if (length) parts.emplace_back(part, length);
}

static void SplitInto(std::vector<std::string> &parts, const char *rest) {
    parts.reserve(parts.size() + 16);
    const char *start = rest;
    for (const char *p = rest;; p = NextChar(p)) {
        if (*p == 0 || IsSep(*p)) {
            if (p > start) PushComponent(parts, start, (size_t)(p - start));
            if (*p == 0) break;
            start = p + 1;
        }
    }
}

// The full form of a path (what GetFullPathName would give), taken apart.
static bool ParseWindowsPath(const char *path, WinPath &out, DWORD &error) {
    error = HOST_ERROR_PATH_NOT_FOUND;
    if (!path || !*path) return false;
    out = WinPath();
    const char *rest;
    if (IsSep(path[0]) && IsSep(path[1])) {
        const char *p = path + 2;
        for (const char *next; *p && !IsSep(*p); p = next) out.server.append(p, (size_t)((next = NextChar(p)) - p));
        if (*p) p++;
        for (const char *next; *p && !IsSep(*p); p = next) out.share.append(p, (size_t)((next = NextChar(p)) - p));
        if (out.server.empty() || out.share.empty() || out.server == "?" || out.server == ".") {
            error = HOST_ERROR_INVALID_NAME;
            return false;
        }
        out.unc = true;
        rest = p;
    } else if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':') {
        out.unc = false;
        out.drive = UpperAscii(path[0]);
        rest = path + 2;
        if (!IsSep(*rest) && !CurrentDir.unc && CurrentDir.drive == out.drive) out.parts = CurrentDir.parts;
    } else if (IsSep(path[0])) {
        out = CurrentDir;
        out.parts.clear();
        rest = path;
    } else {
        out = CurrentDir;
        rest = path;
    }
    SplitInto(out.parts, rest);
    return true;
}

static std::string RootText(const WinPath &p) {
    if (p.unc) return "\\\\" + p.server + "\\" + p.share + "\\";
    return std::string(1, p.drive) + ":\\";
}

static std::string WindowsText(const WinPath &p) {
    std::string text = RootText(p);
    for (size_t i = 0; i < p.parts.size(); i++) {
        if (i) text += '\\';
        text += p.parts[i];
    }
    return text;
}

// Characters Windows refuses in file names; '*' and '?' are wildcards, not names.
static bool IsValidName(const std::string &name) {
    for (unsigned char c : name)
        if (c < 0x20 || strchr("<>:\"|?*", c)) return false;
    return true;
}

// The last name may carry a stream, "name:stream": the host keeps a file's named stream as a
// side file of that whole name beside it.
static bool IsValidStreamName(const std::string &name) {
    size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == name.size()) return false;
    return IsValidName(name.substr(0, colon)) && IsValidName(name.substr(colon + 1));
}

static bool AllNamesValid(const WinPath &p) {
    for (size_t i = 0; i < p.parts.size(); i++)
        if (!IsValidName(p.parts[i]) && !(i + 1 == p.parts.size() && IsValidStreamName(p.parts[i])))
            return false;
    return true;
}

// The host folder of the path's root and the root's drive type (DRIVE_REMOTE for UNC roots).
static bool RootFolder(const WinPath &p, std::string &folder, DWORD &error, UINT *type = nullptr) {
    if (p.unc) {
        if (const char *found = UncFolderOf(p.server, p.share)) {
            folder = found;
            if (type) *type = DRIVE_REMOTE;
            return true;
        }
        error = HOST_ERROR_PATH_NOT_FOUND;
        return false;
    }
    HostDrive d;
    if (!DriveOf(p.drive, d)) {
        error = HOST_ERROR_PATH_NOT_FOUND;
        return false;
    }
    if (!*d.folder) {  // a drive without a disk
        error = HOST_ERROR_NOT_READY;
        return false;
    }
    folder = d.folder;
    if (type) *type = d.type;
    return true;
}

static std::string JoinNative(const std::string &folder, const std::string &name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Names of a folder by their folded form, so that a name absent in its exact form is found
// without reading the folder again for every lookup (an archive of thousands of files in one
// folder would otherwise read it thousands of times). The kernel tells of every change to an
// indexed folder (inotify), whoever makes it, and the index follows; a folder that cannot be
// watched is read at each lookup.
// Only the folders used last are kept indexed, up to a number of folders and of names, so that
// memory stays the same however many folders a run fills; the folder in use is always kept.
struct FolderIndex {
    int watch;
    ino_t inode;
    std::map<std::string, std::vector<std::string>> names;  // folded -> names on disk, sorted
    size_t count;      // names held
    uint64_t lastUse;  // IndexUses when last looked up
};
static std::map<std::string, FolderIndex> &FolderIndexes = *new std::map<std::string, FolderIndex>();
static std::map<int, std::string> &WatchedFolders = *new std::map<int, std::string>();
static int Inotify = -1;
static size_t IndexedNames;
static uint64_t IndexUses;
#define HOST_MAX_FOLDER_INDEXES 64
#define HOST_MAX_INDEXED_NAMES 4096

static void DropIndex(const std::string &folder) {
    auto it = FolderIndexes.find(folder);
    if (it == FolderIndexes.end()) return;
    IndexedNames -= it->second.count;
    inotify_rm_watch(Inotify, it->second.watch);
    WatchedFolders.erase(it->second.watch);
    FolderIndexes.erase(it);
}

void HostForgetFolderIndexes() {
    if (Inotify >= 0) close(Inotify);
    Inotify = -1;
    FolderIndexes.clear();
    WatchedFolders.clear();
    IndexedNames = 0;
}

static void AddName(FolderIndex &index, const char *name) {
    std::vector<std::string> &names = index.names[HostFoldName(name)];
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
    names.push_back(name);
    std::sort(names.begin(), names.end());
    index.count++;
    IndexedNames++;
}

static void RemoveName(FolderIndex &index, const char *name) {
    auto it = index.names.find(HostFoldName(name));
    if (it == index.names.end()) return;
    size_t before = it->second.size();
    it->second.erase(std::remove(it->second.begin(), it->second.end(), std::string(name)), it->second.end());
    index.count -= before - it->second.size();
    IndexedNames -= before - it->second.size();
    if (it->second.empty()) index.names.erase(it);
}

// Drops the indexes used longest ago, all but `keep`, until the limits hold again.
static void TrimIndexes(const std::string &keep) {
    while (FolderIndexes.size() > 1 &&
           (FolderIndexes.size() > HOST_MAX_FOLDER_INDEXES || IndexedNames > HOST_MAX_INDEXED_NAMES)) {
        auto oldest = FolderIndexes.end();
        for (auto it = FolderIndexes.begin(); it != FolderIndexes.end(); ++it)
            if (it->first != keep && (oldest == FolderIndexes.end() || it->second.lastUse < oldest->second.lastUse))
                oldest = it;
        std::string folder = oldest->first;
        DropIndex(folder);
    }
}

// Applies the changes the kernel reported since the last look.
static void TakeFolderChanges() {
    if (Inotify < 0) return;
    alignas(struct inotify_event) char buffer[16384];
    for (bool more = true; more;) {
        ssize_t got = read(Inotify, buffer, sizeof buffer);
        if (got <= 0) return;
        // A read stops short of the buffer's end only when the next event would not fit; with
        // room for the largest event left over, the queue was empty.
        more = (size_t)got > sizeof buffer - (sizeof(struct inotify_event) + NAME_MAX + 1);
        for (ssize_t at = 0; at < got;) {
            const struct inotify_event *event = (const struct inotify_event *)(buffer + at);
            at += (ssize_t)(sizeof *event + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                HostForgetFolderIndexes();
                return;
            }
            auto folder = WatchedFolders.find(event->wd);
            if (folder == WatchedFolders.end()) continue;
            auto index = FolderIndexes.find(folder->second);
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                DropIndex(folder->second);
            } else if (index != FolderIndexes.end() && event->len) {
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) AddName(index->second, event->name);
                if (event->mask & (IN_DELETE | IN_MOVED_FROM)) RemoveName(index->second, event->name);
            }
        }
    }
}

// known: what stat says of the folder, when the caller has just looked (null: look here).
static FolderIndex *IndexOf(const std::string &folder, const struct stat *known) {
    TakeFolderChanges();
    struct stat st;
    if (known) st = *known;
    else if (stat(folder.c_str(), &st) != 0) st.st_mode = 0;
    if (!S_ISDIR(st.st_mode)) {
        DropIndex(folder);
        return nullptr;
    }
    auto it = FolderIndexes.find(folder);
    if (it != FolderIndexes.end() && it->second.inode == st.st_ino) {
        it->second.lastUse = ++IndexUses;
        return &it->second;
    }
    DropIndex(folder);  // a folder of that name, but another one
    if (Inotify < 0) Inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Inotify < 0) return nullptr;
    // Watch first, then read: nothing made in between is missed.
    int watch = inotify_add_watch(Inotify, folder.c_str(),
                                  IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR);
    if (watch < 0) return nullptr;
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        inotify_rm_watch(Inotify, watch);
        return nullptr;
    }
    auto other = WatchedFolders.find(watch);  // the same folder under another path
    if (other != WatchedFolders.end()) {
        auto old = FolderIndexes.find(other->second);
        if (old != FolderIndexes.end()) {
            IndexedNames -= old->second.count;
            FolderIndexes.erase(old);
        }
    }
    WatchedFolders[watch] = folder;
    FolderIndex &index = FolderIndexes[folder];
    index.watch = watch;
    index.inode = st.st_ino;
    index.names.clear();
    index.count = 0;
    index.lastUse = ++IndexUses;
    while (struct dirent *entry = readdir(dir)) AddName(index, entry->d_name);
    closedir(dir);
    TrimIndexes(folder);
    return &index;
}

// The name in `folder` that matches `name` without regard to case (exact names first, then
// the first in sorted order, so that the choice does not depend on the directory order).
static bool FindNoCase(const std::string &folder, const std::string &name, std::string &found,
                       const struct stat *folderStat = nullptr) {
    if (FolderIndex *index = IndexOf(folder, folderStat)) {
        auto it = index->names.find(HostFoldName(name.c_str()));
        if (it == index->names.end()) return false;
        found = it->second[0];
        return true;
    }
    DIR *dir = opendir(folder.c_str());
    if (!dir) return false;
    std::vector<std::string> matches;
    while (struct dirent *entry = readdir(dir))
        if (HostNamesEqual(entry->d_name, name.c_str())) matches.push_back(entry->d_name);
    closedir(dir);
    if (matches.empty()) return false;
    std::sort(matches.begin(), matches.end());
    found = matches[0];
    return true;
}

// Short names given to files by a driver (HostSetShortName): host folder -> folded alias ->
// the file's long name. As on Windows, a name that matches no long name may match an alias.
static std::map<std::string, std::map<std::string, std::string>> &ShortNames =
    *new std::map<std::string, std::map<std::string, std::string>>();

static std::string FolderKey(const std::string &folder) {
    if (folder.size() > 1 && folder.back() == '/') return folder.substr(0, folder.size() - 1);
    return folder;
}

static bool LongNameOfAlias(const std::string &folder, const std::string &name, std::string &found) {
    if (ShortNames.empty()) return false;
    auto inFolder = ShortNames.find(FolderKey(folder));
    if (inFolder == ShortNames.end()) return false;
    auto it = inFolder->second.find(HostFoldName(name.c_str()));
    if (it == inFolder->second.end()) return false;
    found = it->second;
    return true;
}

// A Windows path's components resolved onto the host: each in its exact form when that
// exists, else in another case when the folder has it, else as given.
struct ResolvedPath {
    std::string native;  // the whole path
    std::string folder;  // the folder of the last component (the root when there is none)
    std::string name;    // the last component as resolved
    bool statKnown;      // st holds lstat of native
    bool lastAbsent;     // the last component is in the folder in no case at all
    struct stat st;
};

static void ResolvePath(const std::string &root, const std::vector<std::string> &parts, size_t count,
                        ResolvedPath &out) {
    // Paths mostly exist as written up to their last level or two, and a path that exists
    // has all its folders in their exact form. So the longest prefix that exists is looked for
    // from the end, and only the levels after it are resolved one by one: a deep path costs
    // one or two lookups instead of one per level.
    // The exact form of every prefix, as JoinNative would make them, in one string.
    size_t length = root.size();
    for (size_t i = 0; i < count; i++) length += parts[i].size() + 1;
    std::string exact;
    exact.reserve(length);
    exact = root;
    size_t endsHere[32];
    std::vector<size_t> endsMore(count > 32 ? count : 0);
    size_t *ends = count > 32 ? endsMore.data() : endsHere;
    for (size_t i = 0; i < count; i++) {
        if (exact.empty() || exact.back() != '/') exact += '/';
        exact += parts[i];
        ends[i] = exact.size();
    }
    size_t known = count;
    out.statKnown = false;
    for (; known > 0; known--) {
        exact.resize(ends[known - 1]);
        struct stat probe;
        if (lstat(exact.c_str(), &probe) == 0) {
            out.st = probe;
            break;
        }
    }
    out.folder = root;
    out.name.clear();
    out.lastAbsent = false;
    if (known == count && count > 0) {
        out.statKnown = true;
        out.native = exact;
        out.folder = count > 1 ? exact.substr(0, ends[count - 2]) : root;
        out.name = parts[count - 1];
        return;
    }
    std::string native = known > 0 ? exact : root;
    // The known prefix was just looked at: unless it is a link, that says what stat would.
    struct stat prefix = out.st;
    bool prefixKnown = known > 0 && S_ISDIR(prefix.st_mode) && !S_ISLNK(prefix.st_mode);
    for (size_t i = known; i < count; i++) {
        std::string next = JoinNative(native, parts[i]);
        std::string found;
        out.folder = native;
        // The first level after the known prefix is already known to be absent as written.
        bool absent = i == known || lstat(next.c_str(), &out.st) != 0;
        if (absent && (FindNoCase(native, parts[i], found, i == known && prefixKnown ? &prefix : nullptr) ||
                       LongNameOfAlias(native, parts[i], found))) {
            native = JoinNative(native, found);
            out.name = found;
        } else {
            native = next;
            out.name = parts[i];
            out.lastAbsent = absent && i + 1 == count;
        }
    }
    out.native = native;
}

static std::string ResolveComponents(const std::string &root, const std::vector<std::string> &parts,
                                     size_t count) {
    ResolvedPath resolved;
    ResolvePath(root, parts, count, resolved);
    return resolved.native;
}

// The host path of a Windows path; components that do not exist keep their names as given.
// lastAbsent (when asked for): set when the last component is known not to exist in any case.
static bool NativeOf(const WinPath &p, std::string &native, DWORD &error, bool *lastAbsent = nullptr) {
    std::string folder;
    if (!RootFolder(p, folder, error)) return false;
    ResolvedPath resolved{};
    ResolvePath(folder, p.parts, p.parts.size(), resolved);
    native = resolved.native;
    if (lastAbsent) *lastAbsent = resolved.lastAbsent;
    return true;
}

static bool NativeOfText(const char *path, std::string &native, WinPath &parsed, DWORD &error,
                         bool *lastAbsent = nullptr) {
    return ParseWindowsPath(path, parsed, error) && NativeOf(parsed, native, error, lastAbsent);
}

bool HostSetShortName(const char *windowsPath, const char *alias) {
    WinPath parsed;
    std::string native;
    DWORD error;
    if (!alias || !*alias || !NativeOfText(windowsPath, native, parsed, error) || parsed.parts.empty())
        return false;
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) return false;
    size_t slash = native.rfind('/');
    std::string folder = slash == 0 ? std::string("/") : native.substr(0, slash);
    ShortNames[FolderKey(folder)][HostFoldName(alias)] = native.substr(slash + 1);
    return true;
}

bool HostNativePath(const char *windowsPath, char *out, size_t size) {
    WinPath parsed;
    std::string native;
    DWORD error;
    if (!NativeOfText(windowsPath, native, parsed, error)) return false;
    if (!out || native.size() + 1 > size) return false;
    memcpy(out, native.c_str(), native.size() + 1);
    return true;
}

static DWORD ErrorOfErrno(int err, const std::string &native) {
    switch (err) {
    case ENOENT: {
        std::string parent = native.substr(0, native.rfind('/'));
        struct stat st;
        if (parent.empty() || (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            return HOST_ERROR_FILE_NOT_FOUND;
        return HOST_ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR: return HOST_ERROR_PATH_NOT_FOUND;
    case EEXIST: return HOST_ERROR_ALREADY_EXISTS;
    case ENOSPC: return HOST_ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return HOST_ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return HOST_ERROR_INVALID_NAME;
    default: return HOST_ERROR_ACCESS_DENIED;
    }
}

// A file without any write permission stands for one with the read-only attribute (the
// tests may run as root, which POSIX lets write anything).
static bool IsReadOnly(const struct stat &st) { return (st.st_mode & 0222) == 0; }

// --- current directory ----------------------------------------------------------------------

static void ResetCurrentDirectory() {
    CurrentDir = WinPath();
    CurrentDir.drive = 'Z';
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) SplitInto(CurrentDir.parts, cwd);
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
    std::string text = WindowsText(CurrentDir);
    if (!buffer || size < text.size() + 1) return (DWORD)text.size() + 1;
    memcpy(buffer, text.c_str(), text.size() + 1);
    return (DWORD)text.size();
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    WinPath parsed;
    std::string native;
    DWORD error;
    if (HostCallFails("SetCurrentDirectoryA")) {
        HostSetLastError(HOST_ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (!NativeOfText(path, native, parsed, error)) {
        HostSetLastError(error);
        return FALSE;
    }
    struct stat st;
    if (stat(native.c_str(), &st) != 0) {
        HostSetLastError(ErrorOfErrno(errno, native));
        return FALSE;
    }
    if (!S_ISDIR(st.st_mode)) {
        HostSetLastError(HOST_ERROR_INVALID_NAME);  // Windows: "The directory name is invalid"
        return FALSE;
    }
    CurrentDir = parsed;
    return TRUE;
}

// --- old file handles -----------------------------------------------------------------------

#define HOST_SHARE_EXCLUSIVE 0x10
#define HOST_SHARE_DENY_READ 0x30

// A file that nobody may write while the handle is open (a read handle that denies writing)
// is read ahead in larger pieces: the archive is read a header and a 2048-byte chunk at a
// time, and each of those would otherwise be a system call of its own.
#define HOST_READ_AHEAD 65536

struct OpenFile {
    int fd;
    int access;  // OF_READ, OF_WRITE or OF_READWRITE
    int share;   // OF_SHARE_* bits (0: compatibility mode, which shares like DENY_NONE here)
    bool output; // made by _lcreat
    dev_t device;
    ino_t inode;
    std::shared_ptr<std::vector<char>> ahead;  // read-ahead buffer, when the file cannot change
    size_t aheadAt, aheadEnd;                  // the part of it not yet delivered
};

static std::map<int, OpenFile> Files;
static long long WriteBudget = -1;  // bytes _lwrite may still write; -1: no limit
static unsigned OutputWriteCount;

static bool Reads(int access) { return access == OF_READ || access == OF_READWRITE; }
static bool Writes(int access) { return access == OF_WRITE || access == OF_READWRITE; }
static bool DeniesRead(int share) { return share == HOST_SHARE_EXCLUSIVE || share == HOST_SHARE_DENY_READ; }
static bool DeniesWrite(int share) { return share == HOST_SHARE_EXCLUSIVE || share == OF_SHARE_DENY_WRITE; }

// The sharing rules between handles of this process, as between processes on Windows.
static bool ShareConflict(const struct stat &st, int access, int share) {
    for (auto &entry : Files) {
        const OpenFile &f = entry.second;
        if (f.device != st.st_dev || f.inode != st.st_ino) continue;
        if (Writes(access) && DeniesWrite(f.share)) return true;
        if (Reads(access) && DeniesRead(f.share)) return true;
        if (DeniesWrite(share) && Writes(f.access)) return true;
        if (DeniesRead(share) && Reads(f.access)) return true;
    }
    return false;
}

static HFILE AddFile(const OpenFile &file) {
    for (int handle = 1; handle <= HOST_MAX_OPEN_FILES; handle++) {
        if (Files.find(handle) == Files.end()) {
            Files[handle] = file;
            return handle;
        }
    }
    close(file.fd);
    HostSetLastError(HOST_ERROR_TOO_MANY_OPEN_FILES);
    return HFILE_ERROR;
}

static OpenFile *FindFile(HFILE handle) {
    auto it = Files.find(handle);
    if (it == Files.end()) {
        HostSetLastError(HOST_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &it->second;
}

static HFILE FileError(DWORD error) {
    HostSetLastError(error);
    return HFILE_ERROR;
}

HFILE _lopen(LPCSTR path, int mode) {
    if (HostCallFails("_lopen")) return FileError(HOST_ERROR_ACCESS_DENIED);
    int access = mode & 3;
    int share = mode & 0x70;
    if (access == 3) return FileError(HOST_ERROR_INVALID_PARAMETER);
    WinPath parsed;
    std::string native;
    DWORD error;
    if (!NativeOfText(path, native, parsed, error)) return FileError(error);
    if (!AllNamesValid(parsed)) return FileError(HOST_ERROR_INVALID_NAME);
    struct stat st;
    if (stat(native.c_str(), &st) != 0) return FileError(ErrorOfErrno(errno, native));
    if (S_ISDIR(st.st_mode)) return FileError(HOST_ERROR_ACCESS_DENIED);
    if (Writes(access) && IsReadOnly(st)) return FileError(HOST_ERROR_ACCESS_DENIED);
    if (ShareConflict(st, access, share)) return FileError(HOST_ERROR_SHARING_VIOLATION);
    int flags = access == OF_READ ? O_RDONLY : access == OF_WRITE ? O_WRONLY : O_RDWR;
    int fd = open(native.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return FileError(ErrorOfErrno(errno, native));
    OpenFile file{fd, access, share, false, st.st_dev, st.st_ino, nullptr, 0, 0};
    if (access == OF_READ && DeniesWrite(share)) file.ahead = std::make_shared<std::vector<char>>(HOST_READ_AHEAD);
    return AddFile(file);
}

HFILE _lcreat(LPCSTR path, int attributes) {
    if (HostCallFails("_lcreat")) return FileError(HOST_ERROR_ACCESS_DENIED);
    WinPath parsed;
    std::string native;
    DWORD error;
    bool absent = false;
    if (!NativeOfText(path, native, parsed, error, &absent)) return FileError(error);
    if (parsed.parts.empty()) return FileError(HOST_ERROR_ACCESS_DENIED);
    if (!AllNamesValid(parsed)) return FileError(HOST_ERROR_INVALID_NAME);
    struct stat st;
    // A name just found absent need not be looked up again: there is nothing to overwrite.
    if (!absent && stat(native.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return FileError(HOST_ERROR_ACCESS_DENIED);
        if (ShareConflict(st, OF_READWRITE, 0)) return FileError(HOST_ERROR_SHARING_VIOLATION);
    }
    int fd = open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return FileError(ErrorOfErrno(errno, native));
    if (attributes & 1) fchmod(fd, 0444);  // the read-only attribute
    fstat(fd, &st);
    return AddFile(OpenFile{fd, OF_READWRITE, 0, true, st.st_dev, st.st_ino, nullptr, 0, 0});
}

UINT _lread(HFILE handle, LPVOID buffer, UINT count) {
    OpenFile *file = FindFile(handle);
    if (!file) return (UINT)HFILE_ERROR;
    if (!Reads(file->access)) return (UINT)FileError(HOST_ERROR_ACCESS_DENIED);
    if (HostCallFails("_lread")) return (UINT)FileError(HOST_ERROR_INVALID_DATA);
    UINT done = 0;
    while (done < count) {
        if (file->aheadAt < file->aheadEnd) {
            size_t take = std::min((size_t)(count - done), file->aheadEnd - file->aheadAt);
            memcpy((char *)buffer + done, file->ahead->data() + file->aheadAt, take);
            file->aheadAt += take;
            done += (UINT)take;
            continue;
        }
        // Large reads go straight into the caller's buffer; small ones refill the read-ahead.
        bool refill = file->ahead && count - done < file->ahead->size();
        char *into = refill ? file->ahead->data() : (char *)buffer + done;
        ssize_t got = read(file->fd, into, refill ? file->ahead->size() : count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return (UINT)FileError(ErrorOfErrno(errno, ""));
        }
        if (got == 0) break;
        if (refill) {
            file->aheadAt = 0;
            file->aheadEnd = (size_t)got;
        } else {
            done += (UINT)got;
        }
    }
    return done;
}

UINT _lwrite(HFILE handle, LPCSTR buffer, UINT count) {
    OpenFile *file = FindFile(handle);
    if (!file) return (UINT)HFILE_ERROR;
    bool output = file->output;
    UINT result = 0;
    if (!Writes(file->access)) {
        result = (UINT)FileError(HOST_ERROR_ACCESS_DENIED);
    } else if (HostCallFails("_lwrite")) {
        result = (UINT)FileError(HOST_ERROR_DISK_FULL);
    } else if (count == 0) {
        // As of old: a write of nothing cuts the file at the current position.
        off_t at = lseek(file->fd, 0, SEEK_CUR);
        if (at < 0 || ftruncate(file->fd, at) != 0) result = (UINT)FileError(HOST_ERROR_ACCESS_DENIED);
    } else {
        UINT allowed = count;
        if (WriteBudget >= 0 && (long long)allowed > WriteBudget) allowed = (UINT)WriteBudget;
        if (allowed == 0) {
            result = (UINT)FileError(HOST_ERROR_DISK_FULL);
        } else {
            UINT done = 0;
            while (done < allowed) {
                ssize_t put = write(file->fd, buffer + done, allowed - done);
                if (put < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                done += (UINT)put;
            }
            if (WriteBudget >= 0) WriteBudget -= done;
            if (done == 0) result = (UINT)FileError(ErrorOfErrno(errno, ""));
            else result = done;
            if (done < count && done > 0) HostSetLastError(HOST_ERROR_DISK_FULL);
        }
    }
    if (output) {
        OutputWriteCount++;
        if (HostInstalledHooks.OutputWritten) HostInstalledHooks.OutputWritten();
    }
    return result;
}

LONG _llseek(HFILE handle, LONG offset, int origin) {
    OpenFile *file = FindFile(handle);
    if (!file) return HFILE_ERROR;
    int whence = origin == FILE_BEGIN ? SEEK_SET : origin == FILE_CURRENT ? SEEK_CUR : origin == FILE_END ? SEEK_END : -1;
    if (whence < 0) return FileError(HOST_ERROR_INVALID_PARAMETER);
    // Bytes read ahead but not delivered lie before the position the program knows.
    off_t target = (off_t)offset;
    if (whence == SEEK_CUR) target -= (off_t)(file->aheadEnd - file->aheadAt);
    off_t at = lseek(file->fd, target, whence);
    if (at >= 0) file->aheadAt = file->aheadEnd = 0;
    if (at < 0) return FileError(HOST_ERROR_NEGATIVE_SEEK);
    return (LONG)at;
}

HFILE _lclose(HFILE handle) {
    OpenFile *file = FindFile(handle);
    if (!file) return HFILE_ERROR;
    close(file->fd);
    Files.erase(handle);
    return 0;
}

void HostSetWriteLimit(long long bytes) { WriteBudget = bytes < 0 ? -1 : bytes; }

unsigned HostOutputWrites() { return OutputWriteCount; }

// --- finding files and making folders -------------------------------------------------------

// A search: the folder and the names still to hand out by FindNextFileA.
struct FindState {
    std::string folder;
    std::vector<std::string> names;
    size_t next = 0;
};
static std::set<FindState *> &FindHandles = *new std::set<FindState *>();

static bool MatchesPattern(const char *pattern, const char *name) {
    // '*' any run, '?' any one character; without regard to case.
    if (*pattern == 0) return *name == 0;
    if (*pattern == '*') {
        for (const char *p = name;; p++) {
            if (MatchesPattern(pattern + 1, p)) return true;
            if (*p == 0) return false;
        }
    }
    if (*name == 0) return false;
    if (*pattern != '?' && UpperAscii(*pattern) != UpperAscii(*name)) return false;
    return MatchesPattern(pattern + 1, name + 1);
}

static FILETIME FileTimeOf(const struct timespec &t) {
    uint64_t ticks = (uint64_t)((int64_t)t.tv_sec * 10000000 + t.tv_nsec / 100 + 116444736000000000LL);
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)ticks;
    ft.dwHighDateTime = (DWORD)(ticks >> 32);
    return ft;
}

static void FillFindData(LPWIN32_FIND_DATAA data, const std::string &name, const struct stat &st) {
    memset(data, 0, sizeof *data);
    data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0x20;  // archive
    if (IsReadOnly(st)) data->dwFileAttributes |= 0x01;
    data->ftCreationTime = FileTimeOf(st.st_mtim);
    data->ftLastAccessTime = FileTimeOf(st.st_atim);
    data->ftLastWriteTime = FileTimeOf(st.st_mtim);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : (uint64_t)st.st_size;
    data->nFileSizeHigh = (DWORD)(size >> 32);
    data->nFileSizeLow = (DWORD)size;
    size_t length = std::min(name.size(), (size_t)MAX_PATH - 1);
    memcpy(data->cFileName, name.c_str(), length);
}

HANDLE FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA data) {
    WinPath parsed;
    DWORD error;
    if (!path || !data) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (HostCallFails("FindFirstFileA")) {  // as for a folder one may not list
        HostSetLastError(HOST_ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    size_t length = strlen(path);
    // A trailing separator or a bare root names no item that a search can find.
    if (length == 0 || EndsInSep(path) || !ParseWindowsPath(path, parsed, error) ||
        parsed.parts.empty()) {
        HostSetLastError(HOST_ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string root;
    if (!RootFolder(parsed, root, error)) {
        HostSetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    std::string last = parsed.parts.back();
    std::string folder;
    std::vector<std::string> candidates;
    if (last.find_first_of("*?") == std::string::npos && IsValidName(last)) {
        // One name: the whole path is resolved at once, and the lookup that found it also
        // describes it unless it is a link.
        ResolvedPath resolved{};
        ResolvePath(root, parsed.parts, parsed.parts.size(), resolved);
        folder = resolved.folder;
        struct stat st = resolved.st;
        if ((resolved.statKnown && !S_ISLNK(st.st_mode)) || stat(resolved.native.c_str(), &st) == 0) {
            FillFindData(data, resolved.name, st);
            FindState *state = new FindState();
            FindHandles.insert(state);
            return (HANDLE)state;
        }
    } else if (last.find_first_of("*?") != std::string::npos) {
        folder = ResolveComponents(root, parsed.parts, parsed.parts.size() - 1);
        DIR *dir = opendir(folder.c_str());
        if (!dir) {
            HostSetLastError(HOST_ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        bool atRoot = parsed.parts.size() == 1;
        while (struct dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (atRoot && (name == "." || name == "..")) continue;
            if (MatchesPattern(last.c_str(), name.c_str())) candidates.push_back(name);
        }
        closedir(dir);
        std::sort(candidates.begin(), candidates.end());
    } else {
        folder = ResolveComponents(root, parsed.parts, parsed.parts.size() - 1);
    }
    for (size_t i = 0; i < candidates.size(); i++) {
        struct stat st;
        if (lstat(JoinNative(folder, candidates[i]).c_str(), &st) != 0) continue;
        FillFindData(data, candidates[i], st);
        // As FindNextFileA: a symbolic link is reported as a reparse point, never followed.
        if (S_ISLNK(st.st_mode)) data->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        FindState *state = new FindState();
        state->folder = folder;
        state->names.assign(candidates.begin() + (long)i + 1, candidates.end());
        FindHandles.insert(state);
        return (HANDLE)state;
    }
    struct stat st;
    HostSetLastError(stat(folder.c_str(), &st) == 0 ? HOST_ERROR_FILE_NOT_FOUND : HOST_ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

// The next name of a search made with a wildcard, in the order the first call sorted them;
// names gone meanwhile are passed over.
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
    FindState *state = (FindState *)find;
    if (!FindHandles.count(state) || !data) {
        HostSetLastError(HOST_ERROR_INVALID_HANDLE);
        return FALSE;
    }
    while (state->next < state->names.size()) {
        const std::string &name = state->names[state->next++];
        struct stat st;
        if (lstat(JoinNative(state->folder, name).c_str(), &st) != 0) continue;
        FillFindData(data, name, st);
        // A symbolic link stands for a reparse point: it is reported, never followed.
        if (S_ISLNK(st.st_mode)) data->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        return TRUE;
    }
    HostSetLastError(HOST_ERROR_NO_MORE_FILES);
    return FALSE;
}

BOOL FindClose(HANDLE find) {
    FindState *state = (FindState *)find;
    if (!FindHandles.erase(state)) {
        HostSetLastError(HOST_ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete state;
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    WinPath parsed;
    std::string native;
    DWORD error;
    if (HostCallFails("CreateDirectoryA")) {
        HostSetLastError(HOST_ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!NativeOfText(path, native, parsed, error)) {
        HostSetLastError(error);
        return FALSE;
    }
    if (parsed.parts.empty()) {
        HostSetLastError(HOST_ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!AllNamesValid(parsed)) {
        HostSetLastError(HOST_ERROR_INVALID_NAME);
        return FALSE;
    }
    if (mkdir(native.c_str(), 0777) != 0) {
        HostSetLastError(errno == ENOENT ? HOST_ERROR_PATH_NOT_FOUND : ErrorOfErrno(errno, native));
        return FALSE;
    }
    return TRUE;
}

// Removes a file (not a folder); a read-only file is refused, as on Windows.
BOOL DeleteFileA(LPCSTR path) {
    WinPath parsed;
    std::string native;
    DWORD error;
    if (!NativeOfText(path, native, parsed, error)) {
        HostSetLastError(error);
        return FALSE;
    }
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) {
        HostSetLastError(ErrorOfErrno(errno, native));
        return FALSE;
    }
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && IsReadOnly(st))) {
        HostSetLastError(HOST_ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(native.c_str()) != 0) {
        HostSetLastError(ErrorOfErrno(errno, native));
        return FALSE;
    }
    return TRUE;
}

// Removes an empty folder, or a link to a folder (the link alone).
BOOL RemoveDirectoryA(LPCSTR path) {
    WinPath parsed;
    std::string native;
    DWORD error;
    if (!NativeOfText(path, native, parsed, error)) {
        HostSetLastError(error);
        return FALSE;
    }
    struct stat st;
    if (lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (unlink(native.c_str()) == 0) return TRUE;
    } else if (rmdir(native.c_str()) == 0) {
        return TRUE;
    }
    HostSetLastError(errno == ENOTEMPTY || errno == EEXIST ? HOST_ERROR_DIR_NOT_EMPTY
                                                           : ErrorOfErrno(errno, native));
    return FALSE;
}

// The read-only attribute is the owner's write permission; hidden, system and archive are
// kept in the extended attribute "user.DOSATTRIB" as "0x%x", the form Wine keeps them in.
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
    WinPath parsed;
    std::string native;
    DWORD error;
    struct stat st;
    if (!NativeOfText(path, native, parsed, error)) {
        HostSetLastError(error);
        return FALSE;
    }
    if (stat(native.c_str(), &st) != 0) {
        HostSetLastError(ErrorOfErrno(errno, native));
        return FALSE;
    }
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | 0200);
    if (chmod(native.c_str(), mode) != 0) {
        HostSetLastError(ErrorOfErrno(errno, native));
        return FALSE;
    }
    DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    char text[16];
    snprintf(text, sizeof text, "0x%x", (unsigned)kept);
    if (kept) setxattr(native.c_str(), "user.DOSATTRIB", text, strlen(text), 0);
    else removexattr(native.c_str(), "user.DOSATTRIB");
    return TRUE;
}

// --- drives ---------------------------------------------------------------------------------

// A root as GetDriveTypeA and GetVolumeInformationA take it: "A:", "A:\", "\\server\share\";
// null is the root of the current directory.
static bool ParseRoot(LPCSTR root, WinPath &out) {
    out = WinPath();
    if (!root) {
        out = CurrentDir;
        out.parts.clear();
        return true;
    }
    DWORD error;
    if (IsSep(root[0]) && IsSep(root[1])) {
        if (!ParseWindowsPath(root, out, error)) return false;
        size_t length = strlen(root);
        return out.parts.empty() && IsSep(root[length - 1]);
    }
    if (((root[0] >= 'A' && root[0] <= 'Z') || (root[0] >= 'a' && root[0] <= 'z')) && root[1] == ':' &&
        (root[2] == 0 || (IsSep(root[2]) && root[3] == 0))) {
        out.drive = UpperAscii(root[0]);
        return true;
    }
    return false;
}

UINT GetDriveTypeA(LPCSTR root) {
    WinPath parsed;
    if (!ParseRoot(root, parsed)) return DRIVE_NO_ROOT_DIR;
    if (parsed.unc) {
        std::string folder;
        DWORD error;
        return RootFolder(parsed, folder, error) ? DRIVE_REMOTE : DRIVE_NO_ROOT_DIR;
    }
    HostDrive d;
    return DriveOf(parsed.drive, d) ? d.type : DRIVE_NO_ROOT_DIR;
}

static bool ReadSmallFile(const std::string &path, std::string &text) {
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[256];
    size_t got = fread(buffer, 1, sizeof buffer, file);
    fclose(file);
    text.assign(buffer, got);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return true;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, LPDWORD serial,
                           LPDWORD maxComponent, LPDWORD fsFlags, LPSTR fsName, DWORD fsNameSize) {
    WinPath parsed;
    std::string folder;
    DWORD error;
    if (HostCallFails("GetVolumeInformationA")) {
        HostSetLastError(HOST_ERROR_NOT_READY);
        return FALSE;
    }
    if (!ParseRoot(root, parsed)) {
        HostSetLastError(HOST_ERROR_INVALID_NAME);
        return FALSE;
    }
    UINT type;
    if (!RootFolder(parsed, folder, error, &type)) {
        HostSetLastError(error);
        return FALSE;
    }
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        HostSetLastError(HOST_ERROR_NOT_READY);
        return FALSE;
    }
    std::string text;
    ReadSmallFile(JoinNative(folder, ".windows-label"), text);
    if (label) {
        if (text.size() + 1 > labelSize) {
            HostSetLastError(HOST_ERROR_BAD_LENGTH);
            return FALSE;
        }
        memcpy(label, text.c_str(), text.size() + 1);
    }
    const char *fileSystem = type == DRIVE_REMOVABLE ? "FAT" : type == DRIVE_CDROM ? "CDFS" : "NTFS";
    if (fsName) {
        if (strlen(fileSystem) + 1 > fsNameSize) {
            HostSetLastError(HOST_ERROR_BAD_LENGTH);
            return FALSE;
        }
        strcpy(fsName, fileSystem);
    }
    if (serial) {
        std::string serialText;
        DWORD value = 0;
        if (ReadSmallFile(JoinNative(folder, ".windows-serial"), serialText)) {
            for (char c : serialText) {
                int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
                if (digit >= 0) value = value << 4 | (DWORD)digit;
            }
        } else {
            for (char c : folder) value = value * 31 + (unsigned char)c;
        }
        *serial = value;
    }
    if (maxComponent) *maxComponent = 255;
    if (fsFlags) *fsFlags = 0;
    return TRUE;
}

// --- file times -----------------------------------------------------------------------------

static int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = (unsigned)(year - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;  // days since 1970-01-01
}

static unsigned DaysInMonth(unsigned year, unsigned month) {
    static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME fileTime) {
    unsigned second = (time & 31) * 2, minute = (time >> 5) & 63, hour = time >> 11;
    unsigned day = date & 31, month = (date >> 5) & 15, year = 1980 + (date >> 9);
    if (HostCallFails("DosDateTimeToFileTime") || !fileTime || second > 59 || minute > 59 || hour > 23 ||
        month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    uint64_t ticks = (uint64_t)(seconds * 10000000 + 116444736000000000LL);
    fileTime->dwLowDateTime = (DWORD)ticks;
    fileTime->dwHighDateTime = (DWORD)(ticks >> 32);
    return TRUE;
}

// Windows takes the bias in force now, not the one of the date converted.
BOOL LocalFileTimeToFileTime(LPCFILETIME local, LPFILETIME utc) {
    if (!local || !utc) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    tzset();
    time_t now = time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    int64_t bias = (int64_t)parts.tm_gmtoff * 10000000;  // local minus UTC, in 100 ns ticks
    uint64_t ticks = (uint64_t)local->dwHighDateTime << 32 | local->dwLowDateTime;
    if ((bias > 0 && ticks < (uint64_t)bias) || (bias < 0 && ticks > UINT64_MAX - (uint64_t)-bias)) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ticks -= (uint64_t)bias;
    utc->dwLowDateTime = (DWORD)ticks;
    utc->dwHighDateTime = (DWORD)(ticks >> 32);
    return TRUE;
}

static struct timespec TimespecOf(LPCFILETIME ft) {
    struct timespec t;
    uint64_t ticks = ft ? ((uint64_t)ft->dwHighDateTime << 32 | ft->dwLowDateTime) : 0;
    if (ticks == 0 || ticks == UINT64_MAX) {  // "leave this time as it is"
        t.tv_sec = 0;
        t.tv_nsec = UTIME_OMIT;
        return t;
    }
    int64_t since1970 = (int64_t)(ticks - 116444736000000000ULL);
    if (ticks < 116444736000000000ULL) since1970 = -(int64_t)(116444736000000000ULL - ticks);
    int64_t seconds = since1970 / 10000000, rest = since1970 % 10000000;
    if (rest < 0) {
        rest += 10000000;
        seconds -= 1;
    }
    t.tv_sec = (time_t)seconds;
    t.tv_nsec = (long)(rest * 100);
    return t;
}

// The HANDLE is the HFILE of the old interface. Linux keeps no settable creation time.
BOOL SetFileTime(HANDLE handle, LPCFILETIME created, LPCFILETIME accessed, LPCFILETIME written) {
    OpenFile *file = FindFile((HFILE)(intptr_t)handle);
    if (!file) return FALSE;
    if (!Writes(file->access) || HostCallFails("SetFileTime")) {
        HostSetLastError(HOST_ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct timespec times[2] = {TimespecOf(accessed), TimespecOf(written)};
    if (futimens(file->fd, times) != 0) {
        HostSetLastError(ErrorOfErrno(errno, ""));
        return FALSE;
    }
    return TRUE;
}

// --- reset ----------------------------------------------------------------------------------

void HostResetFiles() {
    for (auto &entry : Files) close(entry.second.fd);
    Files.clear();
    for (FindState *state : FindHandles) delete state;
    FindHandles.clear();
    HostForgetFolderIndexes();
    ShortNames.clear();
    ResetCurrentDirectory();
    WriteBudget = -1;
    OutputWriteCount = 0;
}
