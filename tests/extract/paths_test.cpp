// Output paths and folders: joining, folder levels, the small path operations, unsafe names.
#include "harness.h"

namespace {

struct JoinCase {
    const char *folder;
    const char *name;
    const char *path;
};

const JoinCase kJoinCases[] = {
    {"C:\\out", "docs/a.txt", "C:\\out\\docs\\a.txt"},
    {"C:\\out", "/docs/a.txt", "C:\\out\\docs\\a.txt"},  // one leading separator dropped
    {"C:\\out", "\\docs\\a.txt", "C:\\out\\docs\\a.txt"},
    {"C:\\out\\", "a.txt", "C:\\out\\a.txt"},  // no second separator
    {"C:\\out/", "a.txt", "C:\\out\\a.txt"},
    {"C:\\", "a.txt", "C:\\a.txt"},
    {"C:", "a.txt", "C:\\a.txt"},
    {"\\\\server\\share", "d/a.txt", "\\\\server\\share\\d\\a.txt"},
    {"", "docs/a.txt", "docs\\a.txt"},  // no folder: relative to the current one
    {"", "a.txt", "a.txt"},
    {"C:\\out", "", "C:\\out\\"},
    {"C:/out", "x/y/z.bin", "C:\\out\\x\\y\\z.bin"},
};

class JoinPathTest : public StubTest {};

TEST_F(JoinPathTest, JoinsTheNameToTheFolderWithBackslashes)
{
    for (const JoinCase &c : kJoinCases) {
        lstrcpyA(TargetFolder, c.folder);
        lstrcpyA(NameBuffer, c.name);
        EXPECT_EQ(Guarded([] { JoinPath(); }), 0);
        EXPECT_STREQ(NameBuffer, c.path) << c.folder << " + " << c.name;
    }
}

TEST_F(JoinPathTest, AJoinLongerThan260CharactersStopsTheRunUntouched)
{
    // 250 + 1 + 9 = 260 fits; one more character does not.
    std::string folder = "C:\\" + std::string(247, 'f');
    lstrcpyA(TargetFolder, folder.c_str());
    lstrcpyA(NameBuffer, "123456789");
    EXPECT_EQ(Guarded([] { JoinPath(); }), 0);
    EXPECT_EQ(strlen(NameBuffer), 260u);

    lstrcpyA(NameBuffer, "1234567890");
    EXPECT_EQ(Guarded([] { JoinPath(); }), UNWIND_ABANDONED);
    EXPECT_STREQ(NameBuffer, "1234567890");
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts::CannotCreate(folder + "\\1234567890"));
    EXPECT_EQ(boxes[0].style(), 0x10u);

    // The longest join (260 + 1 + 200) still names the path, cut to fit the buffer.
    Restart();
    std::string longest = "C:\\" + std::string(257, 'g');
    lstrcpyA(TargetFolder, longest.c_str());
    std::string name(200, 'n');
    lstrcpyA(NameBuffer, name.c_str());
    EXPECT_EQ(Guarded([] { JoinPath(); }), UNWIND_ABANDONED);
    boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_LT(boxes[0].text.size(), (size_t)FORMAT_BUFFER_SIZE);
    EXPECT_EQ(boxes[0].text, texts::CannotCreate(longest + "\\" + name));
}

struct PartCase {
    const char *path;
    const char *part;
};

const PartCase kFileNameParts[] = {
    {"C:\\dir\\file.txt", "file.txt"},
    {"dir/sub/file", "file"},
    {"file.txt", "file.txt"},
    {"\\file.txt", "\\file.txt"},  // the first character is not looked at
    {"/file.txt", "/file.txt"},
    {"C:\\dir\\", ""},
    {"", ""},
    {"a\\b", "b"},
    {"\\\\server\\share", "share"},
};

TEST(FileNamePart, IsTheTextAfterTheLastSeparator)
{
    for (const PartCase &c : kFileNameParts) {
        LPSTR part = FileNamePart(c.path);
        EXPECT_STREQ(part, c.part) << c.path;
        EXPECT_GE(part, c.path);  // a pointer into the same text
        EXPECT_LE(part, c.path + strlen(c.path));
    }
}

