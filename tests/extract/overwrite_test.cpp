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
    {1, true, "", 0, true},        // the option set: not even looked up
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

}  // namespace
