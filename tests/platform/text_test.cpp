// wsprintfA, the code pages, OEM-to-ANSI conversion and the lstr calls of the host layer.
#include "tools/host/host.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

class HostText : public ::testing::Test {
protected:
    void SetUp() override { HostReset(); }
    void TearDown() override { HostReset(); }
};

std::string Format(const char *format, ...) {
    char buffer[2048];
    memset(buffer, '#', sizeof buffer);
    va_list args;
    va_start(args, format);
    int count = wvsprintfA(buffer, format, args);
    va_end(args);
    EXPECT_EQ(count, (int)strlen(buffer)) << format;
    return buffer;
}

TEST_F(HostText, WsprintfFormatsAsWindowsDoes) {
    DWORD crc = 0x0123abcd, stored = 0xFFFFFFFF;
    LONG negative = -42;
    EXPECT_EQ(Format("Bad CRC %08lx (should be %08lx).", crc, stored), "Bad CRC 0123abcd (should be ffffffff).");
    EXPECT_EQ(Format("%d file(s)", 3), "3 file(s)");
    EXPECT_EQ(Format("%ld|%lu|%li", negative, (DWORD)4000000000u, negative), "-42|4000000000|-42");
    EXPECT_EQ(Format("%i %u %x %X", -1, -1, 255, 255), "-1 4294967295 ff FF");
    EXPECT_EQ(Format("%d", (int)0x80000000), "-2147483648");
    EXPECT_EQ(Format("%5d|%-5d|%05d|%.3d", 42, 42, -42, 7), "   42|42   |-0042|007");
    EXPECT_EQ(Format("%#x %#X", 26, 26), "0x1a 0X1A");
    EXPECT_EQ(Format("[%s] [%8s] [%-8s] [%.3s]", "abc", "abc", "abc", "abcdef"), "[abc] [     abc] [abc     ] [abc]");
    EXPECT_EQ(Format("%s", (const char *)nullptr), "(null)");
    EXPECT_EQ(Format("%c%c %3c", 'o', 'k', '!'), "ok   !");
    EXPECT_EQ(Format("100%% %q"), "100% q");  // an unknown type gives the character itself
    EXPECT_EQ(Format("%hd %hu", 70000, 70000), "4464 4464");
    EXPECT_EQ(Format(" <%d>", 14), " <14>");
    // 'l' is 32 bits even on a 64-bit host: the argument after it is still read right.
    EXPECT_EQ(Format("%lx-%s", (DWORD)0xdeadbeef, "tail"), "deadbeef-tail");
}

TEST_F(HostText, WsprintfOutputIsCappedAt1024Bytes) {
    std::string big(3000, 'x');
    char buffer[4096];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(wsprintfA(buffer, "%s", big.c_str()), 1023);
    EXPECT_EQ(strlen(buffer), 1023u);
    EXPECT_EQ(buffer[1024], '#');  // nothing written past the cap
    EXPECT_EQ(wsprintfA(buffer, "%s%d", std::string(1020, 'y').c_str(), 123456), 1023);
    EXPECT_STREQ(buffer + 1020, "123");
}

// The OEM table agrees with Python's cp437 and cp1252 codecs wherever 1252 has the character.
TEST_F(HostText, OemToAnsiAgreesWithPythonCodecs) {
    FILE *pipe = popen("python3 -c \""
                       "import sys\n"
                       "for b in range(128, 256):\n"
                       "    try: print(b, bytes([b]).decode('cp437').encode('cp1252')[0])\n"
                       "    except UnicodeEncodeError: pass\n\"",
                       "r");
    ASSERT_NE(pipe, nullptr);
    int oem, ansi, compared = 0;
    while (fscanf(pipe, "%d %d", &oem, &ansi) == 2) {
        char in = (char)oem, out = 0;
        ASSERT_TRUE(OemToCharBuffA(&in, &out, 1));
        EXPECT_EQ((BYTE)out, ansi) << "OEM byte " << oem;
        compared++;
    }
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_GT(compared, 40);

    // In place; bytes below 0x80 unchanged; look-alikes for what 1252 lacks.
    char text[] = "Gr\x81\xE1" "e \xC4\xC4 \xB3 \xE0";
    ASSERT_TRUE(OemToCharBuffA(text, text, (DWORD)strlen(text)));
    EXPECT_STREQ(text, "Gr\xFC\xDF" "e -- \xA6 a");
    // The same code page on both sides leaves the text alone.
    HostSetCodePages(932, 932);
    char japanese[] = "\x83\x5C\x83\x74\x83\x67";
    ASSERT_TRUE(OemToCharBuffA(japanese, japanese, 6));
    EXPECT_STREQ(japanese, "\x83\x5C\x83\x74\x83\x67");
}

TEST_F(HostText, DoubleByteCharactersFollowTheAnsiCodePage) {
    const char text[] = "a\x83\x5C" "b\x81";  // a, a 932 character with trail byte '\', b, a lone lead byte
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_FALSE(IsDBCSLeadByte(0x83));
    EXPECT_EQ(CharNextA(text + 1), text + 2);  // single bytes under 1252

    HostSetCodePages(932, 932);
    EXPECT_EQ(GetACP(), 932u);
    struct Case {
        BYTE b;
        bool lead;
    } leads[] = {{0x80, false}, {0x81, true}, {0x9F, true}, {0xA0, false}, {0xDF, false},
                 {0xE0, true},  {0xFC, true}, {0xFD, false}, {0x5C, false}, {'a', false}};
    for (const Case &c : leads) EXPECT_EQ(IsDBCSLeadByte(c.b) != 0, c.lead) << (int)c.b;
    EXPECT_EQ(CharNextA(text), text + 1);
    EXPECT_EQ(CharNextA(text + 1), text + 3);  // over both bytes
    EXPECT_EQ(CharNextA(text + 3), text + 4);
    EXPECT_EQ(CharNextA(text + 4), text + 5);  // a lead byte before the NUL stands alone
    EXPECT_EQ(CharNextA(text + 5), text + 5);  // the end stays the end

    HostSetCodePages(936, 936);
    EXPECT_TRUE(IsDBCSLeadByte(0xFE));
    HostSetCodePages(874, 874);
    EXPECT_FALSE(IsDBCSLeadByte(0x81));
}

TEST_F(HostText, StringCallsCopyCompareAndCut) {
    char buffer[16];
    EXPECT_EQ(lstrcpyA(buffer, "abc"), buffer);
    EXPECT_EQ(lstrcatA(buffer, "def"), buffer);
    EXPECT_STREQ(buffer, "abcdef");
    EXPECT_EQ(lstrlenA(buffer), 6);
    EXPECT_EQ(lstrlenA(nullptr), 0);
    memset(buffer, '#', sizeof buffer);
    lstrcpynA(buffer, "abcdef", 4);  // at most size - 1 characters and a NUL
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], '#');
    EXPECT_EQ(lstrcmpiA("C:\\Out", "c:\\OUT"), 0);
    EXPECT_EQ(lstrcmpiA(".", "."), 0);
    EXPECT_NE(lstrcmpA("C:\\Out", "c:\\OUT"), 0);
    EXPECT_LT(lstrcmpA("abc", "abd"), 0);
    EXPECT_GT(lstrcmpiA("b", "A"), 0);
    EXPECT_EQ(lstrcmpiA("\xE9t\xE9", "\xC9T\xC9"), 0);  // Latin letters of 1252 fold too
}

}  // namespace