const PartCase kAddBackslash[] = {
    {"", "\\"}, {"C:", "C:\\"}, {"C:\\out", "C:\\out\\"}, {"C:\\out\\", "C:\\out\\"},
    {"C:\\out/", "C:\\out/"}, {"x", "x\\"},
};

const PartCase kTrimTrailing[] = {
    {"C:\\out\\", "C:\\out"}, {"ab\\", "ab"},
    {"C:\\", "C:\\"},      // a drive root keeps its separator
    {"a\\\\", "a\\\\"},    // as does a doubled one
    {"a\\", "a\\"},        // too short
    {"\\", "\\"},          {"C:\\out/", "C:\\out/"},  // only a backslash is trimmed
    {"C:\\out", "C:\\out"}, {"", ""},
};

TEST(PathText, AddBackslashAndTrimTrailingBackslash)
{
    char buffer[PATH_WORK_SIZE];
    for (const PartCase &c : kAddBackslash) {
        lstrcpyA(buffer, c.path);
        AddBackslash(buffer);
        EXPECT_STREQ(buffer, c.part) << "AddBackslash " << c.path;
    }
    for (const PartCase &c : kTrimTrailing) {
        lstrcpyA(buffer, c.path);
        TrimTrailingBackslash(buffer);
        EXPECT_STREQ(buffer, c.part) << "TrimTrailingBackslash " << c.path;
    }
}

struct UnsafeCase {
    const char *name;
    bool unsafe;
};

const UnsafeCase kNames[] = {
    {"a.txt", false},
    {"docs/a.txt", false},
    {"docs/sub/", false},
    {"/docs/a.txt", false},  // the join drops one leading separator
    {"\\docs\\a.txt", false},
    {"a/./b.txt", false},
    {"..a", false},
    {"a..b/c", false},
    {"...a/b", false},
    {"", true},  // would stand for the folder itself
    // Device names, in any folder, with any extension, trailing dots and blanks ignored.
    {"NUL", true},
    {"nul", true},
    {"NUL.txt", true},
    {"nul.", true},
    {"nul ", true},
    {"nul .txt", true},
    {"nul          .txt", true},
    {"NUL.tar.gz", true},
    {"sub/NUL", true},
    {"CON/a.txt", true},
    {"Prn.log", true},
    {"aux", true},
    {"COM1", true},
    {"sub/com9.log", true},
    {"LPT5", true},
    {"COM\xB9", true},
    {"lpt\xC2\xB2.txt", false},  // "lptÂ²" in 1252: the bytes of a UTF-8 superscript are no digit
    {"COM\xB3", true},
    {"CONIN$", true},
    {"conout$.x", true},
    {"NULL", false},
    {"NUL1", false},
    {"COM0", false},
    {"COM10", false},
    {"COM", false},
    {"LPT", false},
    {"COM\xB4", false},
    {"CONIN", false},
    {"CONOUT", false},
    {"a.nul", false},
    {"xnul", false},
    {"nulx.txt", false},
    {"sub.con/a", false},
    {"com1x/a", false},
    {"../a.txt", true},
    {"..\\a.txt", true},
    {"docs/../../a.txt", true},
    {"docs/..", true},
    {"docs/../", true},
    {"..", true},
    {"a/.../b", true},  // Windows drops trailing dots: "..." may stand for ".."
    {"a/.. /b", true},
    {"a/. ./b", true},
    {"C:/Windows/x.dll", true},
    {"C:x.dll", true},
    {"docs/x:stream", true},
    {"//server/share/x", true},  // UNC once the first separator is dropped
    {"\\\\server\\share\\x", true},
    {"/\\x", true},
};

class NameIsUnsafeTest : public StubTest {};

TEST_F(NameIsUnsafeTest, FlagsNamesThatLeaveTheFolder)
{
    lstrcpyA(TargetFolder, "C:\\out");
    for (const UnsafeCase &c : kNames) {
        EXPECT_EQ(NameIsUnsafe(c.name) != FALSE, c.unsafe) << c.name;
    }
}

