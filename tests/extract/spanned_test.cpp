// Spanned sets: disk numbers from volume labels, and the disk-change prompts.
#include "harness.h"

namespace {

struct LabelCase {
    const char *label;  // null: no label file at all
    WORD number;
};

const LabelCase kLabels[] = {
    {"PKBACK# 001", 1},
    {"PKBACK#.012", 12},
    {"PKBACK# 7 ", 7},
    {"PKBACK# 7x9", 7},  // the run of digits ends at the first other byte
    {"PKBACK# x42", 42},  // skips to the first digit
    {"PKBACK#003", NO_DISK_NUMBER},  // no blank or dot
    {"PKBACK#", NO_DISK_NUMBER},
    {"PKBACK# ", NO_DISK_NUMBER},  // no digit after the separator
    {"pkback# 001", NO_DISK_NUMBER},  // case matters
    {"PKBACK 001", NO_DISK_NUMBER},
    {"DATA", NO_DISK_NUMBER},
    {"", NO_DISK_NUMBER},
    {nullptr, NO_DISK_NUMBER},
};

class SpannedTest : public StubTest {
protected:
    // Disk folders under the scratch root; drive A: is the program's drive.
    std::string Disk(int number, const char *label)
    {
        std::string folder = "disk" + std::to_string(number);
        MakeNativeFolder(folder);
        if (label) WriteFile(Native(folder + "/.windows-label"), label);
        return Native(folder);
    }
};

TEST_F(SpannedTest, ReadDiskNumberTakesTheNumberOfAPkbackLabel)
{
    int index = 0;
    for (const LabelCase &c : kLabels) {
        std::string folder = Disk(++index, c.label);
        HostMapDrive('A', folder.c_str(), DRIVE_REMOVABLE);
        EXPECT_EQ(ReadDiskNumber("A:"), c.number) << (c.label ? c.label : "(no label)");
    }
    HostMapDrive('A', nullptr, DRIVE_REMOVABLE);
    EXPECT_EQ(ReadDiskNumber("A:"), NO_DISK_NUMBER);  // no drive at all
}

TEST_F(SpannedTest, TheRightDiskIsOpenedWithoutAQuestion)
{
    std::string one = Disk(1, "PKBACK# 001");
    WriteFile(one + "/setup.exe", "disk one");
    HostMapDrive('A', one.c_str(), DRIVE_REMOVABLE);
    lstrcpyA(ExePath, "A:\\setup.exe");
    EXPECT_EQ(Guarded([] { ChangeDisk(1, ".EXE"); }), 0);
    EXPECT_NE(ArchiveFile, 0);
    EXPECT_EQ(CurrentDisk, 1);
    char bytes[9] = {};
    EXPECT_EQ(_lread(ArchiveFile, bytes, 8), 8u);  // from the first byte
    EXPECT_STREQ(bytes, "disk one");
    EXPECT_TRUE(BoxesShown().empty());
}

TEST_F(SpannedTest, AnotherDiskNumberAsksForTheWantedOne)
{
    std::string one = Disk(1, "PKBACK# 001");
    std::string two = Disk(2, "PKBACK# 002");
    WriteFile(one + "/setup.zip", "part one");
    HostMapDrive('A', two.c_str(), DRIVE_REMOVABLE);
    lstrcpyA(ExePath, "A:\\setup.exe");
    // OK re-reads the label: still disk 2 the first time, disk 1 after the swap.
    HostQueueAnswers(("ok,ok@A=" + one).c_str());
    EXPECT_EQ(Guarded([] { ChangeDisk(1, ".ZIP"); }), 0);
    EXPECT_EQ(CurrentDisk, 1);
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 2u);
    for (const Box &box : boxes) {
        EXPECT_EQ(box.text, texts::InsertDisk(1, "A:"));
        EXPECT_EQ(box.style(), 0x1u);  // OK and Cancel, no icon
    }
}

