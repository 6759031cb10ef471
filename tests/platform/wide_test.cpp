// The host layer's wide-character calls: MultiByteToWideChar and WideCharToMultiByte as
// documented (UTF-8 strict and lenient, code pages 1252 and 932, the default character and
// whether it was used, sizes asked for and buffers too small), and CreateFileW,
// CreateDirectoryW and FindFirstFileW meeting the A calls on the same files.
#include "tools/host/host.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Builds an expected wide string from a brace list so table rows can spell out code units inline;
// W({}) gives the empty vector that the refused rows expect.
std::vector<WCHAR> W(std::initializer_list<WCHAR> units) { return std::vector<WCHAR>(units); }

// Converts the text with its explicit length, so no terminator is counted. It writes into a
// 64-unit buffer and returns only as many units as the call reported. The call's own return value
// goes out through result.
std::vector<WCHAR> ToWide(UINT page, DWORD flags, const std::string &text, int *result) {
    // The 0xEEEE filler marks units the call never wrote. The resize cuts them off, so a
    // comparison sees only what the call reported.
    std::vector<WCHAR> out(64, 0xEEEE);
    *result = MultiByteToWideChar(page, flags, text.c_str(), (int)text.size(), out.data(), 64);
    // A zero result, meaning the conversion was refused, leaves an empty vector, which is what
    // every refused row lists.
    out.resize(*result > 0 ? *result : 0);
    return out;
}