TEST_F(NameIsUnsafeTest, DeviceNamesAreReadAsTheAnsiPageReadsThem)
{
    // Windows takes a name's bytes through the ANSI page before it looks for a device.
    struct {
        UINT acp;
        const char *name;
        bool unsafe;
    } cases[] = {
        {1252, "COM\xB9.txt", true},       // COM¹
        {1252, "COM\xC2\xB9.txt", false},  // COMÂ¹
        {932, "COM\xB9.txt", false},        // COMｹ, a katakana letter
        {932, "lpt\xB2", false},
        {65001, "COM\xC2\xB9.txt", true},  // COM¹ in UTF-8
        {65001, "COM\xB9.txt", false},     // no character at all
        {932, "\x83\x5C" "con", false},     // ソcon: the trail byte 0x5C is no separator
        {932, "\x95\x5C/con.txt", true},    // 表/con.txt
    };
    lstrcpyA(TargetFolder, "C:\\out");
    for (const auto &c : cases) {
        HostSetCodePages(c.acp, c.acp == 1252 ? 437 : c.acp);
        EXPECT_EQ(NameIsUnsafe(c.name) != FALSE, c.unsafe) << c.acp << " " << c.name;
    }
    HostSetCodePages(1252, 437);
}

TEST_F(NameIsUnsafeTest, ADoubleByteCharacterEndingIn5CIsNoSeparator)
{
    HostSetCodePages(932, 932);
    EXPECT_STREQ(FileNamePart("C:\\out\\\x95\x5C\\\x83\x5C.txt"), "\x83\x5C.txt");
    EXPECT_STREQ(FileNamePart("\x83\x5C"), "\x83\x5C");
    EXPECT_FALSE(EndsInSeparator("C:\\out\\\x83\x5C"));
    EXPECT_TRUE(EndsInSeparator("C:\\out\\\x83\x5C\\"));
    char folder[PATH_WORK_SIZE];
    lstrcpyA(folder, "C:\\\x95\x5C\\");
    TrimTrailingBackslash(folder);
    EXPECT_STREQ(folder, "C:\\\x95\x5C");
    TrimTrailingBackslash(folder);
    EXPECT_STREQ(folder, "C:\\\x95\x5C");  // its last byte ends a character, no separator
    // In a single-byte page the same bytes are two characters, the second a separator.
    HostSetCodePages(1252, 437);
    EXPECT_TRUE(EndsInSeparator("C:\\out\\\x83\x5C"));
    EXPECT_STREQ(FileNamePart("C:\\out\\\x83\x5C.txt"), ".txt");
}

TEST_F(NameIsUnsafeTest, WithoutAFolderAnyLeadingSeparatorRootsTheName)
{
    TargetFolder[0] = 0;
    EXPECT_TRUE(NameIsUnsafe("/a.txt"));
    EXPECT_TRUE(NameIsUnsafe("\\a.txt"));
    EXPECT_FALSE(NameIsUnsafe("a.txt"));
    EXPECT_FALSE(NameIsUnsafe("d/a.txt"));
}

class MakeFoldersTest : public StubTest {};

TEST_F(MakeFoldersTest, AFileEntryGetsEveryMissingLevelButNotItself)
{
    MakeNativeFolder("out");
    lstrcpyA(TargetFolder, "C:\\out");
    lstrcpyA(NameBuffer, "C:\\out\\docs\\sub\\a.txt");
    EXPECT_EQ(Guarded([] { MakeFolders(); }), 0);
    EXPECT_TRUE(IsFolder(Native("out/docs/sub")));
    EXPECT_FALSE(Exists(Native("out/docs/sub/a.txt")));
    EXPECT_STREQ(NameBuffer, "C:\\out\\docs\\sub\\a.txt");  // the path itself is unchanged
    EXPECT_TRUE(BoxesShown().empty());
}

