// The password dialog: decoded template, what OK and Cancel do, the 254-character limit, and
// that no copy of a password outlives its use. The copies are watched through link-time
// wrappers of GetDlgItemTextA, EndDialog and GlobalFree, and allocations are made to fail
// through wrappers of GlobalAlloc and LocalAlloc (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/abort.h"
#include "extract/walker.h"
#include "tests/ui/ui_world.h"
#include "ui/password.h"

// Watches: the password read buffer while the dialog ends, the password block when freed.
static LPSTR WatchedReadBuffer;
// Holds the size argument of the last password-edit read; ReadBufferIsClearedBeforeTheDialogEnds
// expects 255, which is 254 characters and the NUL.
static int WatchedReadSize;
static std::string ReadBufferAtEnd;
static bool EndDialogSeen;
// Pointer to the locked Password block being watched; __wrap_GlobalFree maps it back to its handle
// and stops watching after the first match, so only one free is captured.
static LPCSTR WatchedBlock;
// Excludes the NUL; BlockAtFree takes one byte more so that a terminator left non-zero would also
// show.
static size_t WatchedBlockLength;
static std::string BlockAtFree;
static bool BlockFreed;

// A planned failure of the next allocation with these flags and this size.
static UINT FailFlags;
// Together with FailFlags and FailArmed, this is a single planned failure: it matches only an
// exact flags and size pair and fires once.
static size_t FailSize;
static bool FailArmed;

// One-shot: the first allocation that matches disarms the plan, so a retry or any later allocation
// of the same shape succeeds.
static bool PlannedFailure(UINT flags, size_t bytes)
{
    if (!FailArmed || flags != FailFlags || bytes != FailSize) return false;
    FailArmed = false;
    return true;
}

// Arming again replaces any earlier plan that has not fired yet.
static void FailNextAllocation(UINT flags, size_t bytes)
{
    FailFlags = flags;
    FailSize = bytes;
    FailArmed = true;
}

extern "C" {
HGLOBAL __real_GlobalAlloc(UINT flags, size_t bytes);
HLOCAL __real_LocalAlloc(UINT flags, size_t bytes);

HGLOBAL __wrap_GlobalAlloc(UINT flags, size_t bytes)
{
    return PlannedFailure(flags, bytes) ? NULL : __real_GlobalAlloc(flags, bytes);
}

HLOCAL __wrap_LocalAlloc(UINT flags, size_t bytes)
{
    // The top bit is added to LocalAlloc flags so that a plan meant for LocalAlloc never matches a
    // GlobalAlloc with the same flags and size. For example, NoMemoryToDecodeTheTemplateIsFatal
    // plans 0x80000000u | LMEM_ZEROINIT with 600 bytes.
    return PlannedFailure(flags | 0x80000000u, bytes) ? NULL : __real_LocalAlloc(flags, bytes);
}

UINT __real_GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
BOOL __real_EndDialog(HWND dialog, INT_PTR result);
HGLOBAL __real_GlobalFree(HGLOBAL block);

UINT __wrap_GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size)
{
    // Only reads of the password edit are recorded; reads of other items pass through untouched.
    if (id == IDC_PASSWORD) {
        WatchedReadBuffer = buffer;
        WatchedReadSize = size;
    }
    return __real_GetDlgItemTextA(dialog, id, buffer, size);
}

BOOL __wrap_EndDialog(HWND dialog, INT_PTR result)
{
    // The read buffer is still alive here: EndDialog is called from inside the OK handler.
    if (WatchedReadBuffer && result == 1) {
        // Copies the whole buffer, not just up to the first NUL, so any character left anywhere in
        // it fails the all-zero comparison.
        ReadBufferAtEnd.assign(WatchedReadBuffer, PASSWORD_READ_LIMIT);
        EndDialogSeen = true;
    }
    // Cleared on every EndDialog, including Cancel, so a later dialog cannot be checked against a
    // buffer that no longer exists.
    WatchedReadBuffer = NULL;
    return __real_EndDialog(dialog, result);
}

HGLOBAL __wrap_GlobalFree(HGLOBAL block)
{
    if (WatchedBlock && block && block == GlobalHandle(WatchedBlock)) {
        BlockAtFree.assign(WatchedBlock, WatchedBlockLength + 1);
        BlockFreed = true;
        // Stops watching once the block is freed, so a later free of a reused handle is not
        // mistaken for it.
        WatchedBlock = NULL;
    }
    return __real_GlobalFree(block);
}
}

