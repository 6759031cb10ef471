// The abort convention: one stop box, then an unwind with its code to the current frame.
#include "harness.h"

namespace {

class AbortTest : public StubTest {};

TEST_F(AbortTest, FatalErrorShowsAStopBoxAndUnwindsWithCode2)
{
    // Guarded returns the code that the unwind carried back to its frame, so a fatal error comes
    // back here as UNWIND_ABANDONED instead of ending the test process.
    int code = Guarded([] { FatalError("Something failed."); });
    EXPECT_EQ(code, UNWIND_ABANDONED);
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, texts::kCaption);
    // 0x10 is MB_ICONSTOP; the button bits are zero, which is MB_OK alone.
    EXPECT_EQ(boxes[0].style(), 0x10u);
    EXPECT_EQ(boxes[0].text, "Something failed.");
}

TEST_F(AbortTest, ImageCorruptUsesTheBuiltInHeaderText)
{
    EXPECT_EQ(Guarded([] { ImageCorrupt(); }), UNWIND_ABANDONED);
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts::kHeaderCorrupt);
    EXPECT_EQ(boxes[0].style(), 0x10u);
    // The exported header text and caption must match the test's own copies byte for byte.
    EXPECT_STREQ(HeaderCorruptText, texts::kHeaderCorrupt);
    EXPECT_STREQ(ProgramCaption, texts::kCaption);
}

TEST_F(AbortTest, QuietAbortAndCancelUnwindWithoutABox)
{
    EXPECT_EQ(Guarded([] { AbortQuietly(); }), UNWIND_ABANDONED);
    EXPECT_EQ(Guarded([] { UnwindTo(UNWIND_CANCELLED); }), UNWIND_CANCELLED);
    EXPECT_TRUE(BoxesShown().empty());
}

TEST_F(AbortTest, UnwindReachesTheInnermostFrameAndLeavesTheOuterCurrent)
{
    AbortFrame *before = CurrentFrame;
    int inner = -1;
    int outer = Guarded([&inner] {
        inner = Guarded([] { AbortQuietly(); });
        // This unwind happens after the inner one has returned, so it can only reach the outer
        // Guarded if the inner frame was already popped.
        UnwindTo(UNWIND_CANCELLED);
    });
    EXPECT_EQ(inner, UNWIND_ABANDONED);
    EXPECT_EQ(outer, UNWIND_CANCELLED);
    // Popping every frame on return keeps the frame chain as it was before.
    EXPECT_EQ(CurrentFrame, before);
}

TEST_F(AbortTest, ConfirmOkCancelIsTrueOnlyForOk)
{
    // Queued answers go to boxes in order, one each: the first call gets OK and the second gets
    // Cancel.
    HostQueueAnswers("ok,cancel");
    EXPECT_TRUE(ConfirmOkCancel("Go on?"));
    EXPECT_FALSE(ConfirmOkCancel("Go on?"));
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 2u);
    for (const Box &box : boxes) {
        EXPECT_EQ(box.style(), 0x1u);  // OK and Cancel, no icon
        EXPECT_EQ(box.caption, texts::kCaption);
        EXPECT_EQ(box.text, "Go on?");
    }
}

}  // namespace