TEST_F(MakeFoldersTest, AFolderEntryGetsItsLastLevelToo)
{
    struct {
        const char *folder;
        const char *entry;
        const char *made;
    } cases[] = {
        {"C:\\out", "docs/sub/", "out/docs/sub"},
        {"C:\\out\\", "trail/", "out/trail"},
        {"C:\\out/", "slash\\", "out/slash"},
        {"C:\\out", "/lead/", "out/lead"},  // an empty level is passed over
        {"C:\\out", "a//b/", "out/a/b"},
        {"C:\\new\\deep", "x/", "new/deep/x"},  // missing levels of the folder itself
    };
    for (const auto &c : cases) {
        lstrcpyA(TargetFolder, c.folder);
        lstrcpyA(NameBuffer, c.entry);
        EXPECT_EQ(Guarded([] { MakeFolders(); }), 0) << c.folder << " + " << c.entry;
        EXPECT_TRUE(IsFolder(Native(c.made))) << c.made;
    }
    EXPECT_TRUE(BoxesShown().empty());
}

TEST_F(MakeFoldersTest, ADriveRootFileMakesNoFolder)
{
    lstrcpyA(NameBuffer, "C:\\a.txt");
    EXPECT_EQ(Guarded([] { MakeFolders(); }), 0);
    lstrcpyA(NameBuffer, "C:a.txt");
    EXPECT_EQ(Guarded([] { MakeFolders(); }), 0);
    EXPECT_TRUE(BoxesShown().empty());
}

TEST_F(MakeFoldersTest, ServerAndShareOfAUncPathAreNeverCreated)
{
    MakeNativeFolder("unc");
    HostMapUnc("server", "share", Native("unc").c_str());
    lstrcpyA(TargetFolder, "\\\\server\\share");
    lstrcpyA(NameBuffer, "\\\\server\\share\\d\\a.txt");
    EXPECT_EQ(Guarded([] { MakeFolders(); }), 0);
    EXPECT_TRUE(IsFolder(Native("unc/d")));

    lstrcpyA(NameBuffer, "sub/");  // a folder entry joined to the UNC folder
    EXPECT_EQ(Guarded([] { MakeFolders(); }), 0);
    EXPECT_TRUE(IsFolder(Native("unc/sub")));
    EXPECT_TRUE(BoxesShown().empty());
}

TEST_F(MakeFoldersTest, AnInvalidDriveStopsBeforeAnyFolderIsTested)
{
    lstrcpyA(NameBuffer, "Q:\\out\\d\\a.txt");
    EXPECT_EQ(Guarded([] { MakeFolders(); }), UNWIND_ABANDONED);
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts::InvalidDrive("Q"));
    EXPECT_EQ(boxes[0].style(), 0x10u);
    EXPECT_EQ(boxes[0].caption, texts::kCaption);
}

TEST_F(MakeFoldersTest, ALevelThatCannotBeCreatedIsNamed)
{
    MakeNativeFolder("out");
    WriteFile(Native("out/file"), "x");
    // A file standing where a level belongs counts as existing...
    lstrcpyA(NameBuffer, "C:\\out\\file\\a.txt");
    EXPECT_EQ(Guarded([] { MakeFolders(); }), 0);
    // ...and a level below it cannot be made.
    lstrcpyA(NameBuffer, "C:\\out\\file\\sub\\a.txt");
    EXPECT_EQ(Guarded([] { MakeFolders(); }), UNWIND_ABANDONED);
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts::CannotCreateFolder("C:\\out\\file\\sub"));
    EXPECT_EQ(boxes[0].style(), 0x10u);
}

TEST_F(MakeFoldersTest, AFailedLevelTooLongForTheMessageIsCutToFit)
{
    // 260 characters in two levels (a host file name holds at most 255 bytes).
    std::string a(120, 'a'), b(136, 'b');
    std::string folder = "C:\\" + a + "\\" + b;
    ASSERT_EQ(folder.size(), 260u);
    MakeNativeFolder(a + "/" + b);
    WriteFile(Native(a + "/" + b + "/blocker"), "x");
    lstrcpyA(TargetFolder, folder.c_str());
    std::string entry = "blocker/" + std::string(190, 'e') + "/";
    lstrcpyA(NameBuffer, entry.c_str());
    EXPECT_EQ(Guarded([] { MakeFolders(); }), UNWIND_ABANDONED);
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_LT(boxes[0].text.size(), (size_t)FORMAT_BUFFER_SIZE);
    EXPECT_EQ(boxes[0].text.rfind("Could not create \"" + folder + "\\blocker\\eee", 0), 0u);
    EXPECT_NE(boxes[0].text.find("\" - unzip operation cancelled."), std::string::npos);
}