TEST_F(SpannedTest, PromptAnswersAbortIgnoreRetryAndCancel)
{
    std::string none = Disk(0, nullptr);
    std::string one = Disk(1, "PKBACK# 001");
    std::string three = Disk(3, "PKBACK# 003");
    WriteFile(none + "/setup.exe", "x");
    WriteFile(one + "/setup.exe", "x");
    lstrcpyA(ExePath, "A:\\setup.exe");

    struct {
        const char *start;
        std::string answers;
        int unwind;
        WORD disk;
        std::vector<std::string> texts;
    } cases[] = {
        // No usable label: Abort ends quietly, with the archive file closed.
        {"none", "abort", UNWIND_ABANDONED, 1, {texts::BadLabel(2)}},
        // Ignore takes the disk in the drive as the wanted one.
        {"none", "ignore", 0, 2, {texts::BadLabel(2)}},
        // Retry reads the label again: disk 1 while 2 is wanted, then Cancel.
        {"none", "retry@A=" + one + ",cancel", UNWIND_ABANDONED, 1,
         {texts::BadLabel(2), texts::InsertDisk(2, "A:")}},
        // A wrong number, then a drive without a label, then Ignore.
        {"three", "ok@A=" + none + ",ignore", 0, 2,
         {texts::InsertDisk(2, "A:"), texts::BadLabel(2)}},
    };
    for (auto &c : cases) {
        Restart();
        HostMapDrive('A', std::string(c.start) == "none" ? none.c_str() : three.c_str(),
                     DRIVE_REMOVABLE);
        CurrentDisk = 1;
        WriteFile(Native("held"), "x");
        ArchiveFile = _lopen("C:\\held", OF_READ);  // an open archive file is closed first
        ASSERT_NE(ArchiveFile, HFILE_ERROR);
        HostQueueAnswers(c.answers.c_str());
        int unwind = Guarded([] { ChangeDisk(2, ".EXE"); });
        EXPECT_EQ(unwind, c.unwind) << c.answers;
        if (unwind) {
            EXPECT_EQ(ArchiveFile, 0) << c.answers;
        } else {
            EXPECT_NE(ArchiveFile, 0) << c.answers;
            EXPECT_EQ(CurrentDisk, c.disk) << c.answers;
        }
        std::vector<Box> boxes = BoxesShown();
        ASSERT_EQ(boxes.size(), c.texts.size()) << c.answers;
        for (size_t i = 0; i < boxes.size(); i++) {
            EXPECT_EQ(boxes[i].text, c.texts[i]) << c.answers;
            EXPECT_EQ(boxes[i].caption, texts::kCaption);
            bool labelBox = c.texts[i] == texts::BadLabel(2);
            EXPECT_EQ(boxes[i].style(), labelBox ? 0x22u : 0x1u) << c.answers;
        }
        if (ArchiveFile) _lclose(ArchiveFile);
        ArchiveFile = 0;
    }
}

TEST_F(SpannedTest, APartMissingOnTheAcceptedDiskIsHeaderCorrupt)
{
    std::string one = Disk(1, "PKBACK# 001");
    HostMapDrive('A', one.c_str(), DRIVE_REMOVABLE);
    lstrcpyA(ExePath, "A:\\setup.exe");
    EXPECT_EQ(Guarded([] { ChangeDisk(1, ".ZIP"); }), UNWIND_ABANDONED);
    EXPECT_EQ(ArchiveFile, 0);
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts::kHeaderCorrupt);
}

TEST_F(SpannedTest, ThePartNameTakesTheExtensionOfTheFileNameOnly)
{
    std::string one = Disk(1, "PKBACK# 001");
    MakeNativeFolder("disk1/my.dir");
    WriteFile(one + "/my.dir/setup.zip", "in folder");
    WriteFile(one + "/plain.EXE", "no dot");
    HostMapDrive('A', one.c_str(), DRIVE_REMOVABLE);
    char bytes[16] = {};

    // A dot in a folder name is not the extension.
    lstrcpyA(ExePath, "A:\\my.dir\\setup");
    EXPECT_EQ(Guarded([] { ChangeDisk(1, ".ZIP"); }), 0);
    ASSERT_NE(ArchiveFile, 0);
    EXPECT_EQ(_lread(ArchiveFile, bytes, 9), 9u);
    EXPECT_STREQ(bytes, "in folder");

    // A program name without any dot gets the extension appended.
    lstrcpyA(ExePath, "A:\\plain");
    memset(bytes, 0, sizeof(bytes));
    EXPECT_EQ(Guarded([] { ChangeDisk(1, ".EXE"); }), 0);
    ASSERT_NE(ArchiveFile, 0);
    EXPECT_EQ(_lread(ArchiveFile, bytes, 6), 6u);
    EXPECT_STREQ(bytes, "no dot");
}

TEST_F(SpannedTest, RunExtensionFollowsTheLastDiskFlag)
{
    TheStubRecord.Flags = SFX_SPANNED;
    EXPECT_STREQ(RunExtension(), ".ZIP");
    TheStubRecord.Flags = SFX_SPANNED | SFX_LAST_DISK_EXE;
    EXPECT_STREQ(RunExtension(), ".EXE");
}

}  // namespace
