// Entry names marked as UTF-8 (bit 11, or a Unicode Path extra field) over small hand-made
// archives: the names on disk, the choice of the A or the wide calls, the legible form in
// messages, hostile UTF-8, lengths, and OEM names left exactly as they were.
//
// The host keeps a name component in the ANSI code page when the page holds it and in UTF-8
// otherwise (platform/posix/wide.cpp); HostName gives that form for the checks.
#include "harness.h"
#include "zipbuild.h"

#include <dirent.h>
#include <iconv.h>
#include <time.h>

#include <algorithm>


using namespace zipbuild;

namespace {

// UTF-8 text in another code page, "" when the page lacks a character of it.
std::string Recode(const std::string &utf8, const char *page)
{
    iconv_t cd = iconv_open(page, "UTF-8");
    if (cd == (iconv_t)-1) return "";
    std::string out(utf8.size() * 4 + 4, '\0');
    char *in = (char *)utf8.data(), *o = &out[0];
    size_t inLeft = utf8.size(), outLeft = out.size();
    bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != (size_t)-1;
    iconv_close(cd);
    if (!ok) return "";
    out.resize(out.size() - outLeft);
    return out;
}

// The host's form of a UTF-8 path, component by component.
std::string HostName(const std::string &utf8, const char *page = "CP1252")
{
    std::string out, part;
    auto flush = [&]() {
        std::string ansi = Recode(part, page);
        out += (part.empty() || !ansi.empty()) ? ansi : part;
        part.clear();
    };
    for (char c : utf8) {
        if (c == '/') {
            flush();
            out += '/';
        } else {
            part += c;
        }
    }
    flush();
    return out;
}

// A Unicode Path extra field for a header name.
std::string UnicodePathField(const std::string &headerName, const std::string &utf8,
                             unsigned version = 1, uint32_t crcChange = 0)
{
    return U16(0x7075) + U16((unsigned)(5 + utf8.size())) + std::string(1, (char)version) +
           U32(Crc32(headerName) ^ crcChange) + utf8;
}

Entry Utf8Stored(const std::string &name, const std::string &data)
{
    Entry e = Stored(name, data);
    e.flags |= 0x800;
    return e;
}

class NamesTest : public StubTest {
protected:
    void SetUp() override
    {
        StubTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        MakeNativeFolder("out");
        lstrcpyA(TargetFolder, "C:\\out");
        OverwriteFiles = 1;
    }

    int Walk(const std::string &bytes)
    {
        WriteFile(Native("test.exe"), bytes);
        ArchiveFile = _lopen("C:\\test.exe", OF_READ);
        EXPECT_NE(ArchiveFile, HFILE_ERROR);
        int code = Guarded([] { WalkArchive(); });
        _lclose(ArchiveFile);
        ArchiveFile = 0;
        return code;
    }

    std::vector<Box> Boxes() { return BoxesShown(); }

    std::string Message()
    {
        std::vector<Box> boxes = BoxesShown();
        EXPECT_LE(boxes.size(), 1u);
        return boxes.empty() ? "" : boxes[0].text;
    }