TEST_F(MakeFoldersTest, DriveIsValidAndPathExists)
{
    HostMapDrive('D', root.c_str(), DRIVE_REMOVABLE);
    EXPECT_TRUE(DriveIsValid("C:\\anything"));
    EXPECT_TRUE(DriveIsValid("D:"));
    EXPECT_FALSE(DriveIsValid("Q:\\x"));

    MakeNativeFolder("dir");
    WriteFile(Native("file"), "x");
    DWORD flag = 0;
    EXPECT_TRUE(PathExists("C:\\dir", &flag));
    EXPECT_EQ(flag, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    flag = 7;
    EXPECT_TRUE(PathExists("C:\\file", &flag));
    EXPECT_EQ(flag, 7u);  // unchanged for a file
    EXPECT_TRUE(PathExists("C:\\file", NULL));
    EXPECT_FALSE(PathExists("C:\\missing", &flag));

    EXPECT_TRUE(MakeDir("C:\\made"));
    EXPECT_TRUE(IsFolder(Native("made")));
    EXPECT_FALSE(MakeDir("C:\\made"));  // exists already
    EXPECT_FALSE(MakeDir("C:\\no\\parent"));
}

TEST_F(MakeFoldersTest, LongNameTakesTheNameFoundOnDisk)
{
    WriteFile(Native("Setup Program.exe"), "x");
    char path[PATH_BUFFER_SIZE];
    lstrcpyA(path, "C:\\setup program.EXE");
    LongName(path);
    EXPECT_STREQ(path, "C:\\Setup Program.exe");
    lstrcpyA(path, "C:\\missing.exe");
    LongName(path);
    EXPECT_STREQ(path, "C:\\missing.exe");
}

}  // namespace