namespace {

// The live-allocation count taken in SetUp; the failure tests compare against it to show nothing
// leaked.
int LiveBefore;

class PasswordDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        PrepareProgram();
        // Encryption is on by default so that ShowPasswordDialog actually asks;
        // NotEncryptedMeansNoDialog turns it off.
        EntryEncrypted = 1;
        ReadBufferAtEnd.clear();
        EndDialogSeen = false;
        WatchedBlock = NULL;
        BlockAtFree.clear();
        BlockFreed = false;
        LiveBefore = HostLiveAllocations();
        // Disarmed here so that a plan that never fired in an earlier test cannot fail an
        // allocation in this one.
        FailArmed = false;
    }
    void TearDown() override { ReleaseProgram(); }
};

// Queues the scripted actions, then shows the dialog; true means ShowPasswordDialog returned
// nonzero, that is, the run may go ahead.
bool Ask(const std::string &actions)
{
    HostQueueActions(actions.c_str());
    return ShowPasswordDialog(NULL) != FALSE;
}

// Counts transcript dialog lines that carry the password dialog's caption and an "open" marker.
int PasswordDialogsShown()
{
    int shown = 0;
    for (auto &line : TranscriptLines("dialog "))
        if (line.find("Kestro Self-Extractor - Password") != std::string::npos &&
            line.find("open") != std::string::npos)
            shown++;
    return shown;
}

// Must be called before the next Ask or ReleasePassword replaces or frees the block. A null
// Password leaves WatchedBlock null, which turns watching off.
void WatchPasswordBlock()
{
    WatchedBlock = Password;
    WatchedBlockLength = Password ? strlen(Password) : 0;
}

TEST_F(PasswordDialog, NotEncryptedMeansNoDialog)
{
    EntryEncrypted = 0;
    // Nothing needs a password, so the answer is yes even though the queued Cancel is never used.
    EXPECT_TRUE(Ask("click:2"));
    EXPECT_EQ(PasswordDialogsShown(), 0);
    EXPECT_EQ(Password, (LPSTR)NULL);
}

TEST_F(PasswordDialog, ConfirmedTextBecomesThePassword)
{
    EXPECT_TRUE(Ask("type:402=s3cr#t;click:1"));
    EXPECT_EQ(PasswordDialogsShown(), 1);
    ASSERT_NE(Password, (LPSTR)NULL);
    EXPECT_STREQ(Password, "s3cr#t");
    auto lines = TranscriptLines("dialog ");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("caption=\"Kestro Self-Extractor - Password\""), std::string::npos) << lines[0];
}

TEST_F(PasswordDialog, OpensWithTheEmptyEditHoldingTheFocus)
{
    bool probed = false;
    OnIdleProbe([&probed](HWND dialog, const std::string &tag) {
        probed = true;
        HWND edit = HostDialogControl(dialog, 402);
        ASSERT_NE(edit, (HWND)NULL);
        EXPECT_EQ(HostFocus(), edit);
        EXPECT_EQ(ItemText(dialog, 402), "");
    });
    EXPECT_FALSE(Ask("probe:focus;click:2"));
    EXPECT_TRUE(probed);
}

TEST_F(PasswordDialog, OkWithNothingTypedDoesNothingAndCancelRefuses)
{
    // OK on the empty edit leaves the dialog open; Cancel then ends it.
    EXPECT_FALSE(Ask("click:1;click:1;click:2"));
    EXPECT_EQ(Password, (LPSTR)NULL);
    auto lines = TranscriptLines("dialog ");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.back().find("result=0"), std::string::npos) << lines.back();
}

TEST_F(PasswordDialog, LongEntryIsTakenAsItsFirst254Characters)
{
    std::string typed;
    // Cycling through a..z makes the cut point visible. Only 254 characters survive because the
    // read size is 255 including the NUL.
    for (int i = 0; i < 300; i++) typed += (char)('a' + i % 26);
    EXPECT_TRUE(Ask("text:402=" + typed + ";click:1"));
    ASSERT_NE(Password, (LPSTR)NULL);
    EXPECT_EQ(std::string(Password), typed.substr(0, 254));
}

TEST_F(PasswordDialog, SecondConfirmationReplacesTheFirstAndClearsIt)
{
    ASSERT_TRUE(Ask("type:402=first-secret;click:1"));
    WatchPasswordBlock();
    ASSERT_TRUE(Ask("type:402=second;click:1"));
    EXPECT_STREQ(Password, "second");
    ASSERT_TRUE(BlockFreed);
    // Every byte of the old block, terminator included, must be zero when GlobalFree sees it.
    EXPECT_EQ(BlockAtFree, std::string(strlen("first-secret") + 1, '\0')) << "overwritten before its block was freed";
}

