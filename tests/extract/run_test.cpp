// The extraction run: its frame and result codes, the clean-up after an unwind, the write
// check and the read-failure message.
#include "harness.h"
#include "zipbuild.h"
#include "platform/posix/machine.h"

using namespace zipbuild;

namespace {

class RunTest : public StubTest {
protected:
    std::string stub = std::string(1000, 'S');  // stands for the stub in front of the archive

    void SetUp() override
    {
        StubTest::SetUp();
        MakeNativeFolder("out");
        lstrcpyA(TargetFolder, "C:\\out");
        OverwriteFiles = 1;
        lstrcpyA(ExePath, "C:\\test.exe");
        TheStubRecord.ArchiveOffset = (DWORD)stub.size();
    }

    int Run(const std::string &archive)
    {
        WriteFile(Native("test.exe"), stub + archive);
        ArchiveFile = _lopen("C:\\test.exe", OF_READ);
        EXPECT_NE(ArchiveFile, HFILE_ERROR);
        CurrentFrame = &StartupFrame;
        int code = ExtractionRun();
        // The run hands the start-up frame back whichever way it ended.
        EXPECT_EQ(CurrentFrame, &StartupFrame);
        EXPECT_EQ(RunInProgress, 0u);
        EXPECT_EQ(OutputFile, 0);
        CurrentFrame = nullptr;
        return code;
    }
};

TEST_F(RunTest, ACompleteWalkReturns0WithTheArrowCursorBack)
{
    EXPECT_EQ(Run(Archive({Stored("a.txt", "alpha"), Stored("b.txt", "beta")})), 0);
    EXPECT_EQ(ReadFile(Native("out/a.txt")), "alpha");
    EXPECT_EQ(ReadFile(Native("out/b.txt")), "beta");
    EXPECT_EQ(FilesUnzipped, 2u);
    EXPECT_TRUE(BoxesShown().empty());
    std::string cursors = HostCursorLog();
    EXPECT_NE(cursors.find("wait"), std::string::npos) << cursors;
    EXPECT_TRUE(EndsWith(cursors, "arrow\n")) << cursors;
}

TEST_F(RunTest, UnwindsBecomeTheRunResult)
{
    // Cancel at the overwrite question: 1, and no message.
    OverwriteFiles = 0;
    WriteFile(Native("out/a.txt"), "old");
    HostQueueAnswers("cancel");
    EXPECT_EQ(Run(Archive({Stored("a.txt", "new")})), UNWIND_CANCELLED);
    EXPECT_EQ(BoxesShown().size(), 1u);
    _lclose(ArchiveFile);

    // A fatal error: 2, after its message.
    Restart();
    EXPECT_EQ(Run("garbage!" + Archive({Stored("a.txt", "new")})), UNWIND_ABANDONED);
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts::kInvalidHeader);
    std::string cursors = HostCursorLog();
    EXPECT_TRUE(EndsWith(cursors, "wait\narrow\n")) << cursors;
}

TEST_F(RunTest, ASeekThatCannotReachTheArchiveStopsTheRun)
{
    // Offsets no seek can reach; the last is the one whose failed seek returns its own value.
    for (DWORD offset : {0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(offset);
        Restart();
        TheStubRecord.ArchiveOffset = offset;
        EXPECT_EQ(Run(Archive({Stored("a.txt", "alpha")})), UNWIND_ABANDONED);
        std::vector<Box> boxes = BoxesShown();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, texts::kIoError);
        EXPECT_EQ(boxes[0].style(), 0x10u);
        EXPECT_FALSE(Exists(Native("out/a.txt")));
        _lclose(ArchiveFile);
        ArchiveFile = 0;
    }
}

TEST_F(RunTest, ADiskFullMidEntryLeavesThePartialFileAndSaysSo)
{
    std::string data(10000, 'd');
    HostSetWriteLimit(3000);
    EXPECT_EQ(Run(Archive({Stored("full.bin", data), Stored("after.txt", "a")})),
              UNWIND_ABANDONED);
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts::WriteError("C:\\out\\full.bin"));
    EXPECT_EQ(boxes[0].style(), 0x10u);
    // The first block went out whole; the second only in part; nothing after.
    std::string written = ReadFile(Native("out/full.bin"));
    EXPECT_EQ(written, data.substr(0, 3000));
    EXPECT_FALSE(Exists(Native("out/after.txt")));
}

TEST_F(RunTest, AShortLastBlockIsCheckedToo)
{
    HostSetWriteLimit(10);
    EXPECT_EQ(Run(Archive({Stored("small.txt", "more than ten bytes")})), UNWIND_ABANDONED);
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts::WriteError("C:\\out\\small.txt"));
}