    std::vector<std::string> Listing(const std::string &relative)
    {
        std::vector<std::string> names;
        DIR *dir = opendir(Native(relative).c_str());
        if (!dir) return names;
        while (dirent *item = readdir(dir)) {
            std::string name = item->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    void Clean()
    {
        std::string command = "rm -rf '" + Native("out") + "'/* '" + Native("out") + "'/.[!.]*";
        ASSERT_EQ(system(command.c_str()), 0);
    }
};

const char *kNames[] = {
    "Größe.txt",              // Latin: the ANSI page holds it, the A calls serve
    "Привет/мир.txt",         // Cyrillic, in a folder
    "Ελληνικά/άλφα/β.txt",    // Greek, two levels
    "日本/語/テスト.txt",     // CJK
    "😀/🎉 party.txt",        // emoji: surrogate pairs in UTF-16
    "Größe/日本/😀.txt",      // one path, each level on another side of the page
    "café/",                  // a folder entry
};

TEST_F(NamesTest, Bit11NamesLandUnderTheirRealCharacters)
{
    for (const char *name : kNames) {
        Restart();
        Clean();
        std::string n = name;
        bool folder = n.back() == '/';
        EXPECT_EQ(Walk(Archive({Utf8Stored(n, folder ? "" : "data of " + n)})), 0) << n;
        EXPECT_EQ(Message(), "") << n;
        std::string onDisk = Native("out/" + HostName(n));
        if (folder) {
            EXPECT_TRUE(IsFolder(onDisk)) << n;
        } else {
            EXPECT_EQ(ReadFile(onDisk), "data of " + n) << n;
            struct stat info;
            ASSERT_EQ(stat(onDisk.c_str(), &info), 0) << n;
            EXPECT_EQ(info.st_mtime, 1735732800) << n;  // 2025-01-01 12:00:00, stamped
        }
    }
}

TEST_F(NamesTest, TheAnsiPageDecidesWhichCallsServe)
{
    // Under 932 the Japanese name fits the page and goes through the A calls in 932 bytes;
    // under 1252 it cannot, and the wide calls make it.
    struct Case {
        UINT acp;
        const char *page;
        const char *name;
        bool wide;
    } cases[] = {
        {1252, "CP1252", "Größe.txt", false},
        {1252, "CP1252", "日本.txt", true},
        {932, "CP932", "日本.txt", false},
        {932, "CP932", "Größe.txt", true},  // 932 has no ö
    };
    for (const Case &c : cases) {
        Restart();
        Clean();
        HostSetCodePages(c.acp, c.acp == 932 ? 932 : 437);
        EXPECT_EQ(Walk(Archive({Utf8Stored(c.name, "x")})), 0) << c.name << " " << c.acp;
        EXPECT_EQ(WidePathInUse != 0, c.wide) << c.name << " " << c.acp;
        EXPECT_EQ(Listing("out"), std::vector<std::string>{HostName(c.name, c.page)})
            << c.name << " " << c.acp;
    }
}

TEST_F(NamesTest, AUnicodePathFieldNamesTheFileWhenItsCrcMatches)
{
    struct Case {
        const char *label;
        std::string header;
        std::string extra;
        unsigned flags;
        std::string expected;  // UTF-8 name on disk
    } cases[] = {
        {"field", "Gr\x94\xE1" "e.txt", UnicodePathField("Gr\x94\xE1" "e.txt", "Größe/日本.txt"), 0,
         "Größe/日本.txt"},
        {"field after another field", "a.txt",
         U16(0x5455) + U16(5) + std::string(5, '\1') + UnicodePathField("a.txt", "ä😀.txt"), 0,
         "ä😀.txt"},
        {"field beats bit 11", "b.txt", UnicodePathField("b.txt", "β.txt"), 0x800, "β.txt"},
        {"stale CRC: the header's name", "plain.txt", UnicodePathField("plain.txt", "日.txt", 1, 1),
         0, "plain.txt"},
        {"version 2 is not known", "plain2.txt", UnicodePathField("plain2.txt", "日.txt", 2), 0,
         "plain2.txt"},
        {"field first in an extra field larger than a chunk", "c.txt",
         UnicodePathField("c.txt", "γ.txt") + U16(0xCAFE) + U16(3000) + std::string(3000, 'z'), 0,
         "γ.txt"},
        {"field cut short", "plain3.txt", U16(0x7075) + U16(40) + "\1abc", 0, "plain3.txt"},
    };
    for (const Case &c : cases) {
        Restart();
        Clean();
        Entry e = Stored(c.header, "content");
        e.extra = c.extra;
        e.flags = c.flags;
        EXPECT_EQ(Walk(Archive({e, Stored("after.txt", "next")})), 0) << c.label;
        EXPECT_EQ(Message(), "") << c.label;
        EXPECT_EQ(ReadFile(Native("out/" + HostName(c.expected))), "content") << c.label;
        EXPECT_EQ(ReadFile(Native("out/after.txt")), "next") << c.label;  // the walk kept its place
    }
}

TEST_F(NamesTest, HostileUtf8NamesAreRefusedWithNothingWritten)
{
    struct Case {
        const char *label;
        std::string name;  // bytes of the header name (bit 11 set), or of the field
        std::string shown;  // as the message shows it
        bool viaField;
    } cases[] = {
        {"overlong dots", "\xC0\xAE\xC0\xAE/evil.txt", "???" "?/evil.txt", false},
        {"overlong slash", "..\xC0\xAF" "evil.txt", "..??evil.txt", false},
        {"three-byte overlong dot", "\xE0\x80\xAE\xE0\x80\xAE\\evil.txt", "??????\\evil.txt", false},
        {"invalid byte", "a\xFF.txt", "a?.txt", false},
        {"surrogate half", "\xED\xA0\x80.txt", "???.txt", false},
        {"cut-short sequence", "\xE6\x97", "??", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80.txt", "????.txt", false},
        {"parent folder", "日本/../../evil.txt", "?" "?/../../evil.txt", false},
        {"colon", "日本:stream.txt", "??:stream.txt", false},
        {"drive", "C:/日本.txt", "C:/?" "?.txt", false},
        {"two leading separators", "//日本/share/x.txt", "//?" "?/share/x.txt", false},
        {"dots and blanks", "日本/. ./evil.txt", "?" "?/. ./evil.txt", false},
        {"parent folder from the field", "../日本.txt", "../?" "?.txt", true},
    };
    for (const Case &c : cases) {
        Restart();
        Clean();
        Entry e;
        if (c.viaField) {
            e = Stored("harmless.txt", "evil");
            e.extra = UnicodePathField("harmless.txt", c.name);
        } else {
            e = Utf8Stored(c.name, "evil");
        }
        EXPECT_EQ(Walk(Archive({Stored("first.txt", "1"), e})), UNWIND_ABANDONED) << c.label;
        std::string shown = c.viaField ? std::string("..") + "/?" "?.txt" : c.shown;
        EXPECT_EQ(Message(), texts::Unsafe(shown)) << c.label;
        EXPECT_EQ(Listing("out"), std::vector<std::string>{"first.txt"}) << c.label;
        EXPECT_EQ(Listing(""), (std::vector<std::string>{"out", "test.exe"})) << c.label;
    }
}

TEST_F(NamesTest, LookAlikesOfSeparatorsAndDotsStayInsideAsPlainCharacters)
{
    // Fullwidth solidus, division slash, fullwidth dots: Windows reads none of them as a
    // separator or a dot, and the ANSI page never gets a look-alike in their place.
    const char *names[] = {"..／evil.txt", "．．/x.txt", "a∕b.txt", "＼evil.txt"};
    for (const char *name : names) {
        Restart();
        Clean();
        EXPECT_EQ(Walk(Archive({Utf8Stored(name, "inside")})), 0) << name;
        EXPECT_EQ(ReadFile(Native("out/" + HostName(name))), "inside") << name;
        EXPECT_EQ(Listing(""), (std::vector<std::string>{"out", "test.exe"})) << name;
    }
}

TEST_F(NamesTest, MessagesShowTheNameLegibly)
{
    OverwriteFiles = 0;
    // Overwrite question: the existing file found through the wide calls; what the page
    // lacks stands as '?'.
    WriteFile(Native("out/" + HostName("日本 Größe.txt")), "old");
    HostQueueAnswers("no");
    EXPECT_EQ(Walk(Archive({Utf8Stored("日本 Größe.txt", "new")})), 0);
    std::vector<Box> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts::Overwrite("C:\\out\\?? Gr\xF6\xDF" "e.txt"));
    EXPECT_EQ(ReadFile(Native("out/" + HostName("日本 Größe.txt"))), "old");

    // Bad CRC: the path shown the same way.
    Restart();
    Clean();
    OverwriteFiles = 1;
    Entry bad = Utf8Stored("Привет.txt", "data");
    bad.crc ^= 1;
    EXPECT_EQ(Walk(Archive({bad})), UNWIND_ABANDONED);
    char computed[9], stored[9];
    snprintf(computed, sizeof computed, "%08x", Crc32("data"));
    snprintf(stored, sizeof stored, "%08x", Crc32("data") ^ 1);
    EXPECT_EQ(Message(), texts::BadCrc("C:\\out\\??????.txt", computed, stored));
}

// Takes a UTF-8 folder as the dialog and start-up do.
void TakeFolder(const std::string &utf8)
{
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, TargetFolderWide, PATH_BUFFER_SIZE);
    TakeWideFolder();
}

TEST_F(NamesTest, AFolderIsTakenInTheAnsiPageWhenItHoldsIt)
{
    struct Case {
        UINT acp;
        const char *folder;
        bool wide;
        const char *ansi;  // what TargetFolder holds
    } cases[] = {
        {1252, "C:\\out\\Größen", false, "C:\\out\\Gr\xF6\xDF" "en"},
        {1252, "C:\\out\\ゼブラ", true, "C:\\out\\???"},
        {932, "C:\\out\\ゼブラ", false, "C:\\out\\\x83\x5B\x83\x75\x83\x89"},
        {932, "C:\\out\\Größen", true, "C:\\out\\Gr??en"},
        {1252, "C:\\out\\😀", true, "C:\\out\\?"},
        {1252, "C:\\out", false, "C:\\out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.acp << " " << c.folder);
        HostSetCodePages(c.acp, c.acp == 932 ? 932 : 437);
        TakeFolder(c.folder);
        EXPECT_EQ(FolderIsWide != 0, c.wide);
        EXPECT_STREQ(TargetFolder, c.ansi);
    }
}

TEST_F(NamesTest, AFolderTheAnsiPageCannotHoldTakesEveryEntryTheWideWay)
{
    // Under 1252, a Japanese folder: ASCII, Latin, OEM and UTF-8 names alike land in it
    // under their real characters, folders and all.
    TakeFolder("C:\\out\\ゼブラ");
    ASSERT_TRUE(FolderIsWide);
    Entry oem = Stored("caf\x82.txt", "oem");  // é in the OEM page
    EXPECT_EQ(Walk(Archive({Stored("a.txt", "ascii"), Stored("sub/deeper/b.txt", "nested"), Stored("empty/", ""),
                            Utf8Stored("Größe.txt", "latin"), Utf8Stored("日本/語.txt", "cjk"), oem})),
              0);
    EXPECT_EQ(Message(), "");
    std::string folder = "out/" + HostName("ゼブラ") + "/";
    EXPECT_EQ(ReadFile(Native(folder + "a.txt")), "ascii");
    EXPECT_EQ(ReadFile(Native(folder + "sub/deeper/b.txt")), "nested");
    EXPECT_TRUE(IsFolder(Native(folder + "empty")));
    EXPECT_EQ(ReadFile(Native(folder + HostName("Größe.txt"))), "latin");
    EXPECT_EQ(ReadFile(Native(folder + HostName("日本/語.txt"))), "cjk");
    EXPECT_EQ(ReadFile(Native(folder + HostName("café.txt"))), "oem");
    EXPECT_EQ(Listing("out"), std::vector<std::string>{HostName("ゼブラ")});

    // Again: the overwrite question names the file legibly, '?' for what the page lacks.
    Restart();
    OverwriteFiles = 0;
    HostQueueAnswers("no,yes");
    EXPECT_EQ(Walk(Archive({Stored("a.txt", "second"), Utf8Stored("Größe.txt", "second")})), 0);
    std::vector<Box> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, texts::Overwrite("C:\\out\\???\\a.txt"));
    EXPECT_EQ(boxes[1].text, texts::Overwrite("C:\\out\\???\\Gr\xF6\xDF" "e.txt"));
    EXPECT_EQ(ReadFile(Native(folder + "a.txt")), "ascii");
    EXPECT_EQ(ReadFile(Native(folder + HostName("Größe.txt"))), "second");

    // The same rules for names that would leave the folder: refused, nothing written.
    Restart();
    OverwriteFiles = 1;
    EXPECT_EQ(Walk(Archive({Stored("../up.txt", "escape")})), UNWIND_ABANDONED);
    EXPECT_NE(Message().find("outside"), std::string::npos);
    EXPECT_FALSE(Exists(Native("out/up.txt")));

    // A failure names the folder legibly too.
    Restart();
    WriteFile(Native(folder + "blocker"), "a file, not a folder");
    EXPECT_EQ(Walk(Archive({Stored("blocker/c.txt", "x")})), UNWIND_ABANDONED);
    EXPECT_EQ(Message(), texts::CannotCreate("C:\\out\\???\\blocker\\c.txt"));
}

TEST_F(NamesTest, LengthIsRefusedOnlyWhereWindowsCouldNotHoldThePath)
{
    // 200 CJK characters are 600 bytes of UTF-8 but 200 UTF-16 units: the joined path of
    // 210 units fits. The name comes in the Unicode Path field (the header holds 200 bytes),
    // in four folders of 50, as a host name may have 255 bytes at most.
    std::string fifty, longName;
    for (int i = 0; i < 50; i++) fifty += "語";
    longName = fifty + "/" + fifty + "/" + fifty + "/" + fifty;
    Entry e = Stored("short.txt", "long name");
    e.extra = UnicodePathField("short.txt", longName);
    EXPECT_EQ(Walk(Archive({e})), 0);
    EXPECT_EQ(Message(), "");
    EXPECT_EQ(ReadFile(Native("out/" + longName)), "long name");

    // 254 characters joined to "C:\out\" are 261 units: more than a path may hold.
    Restart();
    Clean();
    std::string tooLong;
    for (int i = 0; i < 254; i++) tooLong += "語";
    e.extra = UnicodePathField("short.txt", tooLong);
    EXPECT_EQ(Walk(Archive({e})), UNWIND_ABANDONED);
    // The message shows the path cut to the 260 bytes a path may have.
    EXPECT_EQ(Message(), texts::CannotCreate("C:\\out\\" + std::string(253, '?')));
    EXPECT_EQ(Listing("out"), std::vector<std::string>{});

    // A field name longer than any path can be (267 characters, 801 bytes) is the
    // name-too-long stop.
    Restart();
    e.extra = UnicodePathField("short.txt", tooLong + fifty.substr(0, 13 * 3));
    EXPECT_EQ(Walk(Archive({e})), UNWIND_ABANDONED);
    EXPECT_EQ(Message(), texts::kNameTooLong);
}

TEST_F(NamesTest, UnmarkedNamesAreTakenInTheOemPage)
{
    // Without bit 11 or the field, a name is in the OEM code page: where it differs from the
    // ANSI page the name is made under the characters the OEM page gives; where the two are
    // one (932), the bytes come back as they stand. ASCII names are never decoded.
    struct Case {
        UINT acp, oemcp;
        std::string name;
        std::string expected;  // UTF-8
        bool decoded, wide;
    } cases[] = {
        {1252, 437, "caf\x82.txt", "café.txt", true, false},
        {1252, 850, "Gr\x94\xE1" "e/caf\x82.txt", "Größe/café.txt", true, false},
        {1252, 437, "\xC3\xA4.txt", "├ñ.txt", true, true},  // UTF-8 bytes of ä, unmarked
        {1252, 850, "\xD5.txt", "ı.txt", true, true},          // 1252 has no dotless i
        {932, 932, "\x93\xFA\x96\x7B.txt", "日本.txt", true, false},
        {932, 932, "\x83\x65\x83\x58\x83\x67/\x82\xA0.txt", "テスト/あ.txt", true, false},
        {1252, 437, "plain/name.txt", "plain/name.txt", false, false},
    };
    for (const Case &c : cases) {
        Restart();
        Clean();
        HostSetCodePages(c.acp, c.oemcp);
        EXPECT_EQ(Walk(Archive({Stored(c.name, "oem")})), 0) << c.expected;
        EXPECT_EQ(NameIsDecoded != 0, c.decoded) << c.expected;
        EXPECT_EQ(WidePathInUse != 0, c.wide) << c.expected;
        const char *page = c.acp == 932 ? "CP932" : "CP1252";
        EXPECT_EQ(ReadFile(Native("out/" + HostName(c.expected, page))), "oem")
            << c.expected << " " << testing::PrintToString(Listing("out"));
    }
}

}  // namespace
