// The overwrite question: answers, the option that skips it, and what it names.
#include "harness.h"

namespace {

struct OverwriteCase {
    DWORD overwriteFiles;
    bool fileExists;
    const char *answer;  // "" when no box may be shown
    int unwind;          // 0: returns
    bool write;          // the result when it returns
};

const OverwriteCase kCases[] = {
    {1, true, "", 0, true},        // the option set: looked up (for aliases), never asked
    {0, false, "", 0, true},       // nothing there: no question
    {0, true, "yes", 0, true},
    {0, true, "no", 0, false},
    {0, true, "cancel", UNWIND_CANCELLED, false},
};

class ConfirmOverwriteTest : public StubTest {};

TEST_F(ConfirmOverwriteTest, AnswersDecideWriteSkipOrCancel)
{
    for (const OverwriteCase &c : kCases) {
        Restart();
        if (c.fileExists)
            WriteFile(Native("a.txt"), "old");
        else
            unlink(Native("a.txt").c_str());
        OverwriteFiles = c.overwriteFiles;
        lstrcpyA(NameBuffer, "C:\\a.txt");
        CurrentName[0] = 0;
        HostQueueAnswers(c.answer);
        BOOL result = FALSE;
        int unwind = Guarded([&result] { result = ConfirmOverwrite(); });
        std::string label = std::string("answer '") + c.answer + "'";
        EXPECT_EQ(unwind, c.unwind) << label;
        if (!c.unwind) {
            EXPECT_EQ(result != FALSE, c.write) << label;
        }

        std::vector<Box> boxes = BoxesShown();
        if (!*c.answer) {
            EXPECT_TRUE(boxes.empty()) << label;
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u) << label;
        EXPECT_EQ(boxes[0].text, texts::Overwrite("C:\\a.txt"));
        EXPECT_EQ(boxes[0].style(), 0x3u);  // Yes, No, Cancel; no icon
        EXPECT_EQ(boxes[0].caption, texts::kCaption);
        EXPECT_EQ(boxes[0].answer, c.answer);
        EXPECT_STREQ(CurrentName, "C:\\a.txt");
        EXPECT_EQ(ReadFile(Native("a.txt")), "old");  // the question itself changes nothing
    }
}

TEST_F(ConfirmOverwriteTest, AnExistingFolderOfThatNameAsksToo)
{
    MakeNativeFolder("taken");
    lstrcpyA(NameBuffer, "C:\\taken");
    HostQueueAnswers("no");
    BOOL result = TRUE;
    EXPECT_EQ(Guarded([&result] { result = ConfirmOverwrite(); }), 0);
    EXPECT_FALSE(result);
    ASSERT_EQ(BoxesShown().size(), 1u);
}

struct AliasCase {
    const char *path;  // NameBuffer
    DWORD overwriteFiles;
    bool unsafe;
};

TEST_F(ConfirmOverwriteTest, AFileReachedThroughAShortNameAliasIsUnsafe)
{
    // The file system finds longfilename.txt under its 8.3 alias too; the name it reports
    // then differs from the entry's. Other than by case (or by the trailing dots and blanks
    // Windows drops) that means another file than the one the archive names.
    const AliasCase cases[] = {
        {"C:\\LONGFI~1.TXT", 0, true},
        {"C:\\longfi~1.txt", 1, true},
        {"C:\\LONGFILENAME.TXT", 1, false},
        {"C:\\longfilename.txt. ", 1, false},
        {"C:\\other.txt", 1, false},  // nothing there
    };
    for (const AliasCase &c : cases) {
        Restart();
        WriteFile(Native("longfilename.txt"), "victim");
        ASSERT_TRUE(HostSetShortName("C:\\longfilename.txt", "LONGFI~1.TXT"));
        OverwriteFiles = c.overwriteFiles;
        lstrcpyA(NameBuffer, c.path);
        lstrcpyA(CurrentName, FileNamePart(c.path));
        HostQueueAnswers("yes");
        BOOL result = FALSE;
        int unwind = Guarded([&result] { result = ConfirmOverwrite(); });
        if (c.unsafe) {
            EXPECT_EQ(unwind, UNWIND_ABANDONED) << c.path;
            std::vector<Box> boxes = BoxesShown();
            ASSERT_EQ(boxes.size(), 1u) << c.path;
            EXPECT_EQ(boxes[0].text, texts::Unsafe(FileNamePart(c.path))) << c.path;
        } else {
            EXPECT_EQ(unwind, 0) << c.path;
            EXPECT_TRUE(result) << c.path;
            EXPECT_TRUE(BoxesShown().empty()) << c.path;
        }
        EXPECT_EQ(ReadFile(Native("longfilename.txt")), "victim") << c.path;
    }
}

}  // namespace