TEST_F(RunTest, TheRunStartsAtArchiveOffset)
{
    // What lies before ArchiveOffset is never taken for records.
    stub = "PK\3\4 looks like a record but belongs to the stub";
    TheStubRecord.ArchiveOffset = (DWORD)stub.size();
    EXPECT_EQ(Run(Archive({Stored("a.txt", "alpha")})), 0);
    EXPECT_EQ(ReadFile(Native("out/a.txt")), "alpha");
}

TEST_F(RunTest, ASpannedRunAsksForDiskOneAndOpensThePartByTheFlag)
{
    MakeNativeFolder("d1");
    WriteFile(Native("d1/.windows-label"), "PKBACK# 001");
    std::string archive = std::string("PK\7\x08", 4) + LocalRecord(Stored("s.txt", "spanned")) +
                          "PK\1\2";
    WriteFile(Native("d1/setup.zip"), archive);
    WriteFile(Native("d1/setup.exe"), stub + archive);
    HostMapDrive('A', Native("d1").c_str(), DRIVE_REMOVABLE);
    lstrcpyA(ExePath, "A:\\setup.exe");

    for (DWORD flags : {(DWORD)SFX_SPANNED, (DWORD)(SFX_SPANNED | SFX_LAST_DISK_EXE)}) {
        TheStubRecord.Flags = flags;
        unlink(Native("out/s.txt").c_str());
        CurrentDisk = 7;
        CurrentFrame = &StartupFrame;
        EXPECT_EQ(ExtractionRun(), 0) << flags;
        CurrentFrame = nullptr;
        EXPECT_EQ(CurrentDisk, 1);
        EXPECT_EQ(ReadFile(Native("out/s.txt")), "spanned") << flags;
        EXPECT_TRUE(BoxesShown().empty());
    }
}

TEST_F(RunTest, ReadFailureNamesTheProgramAndTheCode)
{
    for (int code : {1, 2, 9, 14}) {
        Restart();
        lstrcpyA(ExePath, "C:\\Some Folder\\setup.exe");
        EXPECT_EQ(Guarded([code] { ReadFailure(code); }), UNWIND_ABANDONED);
        std::vector<Box> boxes = BoxesShown();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, texts::ReadError("C:\\Some Folder\\setup.exe", code));
        EXPECT_EQ(boxes[0].style(), 0x10u);
    }
}

TEST_F(RunTest, WriteCheckRefusesAFailedOrShortWrite)
{
    lstrcpyA(CurrentName, "C:\\out\\x.bin");
    OutputCount = 2048;
    EXPECT_EQ(Guarded([] { WriteCheck(2048); }), 0);
    EXPECT_EQ(Guarded([] { WriteCheck(2047); }), UNWIND_ABANDONED);
    EXPECT_EQ(Guarded([] { WriteCheck((UINT)HFILE_ERROR); }), UNWIND_ABANDONED);
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, texts::WriteError("C:\\out\\x.bin"));
    EXPECT_EQ(boxes[1].text, texts::WriteError("C:\\out\\x.bin"));
}

}  // namespace

namespace {

// True when the message posted as a marker is still waiting (no poll took it).
bool MarkerWaiting()
{
    MSG message;
    return PeekMessageA(&message, NULL, WM_USER + 77, WM_USER + 77, PM_NOREMOVE) != 0;
}

}  // namespace

TEST_F(RunTest, AWriteRightAfterAPollLeavesTheQueueUntilTimeHasPassedOrTheEntryEnds)
{
    struct {
        DWORD wait;      // milliseconds between the last poll and the write
        bool entryEnds;  // the end of the entry comes after the write
        bool polled;     // the marker was taken
    } cases[] = {
        {0, false, false},  // too soon: left owed
        {0, true, true},    // owed, and the end of the entry pays it
        {30, false, true},  // a few milliseconds later: polled at once
    };
    HostFreezeClock();  // the waits above are the only time that passes
    for (const auto &c : cases) {
        PollNow();
        PostMessageA(NULL, WM_USER + 77, 0, 0);
        HostAdvanceClock(c.wait);
        OutputCount = 10;
        EXPECT_EQ(Guarded([] { WriteCheck(10); }), 0);
        if (c.entryEnds) PollAtEntryEnd();
        EXPECT_EQ(!MarkerWaiting(), c.polled) << c.wait << " " << c.entryEnds;
        MSG drop;
        while (PeekMessageA(&drop, NULL, 0, 0, PM_REMOVE)) {
        }
    }
    // With nothing owed, the end of an entry does not poll.
    PollNow();
    PostMessageA(NULL, WM_USER + 77, 0, 0);
    PollAtEntryEnd();
    EXPECT_TRUE(MarkerWaiting());
}