// Within a run, folders found or made are remembered and not probed again; a remembered
// folder that has vanished is made again by the full walk the failing create falls back to.
class RememberedFoldersTest : public MakeFoldersTest {
protected:
    void SetUp() override
    {
        MakeFoldersTest::SetUp();
        RunInProgress = 1;
        ForgetFolders();
    }
    void TearDown() override
    {
        RunInProgress = 0;
        ForgetFolders();
        MakeFoldersTest::TearDown();
    }
    void RemoveNative(const std::string &relative)
    {
        std::string command = "rm -rf '" + Native(relative) + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
};

TEST_F(RememberedFoldersTest, AFolderOfThisRunIsNotProbedAgain)
{
    lstrcpyA(NameBuffer, "C:\\out\\d\\a.txt");
    ASSERT_EQ(Guarded([] { MakeFolders(); }), 0);
    ASSERT_TRUE(IsFolder(Native("out/d")));
    // Taken away behind the program's back: the next entry there does not look again...
    RemoveNative("out/d");
    lstrcpyA(NameBuffer, "C:\\out\\d\\b.txt");
    ASSERT_EQ(Guarded([] { MakeFolders(); }), 0);
    EXPECT_FALSE(IsFolder(Native("out/d")));
    // ...and the failing file create walks the path in full and tries once more.
    ASSERT_EQ(Guarded([] { CreateOutputFile(); }), 0);
    EXPECT_TRUE(IsFolder(Native("out/d")));
    ASSERT_NE(OutputFile, 0);
    _lclose(OutputFile);
    OutputFile = 0;
    EXPECT_TRUE(Exists(Native("out/d/b.txt")));
    EXPECT_TRUE(BoxesShown().empty());
}

TEST_F(RememberedFoldersTest, AVanishedFolderUnderANewLevelIsMadeAgain)
{
    struct {
        const char *first;   // made and remembered
        const char *removed; // then taken away
        const char *second;  // needs a new level under the vanished one
        const char *made;
    } cases[] = {
        {"C:\\out\\d\\a.txt", "out/d", "C:\\out\\d\\e\\b.txt", "out/d/e"},
        {"C:\\out\\d\\x\\a.txt", "out", "C:\\out\\d\\y\\b.txt", "out/d/y"},
        {"C:\\out\\d\\a.txt", "out", "C:\\out/d/e/f/", "out/d/e/f"},  // a folder entry, both separators
    };
    for (const auto &c : cases) {
        ForgetFolders();
        lstrcpyA(NameBuffer, c.first);
        ASSERT_EQ(Guarded([] { MakeFolders(); }), 0) << c.first;
        RemoveNative(c.removed);
        lstrcpyA(TargetFolder, "");
        lstrcpyA(NameBuffer, c.second);
        EXPECT_EQ(Guarded([] { MakeFolders(); }), 0) << c.second;
        EXPECT_TRUE(IsFolder(Native(c.made))) << c.made;
        RemoveNative("out");
    }
    EXPECT_TRUE(BoxesShown().empty());
}

TEST_F(RememberedFoldersTest, AFolderEntryForAVanishedFolderMakesItAgain)
{
    struct {
        const char *removed;  // taken away after the file entry was made
        const char *entry;    // a later folder entry for it, or for a level on the way to it
        const char *made;
    } cases[] = {
        {"out/d", "d/", "out/d"},
        {"out/d/e", "d/e/", "out/d/e"},
        {"out", "d/", "out/d"},
        {"out/d", "d/e/", "out/d/e"},  // its parent, taken from memory, has gone too
    };
    for (const auto &c : cases) {
        ForgetFolders();
        lstrcpyA(TargetFolder, "");
        lstrcpyA(NameBuffer, "C:\\out\\d\\e\\a.txt");
        ASSERT_EQ(Guarded([] { MakeFolders(); }), 0);
        RemoveNative(c.removed);
        lstrcpyA(TargetFolder, "C:\\out");
        lstrcpyA(NameBuffer, c.entry);
        EXPECT_EQ(Guarded([] { MakeFolders(); }), 0) << c.entry;
        EXPECT_TRUE(IsFolder(Native(c.made))) << c.removed << " " << c.entry;
        RemoveNative("out");
    }
    EXPECT_TRUE(BoxesShown().empty());
}

TEST_F(RememberedFoldersTest, OutsideARunNothingIsRemembered)
{
    RunInProgress = 0;
    lstrcpyA(NameBuffer, "C:\\out\\d\\a.txt");
    ASSERT_EQ(Guarded([] { MakeFolders(); }), 0);
    RemoveNative("out/d");
    lstrcpyA(NameBuffer, "C:\\out\\d\\b.txt");
    ASSERT_EQ(Guarded([] { MakeFolders(); }), 0);
    EXPECT_TRUE(IsFolder(Native("out/d")));
    EXPECT_FALSE(FoldersRemembered());
}

TEST_F(RememberedFoldersTest, ARememberedDriveThatVanishedIsStillRefused)
{
    lstrcpyA(NameBuffer, "C:\\out\\a.txt");
    ASSERT_EQ(Guarded([] { MakeFolders(); }), 0);
    HostMapDrive('C', nullptr, 0);
    lstrcpyA(NameBuffer, "C:\\out\\new\\b.txt");
    EXPECT_EQ(Guarded([] { MakeFolders(); }), UNWIND_ABANDONED);
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts::InvalidDrive("C"));
}

TEST_F(MakeFoldersTest, AFolderThatExistsButCannotBeListedCountsAsExisting)
{
    MakeNativeFolder("out/locked");
    // Every search fails as in a folder one may not list; creating the folder then says it
    // is already there.
    HostFailCall("FindFirstFileA", -1);
    lstrcpyA(NameBuffer, "C:\\out\\locked\\a.txt");
    EXPECT_EQ(Guarded([] { MakeFolders(); }), 0);
    EXPECT_TRUE(BoxesShown().empty());
    // A level that truly cannot be made (under a file) is still refused.
    WriteFile(Native("out/locked/file"), "x");
    lstrcpyA(NameBuffer, "C:\\out\\locked\\file\\new\\a.txt");
    EXPECT_EQ(Guarded([] { MakeFolders(); }), UNWIND_ABANDONED);
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts::CannotCreateFolder("C:\\out\\locked\\file\\new"));
}
