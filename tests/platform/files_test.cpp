// Paths, file handles, folders, drives and file times of the host layer.
#include "platform/posix/host.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

class HostFiles : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override {
        HostReset();
        char pattern[] = "/tmp/kestro-platform-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        HostMapDrive('C', root.c_str(), DRIVE_FIXED);
    }
    void TearDown() override {
        HostReset();
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    std::string Native(const char *windowsPath) {
        char out[4096];
        if (!HostNativePath(windowsPath, out, sizeof out)) return "(unmapped)";
        return out;
    }
    void Put(const std::string &relative, const std::string &content) {
        std::ofstream(root + "/" + relative, std::ios::binary) << content;
    }
    std::string Get(const std::string &relative) {
        std::ifstream in(root + "/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(HostFiles, PathsMapDrivesUncRootsAndRelativeNames) {
    mkdir((root + "/Dir").c_str(), 0777);
    mkdir((root + "/share").c_str(), 0777);
    HostMapUnc("Server", "Share", (root + "/share").c_str());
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
    for (const Case &c : cases) EXPECT_EQ(Native(c.windows), c.native) << c.windows;
    char cwd[MAX_PATH];
    EXPECT_EQ(GetCurrentDirectoryA(sizeof cwd, cwd), strlen("C:\\Dir"));
    EXPECT_STREQ(cwd, "C:\\Dir");
    EXPECT_EQ(GetCurrentDirectoryA(3, cwd), strlen("C:\\Dir") + 1);  // too small: the size needed
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\missing"));
    EXPECT_STREQ((GetCurrentDirectoryA(sizeof cwd, cwd), cwd), "C:\\Dir");
}

TEST_F(HostFiles, CreateWriteReadSeekClose) {
    HFILE out = _lcreat("C:\\data.bin", 0);
    ASSERT_GT(out, 0);
    EXPECT_EQ(_lwrite(out, "hello world", 11), 11u);
    EXPECT_EQ(_lclose(out), 0);
    EXPECT_EQ(Get("data.bin"), "hello world");

    HFILE in = _lopen("C:\\DATA.BIN", OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_GT(in, 0);
    char buffer[32] = {};
    EXPECT_EQ(_llseek(in, 6, FILE_BEGIN), 6);
    EXPECT_EQ(_lread(in, buffer, 32), 5u);  // short at the end
    EXPECT_STREQ(buffer, "world");
    EXPECT_EQ(_llseek(in, -5, FILE_END), 6);
    EXPECT_EQ(_llseek(in, -100, FILE_CURRENT), HFILE_ERROR);
    EXPECT_EQ(_lwrite(in, "x", 1), (UINT)HFILE_ERROR);  // opened for reading only
    EXPECT_EQ(_lclose(in), 0);
    EXPECT_EQ(_lclose(in), HFILE_ERROR);
    EXPECT_EQ(_lread(in, buffer, 1), (UINT)HFILE_ERROR);
}

TEST_F(HostFiles, CreateFailsWhereWindowsRefuses) {
    mkdir((root + "/folder").c_str(), 0777);
    Put("locked.txt", "keep");
    chmod((root + "/locked.txt").c_str(), 0444);
    const char *refused[] = {"C:\\folder", "C:\\locked.txt", "C:\\missing\\f.txt", "C:\\bad*name",
                             "C:\\a?b", "Q:\\f.txt", "C:\\"};
    for (const char *path : refused) EXPECT_EQ(_lcreat(path, 0), HFILE_ERROR) << path;
    EXPECT_EQ(Get("locked.txt"), "keep");
    EXPECT_EQ(_lopen("C:\\nothing.txt", OF_READ), HFILE_ERROR);
    EXPECT_EQ(_lopen("C:\\folder", OF_READ), HFILE_ERROR);
}

TEST_F(HostFiles, WriteLimitFailsShortThenFails) {
    HostSetWriteLimit(10);
    HFILE out = _lcreat("C:\\full.bin", 0);
    ASSERT_GT(out, 0);
    EXPECT_EQ(_lwrite(out, "123456", 6), 6u);
    EXPECT_EQ(_lwrite(out, "abcdef", 6), 4u);  // what fits
    EXPECT_EQ(_lwrite(out, "z", 1), (UINT)HFILE_ERROR);
    _lclose(out);
    EXPECT_EQ(Get("full.bin"), "123456abcd");
    EXPECT_EQ(HostOutputWrites(), 3u);
}

}  // namespace