// Each test gets a fresh host with drive C mapped onto its own temporary directory, and that
// directory is removed again afterwards.
class Wide : public ::testing::Test {
protected:
    std::string root;
    void SetUp() override {
        HostReset();
        // mkdtemp rewrites the six X's in place, so the pattern must be a writable array and the
        // final path is read back from it.
        char pattern[] = "/tmp/kestro-wide-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        HostMapDrive('C', root.c_str(), DRIVE_FIXED);
    }
    void TearDown() override {
        // The host is reset before the directory is removed, so no host handle still points into
        // it.
        HostReset();
        // The single quotes keep the shell from splitting the path; mkdtemp's pattern contains no
        // quote itself.
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
};

TEST_F(Wide, MultiByteToWideCharTable) {
    struct Case {
        const char *label;
        UINT acp;
        UINT page;
        DWORD flags;
        std::string text;
        int result;
        std::vector<WCHAR> wide;
    } cases[] = {
        {"UTF-8", 1252, CP_UTF8, MB_ERR_INVALID_CHARS, "G\xC3\xB6\xE6\x97\xA5", 3, W({'G', 0xF6, 0x65E5})},
        {"UTF-8 surrogate pair", 1252, CP_UTF8, MB_ERR_INVALID_CHARS, "\xF0\x9F\x98\x80", 2, W({0xD83D, 0xDE00})},
        {"overlong refused", 1252, CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAE", 0, W({})},
        {"surrogate half refused", 1252, CP_UTF8, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", 0, W({})},
        {"above U+10FFFF refused", 1252, CP_UTF8, MB_ERR_INVALID_CHARS, "\xF4\x90\x80\x80", 0, W({})},
        {"cut short refused", 1252, CP_UTF8, MB_ERR_INVALID_CHARS, "a\xE6\x97", 0, W({})},
        {"lenient: U+FFFD", 1252, CP_UTF8, 0, "a\xFF" "b", 3, W({'a', 0xFFFD, 'b'})},
        {"1252 upper half", 1252, CP_ACP, 0, "\x80\xE9\x81", 3, W({0x20AC, 0xE9, 0x81})},
        {"932 double bytes", 932, CP_ACP, 0, "\x93\xFA\x96\x7B" "a", 3, W({0x65E5, 0x672C, 'a'})},
    };
    for (const Case &c : cases) {
        // The OEM page follows the ANSI page: 932 beside 932, 437 otherwise. Only the CP_ACP rows
        // depend on it; the CP_UTF8 rows ignore both pages.
        HostSetCodePages(c.acp, c.acp == 932 ? 932 : 437);
        int result = -1;
        std::vector<WCHAR> wide = ToWide(c.page, c.flags, c.text, &result);
        EXPECT_EQ(result, c.result) << c.label;
        EXPECT_EQ(wide, c.wide) << c.label;
        if (c.result == 0) {
            // Only the refused rows check the last error; successful rows leave whatever error was
            // there.
            EXPECT_EQ(GetLastError(), 1113u) << c.label;  // no Unicode translation
        }
    }
}

TEST_F(Wide, TheOemPageIsAPageOfItsOwn) {
    // CP_OEMCP is the page GetOEMCP names: 437 or 850 beside 1252, 932 beside 932; a 932
    // lead byte whose next byte cannot follow it stands alone (the default character), and
    // the byte after it is read again.
    struct Case {
        const char *label;
        UINT acp, oemcp;
        std::string text;
        std::vector<WCHAR> wide;
    } cases[] = {
        {"437", 1252, 437, "\x91o\x86\x81\xB9\xFD", W({0xE6, 'o', 0xE5, 0xFC, 0x2563, 0xB2})},
        {"850", 1252, 850, "Gr\x94\xE1" "e\x9D\xD5", W({'G', 'r', 0xF6, 0xDF, 'e', 0xD8, 0x131})},
        {"932", 932, 932, "\x83\x5C\xB9", W({0x30BD, 0xFF79})},
        {"932 lead byte alone", 932, 932, "\x82.t", W({0x30FB, '.', 't'})},
        {"UTF-8 both", 65001, 65001, "\xC2\xB9", W({0xB9})},
    };
    for (const Case &c : cases) {
        HostSetCodePages(c.acp, c.oemcp);
        // GetOEMCP must report the OEM page exactly as it was set, which shows that the two pages
        // are kept apart even when the ANSI page is 1252.
        EXPECT_EQ(GetOEMCP(), c.oemcp) << c.label;
        int result = -1;
        // Only the units are compared here; the count is not checked, because ToWide already trims
        // the vector to it.
        std::vector<WCHAR> wide = ToWide(CP_OEMCP, 0, c.text, &result);
        EXPECT_EQ(wide, c.wide) << c.label;
    }
}

TEST_F(Wide, TheModuleNameBeyondTheAnsiPage) {
    // What GetModuleFileNameA cannot hold it gives as '?'; the wide name opens the file.
    std::string native = root + "/setup-\xE6\x97\xA5\xE6\x9C\xAC.exe";  // setup-日本.exe
    // The file is made natively under root, with UTF-8 bytes in its name. Only a wide open that
    // maps back to exactly those bytes can find it.
    FILE *file = fopen(native.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fputs("MZ", file);
    fclose(file);
    HostSetModulePath("C:\\setup-\xE6\x97\xA5\xE6\x9C\xAC.exe");
    char ansi[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(NULL, ansi, MAX_PATH), 0u);
    EXPECT_STREQ(ansi, "C:\\setup-??.exe");
    WCHAR wide[MAX_PATH];
    // 15 units: "C:\setup-" is 9, the two characters are 2 and ".exe" is 4. The returned length
    // leaves out the terminator.
    ASSERT_EQ(GetModuleFileNameW(NULL, wide, MAX_PATH), 15u);
    // Units 9 to 11 are the two characters and the dot, so each character stayed one UTF-16 unit.
    EXPECT_EQ(std::vector<WCHAR>(wide + 9, wide + 12), W({0x65E5, 0x672C, '.'}));
    HANDLE opened = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(opened, INVALID_HANDLE_VALUE);
    // The array is zeroed so that EXPECT_STREQ finds a terminator right after the two bytes read.
    char bytes[4] = {0};
    // The HANDLE from CreateFileW goes to _lread through the HFILE cast, so the wide open and the
    // old byte calls share one handle.
    EXPECT_EQ(_lread((HFILE)(intptr_t)opened, bytes, sizeof bytes), 2u);
    EXPECT_STREQ(bytes, "MZ");
    _lclose((HFILE)(intptr_t)opened);
    // Within the page, the name is what it always was.
    HostSetModulePath("C:\\plain.exe");
    ASSERT_GT(GetModuleFileNameA(NULL, ansi, MAX_PATH), 0u);
    EXPECT_STREQ(ansi, "C:\\plain.exe");
}

// Each row converts to the ANSI page with WC_NO_BEST_FIT_CHARS and "?" as the default, then checks
// both the bytes and the used-default flag.
TEST_F(Wide, WideCharToMultiByteTellsWhenTheDefaultWasUsed) {
    struct Case {
        const char *label;
        UINT acp;
        std::vector<WCHAR> wide;
        std::string text;
        BOOL usedDefault;
    } cases[] = {
        {"1252 holds it", 1252, W({'G', 0xF6, 0xDF, 0x20AC}), "G\xF6\xDF\x80", FALSE},
        {"1252 lacks CJK", 1252, W({'a', 0x65E5, 'b'}), "a?b", TRUE},
        {"no look-alike for a fullwidth solidus", 1252, W({0xFF0F}), "?", TRUE},
        {"932 holds CJK", 932, W({0x65E5, 0x672C}), "\x93\xFA\x96\x7B", FALSE},
        {"932 lacks o umlaut", 932, W({0xF6}), "?", TRUE},
        {"an emoji is one default", 1252, W({0xD83D, 0xDE00}), "?", TRUE},
    };
    for (const Case &c : cases) {
        HostSetCodePages(c.acp, c.acp == 932 ? 932 : 437);
        char out[32];
        // -1 is neither TRUE nor FALSE, so a call that never writes the flag fails the check.
        BOOL used = -1;
        int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, c.wide.data(), (int)c.wide.size(), out,
                                    sizeof out, "?", &used);
        // With an explicit length, no terminator is written, so exactly n bytes are compared. A
        // failure gives 0 and must match an empty expectation.
        EXPECT_EQ(std::string(out, n > 0 ? n : 0), c.text) << c.label;
        EXPECT_EQ(used, c.usedDefault) << c.label;
    }
}

TEST_F(Wide, SizesAskedForAndBuffersTooSmall) {
    const WCHAR hello[] = {'h', 0xE9, 0x65E5, 0};
    // A null buffer with size 0 only asks for the size. Length -1 makes the terminator part of the
    // input, so it is counted.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, hello, -1, nullptr, 0, nullptr, nullptr), 7);  // 1+2+3+NUL
    char small[3];
    // Three bytes hold 'h' and the two-byte character but not the three-byte one. The call then
    // fails outright with 0 instead of returning a cut string.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, hello, -1, small, sizeof small, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), 122u);  // insufficient buffer
    BOOL used;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, hello, -1, nullptr, 0, nullptr, &used), 0);  // UTF-8 takes no flag
    // "abc" with length -1 counts its terminator: 3 units plus 1.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    WCHAR two[2];
    // Two units cannot hold the 4 that are needed, so the call fails just as the narrowing
    // direction did.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, two, 2), 0);
    EXPECT_EQ(GetLastError(), 122u);
}

TEST_F(Wide, WideAndAnsiCallsMeetOnTheSameFiles) {
    // A component the ANSI page holds is kept in its bytes (so _lcreat finds what
    // CreateFileW made), one it lacks in UTF-8.
    const WCHAR folder[] = {'C', ':', '\\', 'G', 'r', 0xF6, 0xDF, 'e', 0};
    const WCHAR sub[] = {'C', ':', '\\', 'G', 'r', 0xF6, 0xDF, 'e', '\\', 0x65E5, 0x672C, 0};
    const WCHAR file[] = {'C', ':', '\\', 'G', 'r', 0xF6, 0xDF, 'e', '\\', 0x65E5, 0x672C, '\\', 'a', '.', 't', 'x', 't', 0};
    ASSERT_TRUE(CreateDirectoryW(folder, NULL));
    ASSERT_TRUE(CreateDirectoryW(sub, NULL));
    // Creating a folder that already exists fails, as on the A side.
    EXPECT_FALSE(CreateDirectoryW(sub, NULL));
    HANDLE h = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(_lwrite((HFILE)(intptr_t)h, "wide", 4), 4u);
    FILETIME t = {0xD8E35800, 0x01D761E2};  // 2021-06-15 12:34:56 UTC
    // All three times are set from t, and only the write time is checked below through stat.
    EXPECT_TRUE(SetFileTime(h, &t, &t, &t));
    EXPECT_EQ(_lclose((HFILE)(intptr_t)h), 0);

    struct stat info;
    std::string native = root + "/Gr\xF6\xDF" "e/\xE6\x97\xA5\xE6\x9C\xAC/a.txt";
    // This stat fails if either component was stored in the other encoding, so it checks both
    // storage rules at once.
    ASSERT_EQ(stat(native.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 4);
    // The expected value is t expressed in Unix seconds. A match shows that SetFileTime reached
    // the file on disk before the close.
    EXPECT_EQ(info.st_mtime, 1623760496);

    WIN32_FIND_DATAW found;
    // Without a wildcard, FindFirstFileW returns the single entry named, which here is the
    // sub-folder itself.
    HANDLE search = FindFirstFileW(sub, &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    EXPECT_TRUE(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // The UTF-8 component reads back as two wide units and a terminator, with no '?' in between.
    EXPECT_EQ(found.cFileName[0], 0x65E5);
    EXPECT_EQ(found.cFileName[1], 0x672C);
    EXPECT_EQ(found.cFileName[2], 0);
    WIN32_FIND_DATAA ansi;
    search = FindFirstFileA("C:\\Gr\xF6\xDF" "e\\a.txt", &ansi);  // the A side sees the same
    EXPECT_EQ(search, INVALID_HANDLE_VALUE);  // a.txt lies one level down
    search = FindFirstFileA("C:\\Gr\xF6\xDF" "e", &ansi);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    // The A call names the folder with its 1252 bytes and gets the same bytes back, so both sides
    // agree on its name.
    EXPECT_STREQ(ansi.cFileName, "Gr\xF6\xDF" "e");

    // CREATE_ALWAYS truncates, as _lcreat does.
    h = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    _lclose((HFILE)(intptr_t)h);
    ASSERT_EQ(stat(native.c_str(), &info), 0);
    // Size 0 after the second CREATE_ALWAYS on the four-byte file shows that it was truncated
    // rather than reopened.
    EXPECT_EQ(info.st_size, 0);
}

}  // namespace
