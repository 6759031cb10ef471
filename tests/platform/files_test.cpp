// Paths, file handles, folders, drives and file times of the host layer.
#include "tools/host/host.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Each test gets its own temporary folder mapped as drive C. HostReset is called on both sides of
// every test, so each test starts from what HostReset sets up and not from what the previous test
// left behind.
class HostFiles : public ::testing::Test {
protected:
    // Native path of the temporary folder that drive C maps to. Put, Get and the expected native
    // paths in the tests are all built from it.
    std::string root;

    void SetUp() override {
        HostReset();
        // mkdtemp replaces the trailing XXXXXX in place with a unique suffix, so the array must be
        // writable and the made name is read back from pattern.
        char pattern[] = "/tmp/kestro-platform-XXXXXX";
        // An ASSERT in SetUp stops the test before its body runs if the folder could not be made.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        HostMapDrive('C', root.c_str(), DRIVE_FIXED);
    }
    void TearDown() override {
        HostReset();
        // The path is single-quoted for the shell; neither the fixed prefix nor mkdtemp's suffix
        // holds a quote, so the quoting holds.
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    // Maps a Windows path through the host layer to its native path, or to the marker "(unmapped)"
    // when HostNativePath refuses it, so expectations stay plain string comparisons.
    std::string Native(const char *windowsPath) {
        char out[4096];
        if (!HostNativePath(windowsPath, out, sizeof out)) return "(unmapped)";
        return out;
    }
    void Put(const std::string &relative, const std::string &content) {
        // The temporary stream is written and closed at the end of this statement, so the file is
        // complete on disk before the next line runs.
        std::ofstream(root + "/" + relative, std::ios::binary) << content;
    }
    std::string Get(const std::string &relative) {
        // A missing file leaves the stream failed and the result empty.
        std::ifstream in(root + "/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// Drive C maps to the temporary folder and \\Server\Share to its share subfolder; table entries
// spell server and share names in other cases than the mapping did, so both are compared without
// regard to case.
TEST_F(HostFiles, PathsMapDrivesUncRootsAndRelativeNames) {
    mkdir((root + "/Dir").c_str(), 0777);
    mkdir((root + "/share").c_str(), 0777);
    HostMapUnc("Server", "Share", (root + "/share").c_str());
    // The current folder is set before the table, so the relative entries resolve against C:\Dir:
    // "f.txt" lands in Dir, "C:sub" uses drive C's current folder, and "\top" starts at the
    // drive's root.
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\Dir"));
    struct Case {
        const char *windows;
        std::string native;
    } cases[] = {
        {"C:\\Dir\\f.txt", root + "/Dir/f.txt"},
        {"c:/Dir/f.txt", root + "/Dir/f.txt"},
        {"C:\\dir\\F.TXT", root + "/Dir/F.TXT"},  // folder found without regard to case
        {"f.txt", root + "/Dir/f.txt"},
        {"..\\..\\..\\x", root + "/x"},             // never above the drive's root
        {"\\top", root + "/top"},
        {"C:sub", root + "/Dir/sub"},
        {"\\\\server\\SHARE\\d\\a.txt", root + "/share/d/a.txt"},
        {"//server/share/a", root + "/share/a"},
        {"Z:\\etc", "/etc"},
        {"Q:\\nothing", "(unmapped)"},
        {"\\\\other\\share\\x", "(unmapped)"},
    };
    // Each mismatch is reported with the Windows path that produced it.
    for (const Case &c : cases) EXPECT_EQ(Native(c.windows), c.native) << c.windows;
    char cwd[MAX_PATH];
    // On success the return is the length without the terminating zero, 6 for C:\Dir.
    EXPECT_EQ(GetCurrentDirectoryA(sizeof cwd, cwd), strlen("C:\\Dir"));
    EXPECT_STREQ(cwd, "C:\\Dir");
    // With 3 bytes the call returns 7, the 6 characters plus the terminating zero.
    EXPECT_EQ(GetCurrentDirectoryA(3, cwd), strlen("C:\\Dir") + 1);  // too small: the size needed
    // A refused change must leave the current folder as it was.
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\missing"));
    // The comma expression calls GetCurrentDirectoryA first and then hands cwd to the comparison.
    EXPECT_STREQ((GetCurrentDirectoryA(sizeof cwd, cwd), cwd), "C:\\Dir");
}

TEST_F(HostFiles, CreateWriteReadSeekClose) {
    // _lcreat makes the file, or empties one already there; only a handle above zero counts as
    // open.
    HFILE out = _lcreat("C:\\data.bin", 0);
    ASSERT_GT(out, 0);
    EXPECT_EQ(_lwrite(out, "hello world", 11), 11u);
    EXPECT_EQ(_lclose(out), 0);
    EXPECT_EQ(Get("data.bin"), "hello world");

    // The name is given in upper case yet must find the file written as data.bin.
    HFILE in = _lopen("C:\\DATA.BIN", OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_GT(in, 0);
    char buffer[32] = {};
    EXPECT_EQ(_llseek(in, 6, FILE_BEGIN), 6);
    EXPECT_EQ(_lread(in, buffer, 32), 5u);  // short at the end
    EXPECT_STREQ(buffer, "world");
    // Seeking 5 back from the end of the 11-byte file lands at 6.
    EXPECT_EQ(_llseek(in, -5, FILE_END), 6);
    // From position 6, going back 100 would reach -94, before the start, so the seek is refused.
    EXPECT_EQ(_llseek(in, -100, FILE_CURRENT), HFILE_ERROR);
    EXPECT_EQ(_lwrite(in, "x", 1), (UINT)HFILE_ERROR);  // opened for reading only
    EXPECT_EQ(_lclose(in), 0);
    // A second close of the same handle fails, and the closed handle can no longer be read.
    EXPECT_EQ(_lclose(in), HFILE_ERROR);
    EXPECT_EQ(_lread(in, buffer, 1), (UINT)HFILE_ERROR);
}

// Reads and seeks in every mix deliver the file's bytes at the position the program knows,
// whichever sharing mode the handle was opened with (a handle that denies writing reads
// ahead of what was asked).
TEST_F(HostFiles, ReadsAndSeeksDeliverTheFileAtItsPosition) {
    // The byte value depends on i/251 as well as on i*7, so it is not a function of i modulo 256
    // alone, and data taken from a wrong offset would not match in the memcmp.
    std::string data(200000, 0);
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)((i * 7 + i / 251) & 0xFF);
    Put("big.bin", data);
    // Traced from the start: reads of 4, 26 and 2048 reach 2078, the seek back 30 gives 2048, and
    // so on. The read of 2048 at 199990 returns only 10, and the read of 5 after it returns 0. The
    // seek by -200000 from 131076 is refused and leaves the position there, and the last read of
    // 200001 from 0 returns 200000.
    struct Step {
        char op;  // 'r' read count, 'b' seek from the start, 'c' from the position, 'e' from the end
        long value;
    } steps[] = {
        {'r', 4}, {'r', 26}, {'r', 2048}, {'c', -30}, {'r', 100}, {'c', 70000}, {'r', 2048},
        {'r', 100000}, {'b', 65530}, {'r', 12}, {'c', 0}, {'r', 65536}, {'e', -10}, {'r', 2048},
        {'r', 5}, {'b', 1}, {'r', 131072}, {'r', 3}, {'c', -200000}, {'r', 1}, {'b', 0}, {'r', 200001},
    };
    // The same steps run under three open modes; the third gives its sharing bits as a raw flag
    // value next to OF_READ.
    for (int mode : {OF_READ | OF_SHARE_DENY_WRITE, OF_READ | OF_SHARE_DENY_NONE, OF_READ | 0x10}) {
        SCOPED_TRACE(mode);
        HFILE in = _lopen("C:\\big.bin", mode);
        ASSERT_GT(in, 0);
        // The test's own model of the file position, moved only by what reads return and by seeks
        // that succeed.
        long position = 0;
        // Larger than the file, so the final 200001-byte request fits in the buffer.
        std::vector<char> buffer(250000);
        for (const Step &step : steps) {
            SCOPED_TRACE(std::string(1, step.op) + std::to_string(step.value));
            if (step.op == 'r') {
                // A read returns what lies between the position and the end of the file, and zero
                // at the end itself.
                long expected = std::min(step.value, (long)data.size() - position);
                ASSERT_EQ(_lread(in, buffer.data(), (UINT)step.value), (UINT)expected);
                ASSERT_EQ(memcmp(buffer.data(), data.data() + position, expected), 0);
                position += expected;
                continue;
            }
            // The position each seek should reach from its origin. Only a negative target is
            // expected to fail, and no step aims past the end.
            long target = step.op == 'b' ? step.value
                          : step.op == 'c' ? position + step.value
                                           : (long)data.size() + step.value;
            LONG at = _llseek(in, step.value, step.op == 'b' ? FILE_BEGIN : step.op == 'c' ? FILE_CURRENT : FILE_END);
            if (target < 0) {
                EXPECT_EQ(at, HFILE_ERROR);  // and the position stays
            } else {
                EXPECT_EQ(at, target);
                position = target;
            }
        }
        // After the last read of the whole file, the position must sit exactly at its end, 200000.
        EXPECT_EQ(_llseek(in, 0, FILE_CURRENT), (LONG)data.size());
        EXPECT_EQ(_lclose(in), 0);
    }
}

TEST_F(HostFiles, CreateFailsWhereWindowsRefuses) {
    mkdir((root + "/folder").c_str(), 0777);
    Put("locked.txt", "keep");
    chmod((root + "/locked.txt").c_str(), 0444);
    // Each refused path stands for one reason: an existing folder, a file without write
    // permission, a missing parent folder, a name holding * or ?, an unmapped drive, and a drive
    // root.
    const char *refused[] = {"C:\\folder", "C:\\locked.txt", "C:\\missing\\f.txt", "C:\\bad*name",
                             "C:\\a?b", "Q:\\f.txt", "C:\\"};
    for (const char *path : refused) EXPECT_EQ(_lcreat(path, 0), HFILE_ERROR) << path;
    // The refused create on the read-only file must not have emptied it.
    EXPECT_EQ(Get("locked.txt"), "keep");
    EXPECT_EQ(_lopen("C:\\nothing.txt", OF_READ), HFILE_ERROR);
    EXPECT_EQ(_lopen("C:\\folder", OF_READ), HFILE_ERROR);
}

TEST_F(HostFiles, WriteLimitFailsShortThenFails) {
    // With a limit of 10 bytes, the first write of 6 fits whole, the second gets the 4 bytes left,
    // and the third finds no room and fails.
    HostSetWriteLimit(10);
    HFILE out = _lcreat("C:\\full.bin", 0);
    ASSERT_GT(out, 0);
    EXPECT_EQ(_lwrite(out, "123456", 6), 6u);
    EXPECT_EQ(_lwrite(out, "abcdef", 6), 4u);  // what fits
    EXPECT_EQ(_lwrite(out, "z", 1), (UINT)HFILE_ERROR);
    _lclose(out);
    EXPECT_EQ(Get("full.bin"), "123456abcd");
    // HostOutputWrites is expected to report 3 after the three _lwrite calls, the refused one
    // among them.
    EXPECT_EQ(HostOutputWrites(), 3u);
}

TEST_F(HostFiles, NamesMatchWithoutRegardToCase) {
    mkdir((root + "/Docs").c_str(), 0777);
    Put("Docs/ReadMe.TXT", "text");
    HFILE in = _lopen("C:\\DOCS\\readme.txt", OF_READ);  // every level, as Windows compares names
    ASSERT_GT(in, 0);
    _lclose(in);
    // Creating over an existing name in another case rewrites that file; nothing new appears.
    HFILE out = _lcreat("C:\\docs\\README.txt", 0);
    ASSERT_GT(out, 0);
    EXPECT_EQ(_lwrite(out, "new", 3), 3u);
    _lclose(out);
    EXPECT_EQ(Get("Docs/ReadMe.TXT"), "new");
    WIN32_FIND_DATAA found;
    // The search is given in all lower case and must report the name with the case it has on disk.
    HANDLE find = FindFirstFileA("c:\\docs\\readme.txt", &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(found.cFileName, "ReadMe.TXT");  // the name as it is on disk
    EXPECT_TRUE(FindClose(find));
    EXPECT_FALSE(CreateDirectoryA("C:\\DOCS", nullptr));  // it exists, in another case
    // The refused create leaves its reason in GetLastError, read straight after the call.
    EXPECT_EQ(GetLastError(), 183u);
}

// Names found without regard to case follow what others do to the folder in the meantime.
TEST_F(HostFiles, NamesInAnotherCaseFollowChangesMadeOutside) {
    mkdir((root + "/idx").c_str(), 0777);
    WIN32_FIND_DATAA found;
    // Looks a path up with FindFirstFileA and returns the name found on disk, or "(none)". The
    // search is closed at once, so no handle stays open between the checks.
    auto onDisk = [&](const char *path) -> std::string {
        HANDLE find = FindFirstFileA(path, &found);
        if (find == INVALID_HANDLE_VALUE) return "(none)";
        FindClose(find);
        return found.cFileName;
    };
    // The first lookup comes before the file exists, so the later lookups must not keep reporting
    // "(none)" from it.
    EXPECT_EQ(onDisk("C:\\idx\\NEW.TXT"), "(none)");
    Put("idx/new.txt", "1");
    EXPECT_EQ(onDisk("C:\\idx\\NEW.TXT"), "new.txt");
    unlink((root + "/idx/new.txt").c_str());
    EXPECT_EQ(onDisk("C:\\idx\\NEW.TXT"), "(none)");
    Put("idx/New.Txt", "2");
    // The file is renamed outside the program: the old name must vanish, and the new one must be
    // found in another case.
    rename((root + "/idx/New.Txt").c_str(), (root + "/idx/Renamed.txt").c_str());
    EXPECT_EQ(onDisk("C:\\idx\\new.txt"), "(none)");
    EXPECT_EQ(onDisk("C:\\idx\\RENAMED.TXT"), "Renamed.txt");
    // Another folder under the same name.
    rename((root + "/idx").c_str(), (root + "/old").c_str());
    mkdir((root + "/idx").c_str(), 0777);
    Put("idx/Other.TXT", "3");
    // The new folder under the old name holds none of the old folder's files.
    EXPECT_EQ(onDisk("C:\\idx\\renamed.txt"), "(none)");
    EXPECT_EQ(onDisk("C:\\IDX\\other.txt"), "Other.TXT");
    // What the program makes itself is found at once.
    for (int i = 0; i < 50; i++) {
        std::string name = "C:\\idx\\Made" + std::to_string(i) + ".bin";
        HFILE out = _lcreat(name.c_str(), 0);
        ASSERT_GT(out, 0);
        _lclose(out);
        // Each created name is looked up straight after in a different case and must come back in
        // the exact case it was created with.
        EXPECT_EQ(onDisk(("c:\\idx\\MADE" + std::to_string(i) + ".BIN").c_str()), "Made" + std::to_string(i) + ".bin");
    }
}

// Every level of a path is matched on its own: exact where the name exists, in another case
// where only that exists, as given below the first level that does not exist at all; links
// are followed as the levels they stand for.
TEST_F(HostFiles, EachLevelOfAPathResolvesOnItsOwn) {
    // Mixed-case levels, a folder link, a link to a file and a link to a missing target supply
    // every kind of level the table below needs.
    ASSERT_EQ(system(("mkdir -p '" + root + "/Docs/Sub/deep'").c_str()), 0);
    Put("Docs/Sub/deep/f.txt", "12345");
    // A relative link target is resolved against the folder holding the link, so Docs/link stands
    // for Docs/Sub.
    ASSERT_EQ(symlink("Sub", (root + "/Docs/link").c_str()), 0);
    ASSERT_EQ(symlink("deep/f.txt", (root + "/Docs/Sub/tofile").c_str()), 0);
    ASSERT_EQ(symlink("missing", (root + "/Docs/Sub/dangling").c_str()), 0);
    struct Case {
        const char *path;
        const char *native;  // under the root
        const char *found;   // FindFirstFileA's name, or null when it finds nothing
        DWORD size;
    } cases[] = {
        {"C:\\Docs\\Sub\\deep\\f.txt", "/Docs/Sub/deep/f.txt", "f.txt", 5},
        {"C:\\docs\\Sub\\deep\\f.txt", "/Docs/Sub/deep/f.txt", "f.txt", 5},   // the top level only
        {"C:\\Docs\\Sub\\deep\\F.TXT", "/Docs/Sub/deep/f.txt", "f.txt", 5},   // the last level only
        {"C:\\DOCS\\sub\\DEEP\\F.txt", "/Docs/Sub/deep/f.txt", "f.txt", 5},   // every level
        {"C:\\Docs\\SUB\\deep\\new.txt", "/Docs/Sub/deep/new.txt", nullptr, 0},
        {"C:\\docs\\Sub\\nope\\x\\Y", "/Docs/Sub/nope/x/Y", nullptr, 0},
        {"C:\\Docs\\Sub\\deep\\f.txt\\x", "/Docs/Sub/deep/f.txt/x", nullptr, 0},  // a file as a folder
        {"C:\\docs\\LINK\\deep\\f.txt", "/Docs/link/deep/f.txt", "f.txt", 5},
        {"C:\\Docs\\Sub\\TOFILE", "/Docs/Sub/tofile", "tofile", 5},            // what the link names
        {"C:\\Docs\\Sub\\dangling", "/Docs/Sub/dangling", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Native is checked for every case, also those FindFirstFileA cannot find: levels below
        // the first missing one keep the case they were given, as in /Docs/Sub/nope/x/Y.
        EXPECT_EQ(Native(c.path), root + c.native);
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA(c.path, &found);
        if (!c.found) {
            EXPECT_EQ(find, INVALID_HANDLE_VALUE);
            continue;
        }
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        EXPECT_STREQ(found.cFileName, c.found);
        EXPECT_EQ(found.nFileSizeLow, c.size);
        // Every entry found here is expected with attribute 0x20, also the one reached through the
        // file link, whose size is its target's 5 bytes.
        EXPECT_EQ(found.dwFileAttributes, 0x20u);
        FindClose(find);
    }
}

// Names in another case stay found however many folders a run fills, also in folders left
// long ago and changed from outside since, and in one folder holding thousands of names.
TEST_F(HostFiles, NamesInAnotherCaseAcrossManyFolders) {
    WIN32_FIND_DATAA found;
    auto onDisk = [&](const std::string &path) -> std::string {
        HANDLE find = FindFirstFileA(path.c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) return "(none)";
        FindClose(find);
        return found.cFileName;
    };
    // 150 folders of 40 files each, 6000 files in all, are made through the program. After each
    // folder, one of its files is looked up in another case.
    const int folders = 150;
    for (int i = 0; i < folders; i++) {
        std::string folder = "C:\\Dir" + std::to_string(i);
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        for (int j = 0; j < 40; j++) {
            HFILE out = _lcreat((folder + "\\File" + std::to_string(j) + ".Txt").c_str(), 0);
            ASSERT_GT(out, 0);
            _lclose(out);
        }
        ASSERT_EQ(onDisk("c:\\DIR" + std::to_string(i) + "\\file7.TXT"), "File7.Txt");
    }
    // Back to the first folders, which others have changed in the meantime.
    for (int i = 0; i < 5; i++) {
        // These changes go through the host file system directly, not through the host layer.
        std::string native = root + "/Dir" + std::to_string(i);
        Put("Dir" + std::to_string(i) + "/Outside.Dat", "x");
        unlink((native + "/File3.Txt").c_str());
        EXPECT_EQ(onDisk("C:\\dir" + std::to_string(i) + "\\OUTSIDE.DAT"), "Outside.Dat") << i;
        EXPECT_EQ(onDisk("C:\\dir" + std::to_string(i) + "\\FILE3.TXT"), "(none)") << i;
        EXPECT_EQ(onDisk("C:\\dir" + std::to_string(i) + "\\FILE39.TXT"), "File39.Txt") << i;
    }
    // One folder with more names than are otherwise kept indexed.
    ASSERT_TRUE(CreateDirectoryA("C:\\Big", nullptr));
    // Put writes natively, so these 6000 names appear without the host layer creating any of them.
    for (int j = 0; j < 6000; j++) Put("Big/Name" + std::to_string(j), "");
    // Steps of 599 sample 11 names, from Name0 to Name5990, across the folder.
    for (int j = 0; j < 6000; j += 599) EXPECT_EQ(onDisk("C:\\big\\NAME" + std::to_string(j)), "Name" + std::to_string(j));
    HFILE out = _lcreat("C:\\BIG\\name17", 0);  // rewrites the one there
    ASSERT_GT(out, 0);
    _lclose(out);
    EXPECT_EQ(onDisk("C:\\Big\\NAME17"), "Name17");
    // The names run from 0 to 5999, so name6000 must not be found.
    EXPECT_EQ(onDisk("C:\\Big\\name6000"), "(none)");
}

// A folder looked up again and again is seen as it is at each lookup, whatever changed it in
// between: its attributes and times, any level of its path removed, renamed or replaced, a
// link on the way, the drive mapped elsewhere, the current folder moved.
TEST_F(HostFiles, FoldersFoundAgainFollowEveryChange) {
    // Describes what FindFirstFileA reports for a path: the name, the attributes in hex and the
    // low 32 bits of the write time.
    auto look = [&](const char *path) -> std::string {
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA(path, &found);
        if (find == INVALID_HANDLE_VALUE) return "(none)";
        EXPECT_TRUE(FindClose(find));
        char text[320];
        snprintf(text, sizeof text, "%s attr=0x%X write=%u", found.cFileName, (unsigned)found.dwFileAttributes,
                 (unsigned)found.ftLastWriteTime.dwLowDateTime);
        return text;
    };
    auto fresh = [&](const std::string &relative) {
        // What a lookup must say, worked out on the host directly.
        struct stat st;
        std::string native = root + "/" + relative;
        if (stat(native.c_str(), &st) != 0) return std::string("(none)");
        // stat's time since 1970 becomes 100-nanosecond ticks since 1601 by adding
        // 116444736000000000. For the first step's 1000000000 seconds that gives
        // 126444736000000000, and only the low 32 bits are compared, as look prints them.
        uint64_t ticks = (uint64_t)st.st_mtim.tv_sec * 10000000 + st.st_mtim.tv_nsec / 100 + 116444736000000000ULL;
        char text[160];
        snprintf(text, sizeof text, "%s attr=0x%X write=%u", relative.substr(relative.rfind('/') + 1).c_str(),
                 (S_ISDIR(st.st_mode) ? 0x10u : 0x20u) | ((st.st_mode & 0222) ? 0u : 1u), (unsigned)(DWORD)ticks);
        return std::string(text);
    };
    auto setTime = [&](const std::string &relative, time_t seconds) {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (root + "/" + relative).c_str(), times, 0), 0);
    };
    ASSERT_EQ(system(("mkdir -p '" + root + "/a/b/c' '" + root + "/other/b/c'").c_str()), 0);
    // The two trees get different write times, so swapping one for the other changes what a
    // correct lookup reports.
    setTime("a/b/c", 1000000000);
    setTime("other/b/c", 1100000000);
    // Holds the original tree once it is moved aside. Later steps reuse it as a link target and
    // finally as the drive's new root.
    std::string scratch = root + "/scratch";
    struct Step {
        const char *what;
        std::function<void()> change;
        const char *path;      // looked up twice in a row before the change and after it
        const char *relative;  // where it should be found under the root now (null: nowhere)
    } steps[] = {
        {"as made", [] {}, "C:\\a\\b\\c", "a/b/c"},
        {"write time set", [&] { setTime("a/b/c", 1200000000); }, "C:\\a\\b\\c", "a/b/c"},
        {"read-only", [&] { chmod((root + "/a/b/c").c_str(), 0555); }, "C:\\a\\b\\c", "a/b/c"},
        {"writable again", [&] { chmod((root + "/a/b/c").c_str(), 0755); }, "C:\\a\\b\\c", "a/b/c"},
        {"a name made inside", [&] { Put("a/b/c/new.txt", "x"); }, "C:\\a\\b\\c", "a/b/c"},
        {"made by the program inside",
         [&] { _lclose(_lcreat("C:\\a\\b\\c\\made.txt", 0)); }, "C:\\a\\b\\c", "a/b/c"},
        {"folder made by the program",
         [&] { EXPECT_TRUE(CreateDirectoryA("C:\\a\\b\\c\\d", nullptr)); }, "C:\\a\\b\\c\\d", "a/b/c/d"},
        {"middle level renamed", [&] { rename((root + "/a/b").c_str(), (root + "/a/x").c_str()); },
         "C:\\a\\b\\c", nullptr},
        {"found under the new name", [] {}, "C:\\a\\x\\c", "a/x/c"},
        {"renamed back", [&] { rename((root + "/a/x").c_str(), (root + "/a/b").c_str()); }, "C:\\a\\b\\c", "a/b/c"},
        {"top level replaced by another tree",
         [&] {
             // Moving a aside first frees the name for other. The new a/b/c then carries time
             // 1100000000.
             rename((root + "/a").c_str(), scratch.c_str());
             rename((root + "/other").c_str(), (root + "/a").c_str());
         },
         "C:\\a\\b\\c", "a/b/c"},
        {"last level removed and a file made in its place",
         [&] {
             ASSERT_EQ(rmdir((root + "/a/b/c").c_str()), 0);
             // The expected entry becomes a file named c with attribute 0x20.
             Put("a/b/c", "now a file");
         },
         "C:\\a\\b\\c", "a/b/c"},
        {"a level replaced by a link to the old tree",
         [&] {
             ASSERT_EQ(system(("rm -rf '" + root + "/a'").c_str()), 0);
             // The link points to the original tree, where the step that made a folder by the
             // program left b/c/d.
             ASSERT_EQ(symlink(scratch.c_str(), (root + "/a").c_str()), 0);
         },
         "C:\\a\\b\\c\\d", "a/b/c/d"},
        {"the linked tree changes", [&] { setTime("a/b/c/d", 1300000000); }, "C:\\a\\b\\c\\d", "a/b/c/d"},
        {"the drive mapped elsewhere",
         [&] {
             // The new drive root needs its own a/b/c/d before the map switches, with a time none
             // of the earlier steps used.
             ASSERT_EQ(system(("mkdir -p '" + scratch + "/a/b/c/d'").c_str()), 0);
             setTime("scratch/a/b/c/d", 1400000000);
             HostMapDrive('C', scratch.c_str(), DRIVE_FIXED);
         },
         "C:\\a\\b\\c\\d", "scratch/a/b/c/d"},
    };
    // Each path is looked up twice before its change and twice after. The later pair must both
    // match what stat says now, so any result carried over from before the change shows up as a
    // failure.
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        look(step.path);
        look(step.path);
        step.change();
        std::string expected = step.relative ? fresh(step.relative) : "(none)";
        EXPECT_EQ(look(step.path), expected);
        EXPECT_EQ(look(step.path), expected);
    }
    // Relative paths follow the current folder.
    HostMapDrive('C', root.c_str(), DRIVE_FIXED);
    ASSERT_EQ(system(("mkdir -p '" + root + "/one/sub' '" + root + "/two/sub'").c_str()), 0);
    setTime("one/sub", 1500000000);
    setTime("two/sub", 1600000000);
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\one"));
    // "sub" is relative and resolves against the current folder. one/sub and two/sub have
    // different times, so a result tied to the wrong folder is caught.
    EXPECT_EQ(look("sub"), fresh("one/sub"));
    EXPECT_EQ(look("sub"), fresh("one/sub"));
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\two"));
    EXPECT_EQ(look("sub"), fresh("two/sub"));
    // More folders than are kept: the first ones are still seen as they are now.
    for (int i = 0; i < 300; i++) {
        std::string name = "many/f" + std::to_string(i);
        ASSERT_EQ(system(("mkdir -p '" + root + "/" + name + "'").c_str()), 0);
        std::string path = "C:\\many\\f" + std::to_string(i);
        look(path.c_str());
        EXPECT_EQ(look(path.c_str()), fresh(name));
    }
    // Every 37th folder, nine from f0 to f296, gets its own new time, the first ones among them
    // looked up long before.
    for (int i = 0; i < 300; i += 37) {
        std::string name = "many/f" + std::to_string(i);
        setTime(name, 1700000000 + i);
        EXPECT_EQ(look(("C:\\many\\f" + std::to_string(i)).c_str()), fresh(name)) << i;
    }
}

TEST_F(HostFiles, FindFirstFileLooksUpExactPathsAndPatterns) {
    mkdir((root + "/sub").c_str(), 0777);
    Put("sub/a.txt", "12345");
    Put("sub/b.dat", "");
    // Without write permission, b.dat is expected with attribute 0x21 in the table.
    chmod((root + "/sub/b.dat").c_str(), 0444);
    WIN32_FIND_DATAA found;
    struct Case {
        const char *path;
        const char *name;  // null: not found
        // error is compared only where name is null. It is 2 where the folder exists but the name
        // does not, and 3 where a folder on the way or the drive is missing.
        DWORD attributes, size, error;
    } cases[] = {
        {"C:\\sub\\a.txt", "a.txt", 0x20, 5, 0},
        {"C:\\sub", "sub", FILE_ATTRIBUTE_DIRECTORY, 0, 0},
        {"C:\\sub\\b.dat", "b.dat", 0x21, 0, 0},  // no write permission: read-only
        {"C:\\sub\\*.TXT", "a.txt", 0x20, 5, 0},
        {"C:\\sub\\?.dat", "b.dat", 0x21, 0, 0},
        {"C:\\sub\\c.txt", nullptr, 0, 0, 2},
        {"C:\\none\\c.txt", nullptr, 0, 0, 3},
        {"C:\\sub\\", nullptr, 0, 0, 2},  // a trailing separator finds nothing
        {"C:\\", nullptr, 0, 0, 2},         // nor does a root
        {"Q:\\sub", nullptr, 0, 0, 3},
    };
    for (const Case &c : cases) {
        HANDLE find = FindFirstFileA(c.path, &found);
        if (!c.name) {
            EXPECT_EQ(find, INVALID_HANDLE_VALUE) << c.path;
            EXPECT_EQ(GetLastError(), c.error) << c.path;
            continue;
        }
        ASSERT_NE(find, INVALID_HANDLE_VALUE) << c.path;
        EXPECT_STREQ(found.cFileName, c.name) << c.path;
        EXPECT_EQ(found.dwFileAttributes, c.attributes) << c.path;
        EXPECT_EQ(found.nFileSizeLow, c.size) << c.path;
        EXPECT_TRUE(FindClose(find));
        EXPECT_FALSE(FindClose(find));  // closed once only
    }
}

TEST_F(HostFiles, CreateDirectoryNeedsItsParentAndANewName) {
    EXPECT_TRUE(CreateDirectoryA("C:\\new", nullptr));
    // Forward slashes and a trailing separator are accepted, and the new folder is then checked
    // natively.
    EXPECT_TRUE(CreateDirectoryA("C:/new/deeper/", nullptr));
    struct stat st;
    EXPECT_EQ(stat((root + "/new/deeper").c_str(), &st), 0);
    struct Case {
        const char *path;
        DWORD error;
    } refused[] = {{"C:\\new", 183}, {"C:\\gone\\x", 3}, {"C:\\", 5}, {"Q:\\x", 3}, {"C:\\a|b", 123}};
    // Each refused create is checked together with its reason code.
    for (const Case &c : refused) {
        EXPECT_FALSE(CreateDirectoryA(c.path, nullptr)) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    Put("file", "");
    EXPECT_FALSE(CreateDirectoryA("C:\\file\\x", nullptr));  // a file where a folder should be
}

TEST_F(HostFiles, DriveTypesAndVolumeLabels) {
    // The label and the serial come from two dot-files in the drive's native folder. The serial
    // text 1234-ABCD is expected back as 0x1234ABCD, its dash dropped.
    std::string floppy = root + "/floppy";
    mkdir(floppy.c_str(), 0777);
    std::ofstream(floppy + "/.windows-label") << "PKBACK# 001\n";
    std::ofstream(floppy + "/.windows-serial") << "1234-ABCD\n";
    HostMapDrive('A', floppy.c_str(), DRIVE_REMOVABLE);
    // An empty native path stands for a drive with no disk in it.
    HostMapDrive('D', "", DRIVE_CDROM);  // a drive without a disk
    HostMapUnc("srv", "pub", root.c_str());
    struct Case {
        const char *root;
        UINT type;
    } types[] = {{"C:\\", DRIVE_FIXED}, {"C:", DRIVE_FIXED},       {"c:/", DRIVE_FIXED},
                 {"A:\\", DRIVE_REMOVABLE}, {"D:\\", DRIVE_CDROM},   {"Q:\\", DRIVE_NO_ROOT_DIR},
                 {"C:\\sub\\", DRIVE_NO_ROOT_DIR}, {"\\\\srv\\pub\\", DRIVE_REMOTE},
                 {"\\\\srv\\other\\", DRIVE_NO_ROOT_DIR}, {nullptr, DRIVE_FIXED}};  // current: Z:
    for (const Case &c : types) EXPECT_EQ(GetDriveTypeA(c.root), c.type) << (c.root ? c.root : "(null)");

    char label[32], fileSystem[16];
    // serial and longest start at 0, so the values expected below can only come from the call.
    DWORD serial = 0, longest = 0, flags = 1;
    ASSERT_TRUE(GetVolumeInformationA("A:", label, sizeof label, &serial, &longest, &flags, fileSystem, sizeof fileSystem));
    EXPECT_STREQ(label, "PKBACK# 001");  // without its line end
    EXPECT_EQ(serial, 0x1234ABCDu);
    EXPECT_EQ(longest, 255u);
    EXPECT_STREQ(fileSystem, "FAT");
    // Null pointers skip the outputs the caller does not want.
    ASSERT_TRUE(GetVolumeInformationA("C:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_STREQ(label, "");  // no label file
    // The label does not fit in 5 bytes, so the call fails.
    EXPECT_FALSE(GetVolumeInformationA("A:\\", label, 5, nullptr, nullptr, nullptr, nullptr, 0));  // too small
    EXPECT_FALSE(GetVolumeInformationA("D:", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), 21u);  // not ready
    EXPECT_FALSE(GetVolumeInformationA("Q:", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
}

TEST_F(HostFiles, SharingFollowsTheDenyModes) {
    Put("shared.bin", "data");
    HFILE writer = _lopen("C:\\shared.bin", OF_WRITE | OF_SHARE_DENY_NONE);
    ASSERT_GT(writer, 0);
    // Another writer makes an open that denies writing fail (the program opening itself).
    EXPECT_EQ(_lopen("C:\\shared.bin", OF_READ | OF_SHARE_DENY_WRITE), HFILE_ERROR);
    EXPECT_EQ(GetLastError(), 32u);
    // A reader that denies nobody still opens while the writer is open.
    HFILE reader = _lopen("C:\\shared.bin", OF_READ | OF_SHARE_DENY_NONE);
    EXPECT_GT(reader, 0);
    _lclose(writer);
    // With the writer closed, an open that denies writing succeeds, since the reader still open
    // denies nothing.
    HFILE guard = _lopen("C:\\shared.bin", OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_GT(guard, 0);
    EXPECT_EQ(_lcreat("C:\\shared.bin", 0), HFILE_ERROR);  // writers are kept out now
    EXPECT_EQ(_lopen("C:\\shared.bin", OF_READWRITE), HFILE_ERROR);
    HFILE second = _lopen("C:\\shared.bin", OF_READ | OF_SHARE_DENY_NONE);
    EXPECT_GT(second, 0);
    // Two opens of one file get distinct handles.
    EXPECT_NE(second, guard);
    _lclose(second);
    _lclose(guard);
    _lclose(reader);
    // Once every handle is closed, creating over the file is allowed again.
    EXPECT_GT(_lcreat("C:\\shared.bin", 0), 0);
}

TEST_F(HostFiles, WriteOfNothingCutsTheFileAtThePosition) {
    Put("cut.bin", "0123456789");
    HFILE file = _lopen("C:\\cut.bin", OF_READWRITE);
    ASSERT_GT(file, 0);
    // Writing zero bytes at position 4 cuts the 10-byte file to its first 4 bytes.
    EXPECT_EQ(_llseek(file, 4, FILE_BEGIN), 4);
    EXPECT_EQ(_lwrite(file, "", 0), 0u);
    _lclose(file);
    EXPECT_EQ(Get("cut.bin"), "0123");
}

// FILETIME ticks of a DOS date and time, as Python's datetime counts them.
unsigned long long PythonTicks(int year, int month, int day, int hour, int minute, int second) {
    // python3 is run through a shell. If it cannot be started or its number cannot be read, ticks
    // stays 0, which fails the comparison instead of aborting the test.
    char command[256];
    snprintf(command, sizeof command,
             "python3 -c \"import datetime as d; print(int((d.datetime(%d,%d,%d,%d,%d,%d)-d.datetime(1601,1,1))"
             ".total_seconds())*10**7)\"",
             year, month, day, hour, minute, second);
    FILE *pipe = popen(command, "r");
    unsigned long long ticks = 0;
    if (pipe) {
        if (fscanf(pipe, "%llu", &ticks) != 1) ticks = 0;
        pclose(pipe);
    }
    return ticks;
}

TEST_F(HostFiles, DosDateTimeConvertsAndRefusesImpossibleStamps) {
    struct Case {
        int year, month, day, hour, minute, second;
    } valid[] = {{1980, 1, 1, 0, 0, 0}, {2024, 5, 17, 12, 30, 58}, {2000, 2, 29, 23, 59, 58}, {2107, 12, 31, 1, 2, 4}};
    // The valid dates span the year field's lowest value 0, which is 1980, to its highest 127,
    // which is 2107, with a leap day between.
    for (const Case &c : valid) {
        // A DOS date packs year-1980 from bit 9 up, the month from bit 5 and the day below it; the
        // time packs the hour from bit 11, the minute from bit 5 and the seconds halved. For
        // 2024-05-17 12:30:58 that gives date 22705 and time 25565.
        WORD date = (WORD)((c.year - 1980) << 9 | c.month << 5 | c.day);
        WORD time = (WORD)(c.hour << 11 | c.minute << 5 | c.second / 2);
        FILETIME ft;
        ASSERT_TRUE(DosDateTimeToFileTime(date, time, &ft)) << c.year;
        unsigned long long ticks = (unsigned long long)ft.dwHighDateTime << 32 | ft.dwLowDateTime;
        EXPECT_EQ(ticks, PythonTicks(c.year, c.month, c.day, c.hour, c.minute, c.second)) << c.year;
    }
    struct Bad {
        WORD date, time;
    } invalid[] = {{0, 0},                         // day 0, month 0
                   {(44 << 9) | (2 << 5) | 31, 0},  // 31 February
                   {(43 << 9) | (2 << 5) | 29, 0},  // 29 February 2023
                   {(44 << 9) | (13 << 5) | 1, 0},  // month 13
                   {(44 << 9) | (1 << 5) | 1, 24 << 11},
                   {(44 << 9) | (1 << 5) | 1, 60 << 5},
                   {(44 << 9) | (1 << 5) | 1, 30}};  // 60 seconds
    // In the table, 24 << 11 puts hour 24 and 60 << 5 puts minute 60 into the time.
    for (const Bad &b : invalid) {
        // Preset to 7 so that a failing call can be seen to leave the output untouched.
        FILETIME ft = {7, 7};
        EXPECT_FALSE(DosDateTimeToFileTime(b.date, b.time, &ft)) << b.date << " " << b.time;
        EXPECT_EQ(ft.dwLowDateTime, 7u);
    }
}

TEST_F(HostFiles, LocalTimesTakeTheCurrentBiasAndStampTheFile) {
    // The old TZ is kept so the test's zone can be undone at the end.
    const char *saved = getenv("TZ");
    std::string oldZone = saved ? saved : "";
    setenv("TZ", "UTC-2", 1);  // two hours east of UTC
    FILETIME local, utc;
    // The stamp is 2024-05-17 12:30:00 local time.
    ASSERT_TRUE(DosDateTimeToFileTime((44 << 9) | (5 << 5) | 17, (12 << 11) | (30 << 5), &local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    unsigned long long l = (unsigned long long)local.dwHighDateTime << 32 | local.dwLowDateTime;
    unsigned long long u = (unsigned long long)utc.dwHighDateTime << 32 | utc.dwLowDateTime;
    // Two hours in 100-nanosecond ticks is 72,000,000,000.
    EXPECT_EQ(l - u, 2ull * 3600 * 10000000);

    HFILE out = _lcreat("C:\\stamped.txt", 0);
    ASSERT_GT(out, 0);
    // The HFILE is passed as a HANDLE through intptr_t, and all three times are set to the UTC
    // value.
    EXPECT_TRUE(SetFileTime((HANDLE)(intptr_t)out, &utc, &utc, &utc));
    _lclose(out);
    struct stat st;
    // stat must show the 10:30 UTC instant as both the write time and the access time.
    ASSERT_EQ(stat((root + "/stamped.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1715941800);  // 2024-05-17 10:30:00 UTC
    EXPECT_EQ(st.st_atime, 1715941800);

    HFILE in = _lopen("C:\\stamped.txt", OF_READ);
    EXPECT_FALSE(SetFileTime((HANDLE)(intptr_t)in, &utc, &utc, &utc));  // needs write access
    _lclose(in);
    EXPECT_FALSE(SetFileTime((HANDLE)(intptr_t)in, &utc, &utc, &utc));  // a closed handle
    if (saved) setenv("TZ", oldZone.c_str(), 1);
    else unsetenv("TZ");
}

TEST_F(HostFiles, InjectedFailuresComeBackAsCallResults) {
    Put("f.txt", "x");
    // A count of 1 makes only the next _lopen fail.
    HostFailCall("_lopen", 1);
    EXPECT_EQ(_lopen("C:\\f.txt", OF_READ), HFILE_ERROR);
    HFILE in = _lopen("C:\\f.txt", OF_READ);  // only the one call failed
    ASSERT_GT(in, 0);
    char c;
    // -1 keeps _lread failing on each call, as the two failures below show, until the count is set
    // back to 0.
    HostFailCall("_lread", -1);
    EXPECT_EQ(_lread(in, &c, 1), (UINT)HFILE_ERROR);
    EXPECT_EQ(_lread(in, &c, 1), (UINT)HFILE_ERROR);
    HostFailCall("_lread", 0);
    EXPECT_EQ(_lread(in, &c, 1), 1u);
    _lclose(in);
}

// A wildcard search hands out every name once, "." and ".." included below a root, and a
// link is reported as a reparse point, never followed.
TEST_F(HostFiles, FindNextFileWalksAFolderAndReportsLinks) {
    ASSERT_EQ(mkdir((root + "/f").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((root + "/f/sub").c_str(), 0777), 0);
    Put("f/a.txt", "a");
    Put("f/b.txt", "b");
    // The link's target is the host's root folder; the search must report the link itself.
    ASSERT_EQ(symlink("/", (root + "/f/link").c_str()), 0);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("C:\\f\\*", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::string> names;
    DWORD linkAttributes = 0;
    do {
        names.push_back(found.cFileName);
        if (names.back() == "link") linkAttributes = found.dwFileAttributes;
    } while (FindNextFileA(search, &found));
    // The loop stops when FindNextFileA fails, and the reason must be the end of the listing.
    EXPECT_EQ(GetLastError(), 18u);  // ERROR_NO_MORE_FILES
    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindNextFileA(search, &found));  // closed
    // The order of the listing is not part of what is checked, so the names are sorted first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.txt", "b.txt", "link", "sub"}));
    EXPECT_TRUE(linkAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Files go with DeleteFileA (a read-only one only once the attribute is cleared), folders with
// RemoveDirectoryA once empty, and a link to a folder goes as a link, leaving its target.
TEST_F(HostFiles, DeleteAndRemoveAsWindowsDoes) {
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((root + "/keep").c_str(), 0777), 0);
    Put("d/file.txt", "x");
    Put("keep/target.txt", "kept");
    ASSERT_EQ(symlink((root + "/keep").c_str(), (root + "/d/link").c_str()), 0);
    // Setting the read-only attribute makes the following delete be refused.
    EXPECT_TRUE(SetFileAttributesA("C:\\d\\file.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(DeleteFileA("C:\\d\\file.txt"));
    EXPECT_EQ(GetLastError(), 5u);  // ERROR_ACCESS_DENIED
    EXPECT_FALSE(RemoveDirectoryA("C:\\d"));
    EXPECT_EQ(GetLastError(), 145u);  // ERROR_DIR_NOT_EMPTY
    EXPECT_TRUE(SetFileAttributesA("C:\\d\\file.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileA("C:\\d\\file.txt"));
    EXPECT_FALSE(DeleteFileA("C:\\d\\file.txt"));
    EXPECT_EQ(GetLastError(), 2u);  // ERROR_FILE_NOT_FOUND
    // RemoveDirectoryA on the link removes only the link; the target file is read back afterwards
    // to show it stayed.
    EXPECT_TRUE(RemoveDirectoryA("C:\\d\\link"));
    EXPECT_EQ(Get("keep/target.txt"), "kept");
    // With the file and the link gone, d is empty and can be removed; stat on it must then fail.
    EXPECT_TRUE(RemoveDirectoryA("C:\\d"));
    struct stat st;
    EXPECT_NE(stat((root + "/d").c_str(), &st), 0);
}

}  // namespace