TEST_F(PasswordDialog, CancelOnASecondAskKeepsTheFirstPassword)
{
    ASSERT_TRUE(Ask("type:402=keep-me;click:1"));
    EXPECT_FALSE(Ask("type:402=other;click:2"));
    EXPECT_STREQ(Password, "keep-me");
    EXPECT_EQ(PasswordDialogsShown(), 2);
}

TEST_F(PasswordDialog, ReleaseClearsThePasswordBeforeFreeingIt)
{
    ASSERT_TRUE(Ask("type:402=at-exit;click:1"));
    WatchPasswordBlock();
    ReleasePassword();
    EXPECT_EQ(Password, (LPSTR)NULL);
    ASSERT_TRUE(BlockFreed);
    EXPECT_EQ(BlockAtFree, std::string(strlen("at-exit") + 1, '\0'));
    // With Password already null, nothing is freed; the count of 1 shown by BlockFreed stays a
    // single free.
    ReleasePassword();  // nothing left: no second free
    EXPECT_EQ(Password, (LPSTR)NULL);
}

TEST_F(PasswordDialog, ReadBufferIsClearedBeforeTheDialogEnds)
{
    ASSERT_TRUE(Ask("type:402=in-the-buffer;click:1"));
    ASSERT_TRUE(EndDialogSeen);
    EXPECT_EQ(ReadBufferAtEnd, std::string(PASSWORD_READ_LIMIT, '\0'));
    EXPECT_EQ(WatchedReadSize, 255) << "at most 254 characters and the NUL are read";
}

TEST_F(PasswordDialog, DialogThatCannotBeBuiltLetsTheRunGoAhead)
{
    // The first encrypted entry then reports the missing password.
    HostFailCall("DialogBoxIndirectParamA", 1);
    EXPECT_TRUE(Ask("click:2"));
    EXPECT_EQ(Password, (LPSTR)NULL);
    EXPECT_EQ(HostLiveAllocations(), LiveBefore) << "both template copies freed";
}

TEST_F(PasswordDialog, NoGlobalMemoryForTheTemplateMeansNoDialog)
{
    // The plan matches only an allocation with exactly these flags and 600 bytes.
    FailNextAllocation(GMEM_MOVEABLE | GMEM_ZEROINIT, 600);
    EXPECT_FALSE(Ask("type:402=x;click:1"));
    EXPECT_EQ(PasswordDialogsShown(), 0);
    EXPECT_TRUE(BoxTexts().empty()) << "refused silently";
    EXPECT_EQ(HostLiveAllocations(), LiveBefore);
}

TEST_F(PasswordDialog, NoMemoryToDecodeTheTemplateIsFatal)
{
    FailNextAllocation(0x80000000u | LMEM_ZEROINIT, 600);  // the local decode buffer
    volatile bool unwound = false;
    // FRAME_SAVE returns nonzero when a fatal error unwinds to StartupFrame. Without a frame, the
    // fatal path would reach __wrap_ExitProcess and abort the whole test binary.
    CurrentFrame = &StartupFrame;
    if (FRAME_SAVE(StartupFrame.context)) {
        unwound = true;
    } else {
        ShowPasswordDialog(NULL);
    }
    // Reset so that a later unwind cannot jump into this test's finished frame.
    CurrentFrame = NULL;
    EXPECT_TRUE(unwound);
    EXPECT_EQ(UnwindCode, UNWIND_ABANDONED);
    auto boxes = TranscriptLines("box ");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Field(boxes[0], "text"), "no memory for resources");
    EXPECT_EQ(BoxType(boxes[0]), MB_ICONSTOP);
    EXPECT_EQ(PasswordDialogsShown(), 0);
}

TEST_F(PasswordDialog, NoMemoryForTheConfirmedTextKeepsTheDialogOpen)
{
    ASSERT_TRUE(Ask("type:402=older;click:1"));
    WatchPasswordBlock();
    // The new password's block cannot be had. The old password is already gone by then;
    // Cancel leaves none.
    FailNextAllocation(GMEM_ZEROINIT, strlen("newer") + 1);
    EXPECT_FALSE(Ask("type:402=newer;click:1;click:2"));
    EXPECT_EQ(Password, (LPSTR)NULL);
    ASSERT_TRUE(BlockFreed);
    EXPECT_EQ(BlockAtFree, std::string(strlen("older") + 1, '\0'));
}

}  // namespace
