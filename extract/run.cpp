// One extraction run under its own frame, and the checks of every output write and every
// failed archive read.
#include "extract/run.h"

#include <string.h>
#include "extract/entry.h"
#include "base/abort.h"
#include "base/face.h"
#include "base/state.h"
#include "codec/crc32.h"
#include "codec/lzma.h"
#include "extract/paths.h"
#include "extract/names.h"
#include "extract/plumbing.h"
#include "extract/spanned.h"
#include "extract/split.h"
#include "extract/walker.h"
#include "extract/zone.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"
#include "image/verify.h"

#define ABORT_QUESTION_STYLE (MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2)
#define KEY_RELEASED 0x80000000UL

DWORD RunInProgress;
BOOL CancelWanted;

static AbortFrame RunFrame;

// The queue is polled after a write only when POLL_INTERVAL_MS have passed since the last
// poll: a poll is a round trip to the window system, and one per 2 KiB block took most of
// the time of a large entry. A key press still gets its question well within a blink, and
// timers and paints are still served. A write whose poll was left for later leaves
// PollOwed set, and the end of the entry polls then (PollAtEntryEnd).
#define POLL_INTERVAL_MS 10
static DWORD LastPollTick;
static BOOL PollOwed;

static int EndRun(int code)
{
    SetCursor(ArrowCursor);
    RunInProgress = 0;
    RewindSplitSet();
    CurrentFrame = &StartupFrame;
    return code;
}

// With the builder's payload check: the archive bytes must have the CRC-32 it recorded,
// before the first file is made. A mismatch is a damaged download, told as one.
static void CheckPayload()
{
    DWORD size;
    const BYTE *item = FindExtension(EXTENSION_PAYLOAD_CRC, &size);
    if (!item || size != PAYLOAD_CRC_SIZE) return;
    DWORD check[2];  // the CRC-32 and the length, little-endian as the processor reads them
    memcpy(check, item, sizeof(check));
    // A single file holds the archive up to the recorded length (a signature may follow it);
    // a split set's archive ends with its last part, and the length is its low 32 bits.
    ULONGLONG left = SplitSet() ? SplitSetLength() : check[1];
    DWORD counted = 0;
    BOOL intact = _llseek(ArchiveFile, (LONG)TheStubRecord.ArchiveOffset, FILE_BEGIN) >= 0;
    CrcRegister = 0xFFFFFFFF;
    // The meter shows the check as it goes, and a person can cancel it.
    ProgressTotal = left;
    while (intact && left) {
        UINT wanted = left < CHUNK_SIZE ? (UINT)left : CHUNK_SIZE;
        UINT got = ReadArchive(InputBuffer, wanted);
        if (got == (UINT)HFILE_ERROR) break;
        UpdateCrc(InputBuffer, got);
        CountProgress(got);
        PollSoon();
        counted += got;
        left -= got;
        if (got != wanted) break;
    }
    ProgressTotal = 0;
    BytesDone = 0;
    ProgressMark = 0;
    if (counted != check[1] || (CrcRegister ^ 0xFFFFFFFF) != check[0])
        FatalErrorWithCode(EXIT_DAMAGED_STUB, CatalogueText(MSG_DAMAGED));
}

static void SeekToArchive()
{
    RewindSplitSet();
    DWORD offset = TheStubRecord.ArchiveOffset;
    // An offset beyond a seek's reach fails; at 0xFFFFFFFF the failure's -1 would pass for it.
    if (offset > 0x7FFFFFFF || (DWORD)_llseek(ArchiveFile, (LONG)offset, FILE_BEGIN) != offset)
        FatalError(CatalogueText(MSG_IO_ERROR));
}

int ExtractionRun()
{
    RunInProgress = 1;
    CancelWanted = FALSE;
    // The first write of a run polls at once.
    LastPollTick = GetTickCount() - POLL_INTERVAL_MS;
    PollOwed = FALSE;
    // Folders are found afresh in every run.
    ForgetFolders();
    CurrentFrame = &RunFrame;
    if (FRAME_SAVE(RunFrame.context)) {
        int code = UnwindCode;
        // The half-written file stays on disk as far as it got, unstamped.
        if (OutputFile) {
            _lclose(OutputFile);
            OutputFile = 0;
        }
        ReleaseLzmaBlocks();
        return EndRun(code);
    }
    SetCursor(WaitCursor);
    ReadZoneMark();
    if (SpannedSet()) {
        // A ".ZIP" part holds the archive alone; the ".EXE" of disk 1 holds the stub first.
        BOOL stubFirst = (TheStubRecord.Flags & SFX_LAST_DISK_EXE) != 0;
        ChangeDisk(1, RunExtension());
        if (stubFirst) SeekToArchive();
    } else {
        StartSplitSet();
        CheckPayload();
        SeekToArchive();
    }
    WalkArchive();
    return EndRun(0);
}

static BOOL IsAimedAtDialog(HWND window)
{
    return window && (window == MainWindow || GetParent(window) == MainWindow);
}

BOOL PollCancel()
{
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        switch (message.message) {
        case WM_SETCURSOR:
        case WM_NCMOUSEMOVE:
        case WM_MOUSEMOVE:
            SetCursor(WaitCursor);
            break;
        case WM_CHAR:
            if (!((DWORD)message.lParam & KEY_RELEASED)) break;
            // fall through
        case WM_VKEYTOITEM:
        case WM_NCLBUTTONDOWN:
        case WM_NCLBUTTONDBLCLK:
        case WM_KEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // Input aimed at the dialog never reaches it during a run: it asks to abort (in
            // silent mode there is nobody to ask, and the input is dropped).
            if (IsAimedAtDialog(message.hwnd) && !SilentMode)
                return ShowBox(MainWindow, CatalogueText(MSG_ABORT_QUESTION), CP_ACP,
                               ABORT_QUESTION_STYLE) == IDYES;
            // The progress-only window's close button works: it cancels the run.
            if (SilentMode == SILENT_WINDOW && message.message == WM_NCLBUTTONDOWN)
                DispatchMessageA(&message);
            break;
        default:
            TranslateMessage(&message);
            DispatchMessageA(&message);
            break;
        }
    }
    return CancelWanted;
}

void WriteCheck(UINT written)
{
    if (written == (UINT)HFILE_ERROR || written != (UINT)OutputCount) {
        LPCSTR format = CatalogueText(MSG_WRITE_ERROR);
        wsprintfA(FormatBuffer, format, NameToFit(CurrentName, format, FORMAT_BUFFER_SIZE, 0));
        FatalError(FormatBuffer);
    }
    PollSoon();
}

void PollSoon()
{
    if (GetTickCount() - LastPollTick < POLL_INTERVAL_MS) {
        PollOwed = TRUE;
        return;
    }
    PollNow();
}

void PollNow()
{
    PollOwed = FALSE;
    if (PollCancel()) UserCancelled(UNWIND_ABANDONED);
    // Counted from the end of the poll: an answered question may have taken a while.
    LastPollTick = GetTickCount();
}

void PollAtEntryEnd()
{
    if (PollOwed) PollNow();
}

void ResetExtractionState()
{
    NameBuffer[0] = 0;
    CurrentName[0] = 0;
    WatchedOutput[0] = 0;
    WatchedOutputWritten = 0;
    EntryEncrypted = 0;
    EntryHasDescriptor = 0;
    EntryIsZip64 = 0;
    EntryAttributes = 0;
    AttributesRestored = FALSE;
    NameIsDecoded = 0;
    WidePathInUse = 0;
    OutputFile = 0;
    MeterVisible = 0;
    FilesUnzipped = 0;
    BytesDone = 0;
    ProgressMark = 0;
    ProgressTotal = 0;
    RunInProgress = 0;
    CurrentDisk = 1;
    ResetSplitSet();
}

void ReadFailure(int code)
{
    ReadFailureIn(ExePath, code);
}

void ReadFailureIn(LPCSTR path, int code)
{
    char step[32];
    step[0] = 0;
    if (code) wsprintfA(step, " <%d>", code);
    LPCSTR format = CatalogueText(MSG_READ_ERROR);
    wsprintfA(FormatBuffer, format, NameToFit(path, format, FORMAT_BUFFER_SIZE, sizeof(step)));
    lstrcatA(FormatBuffer, step);
    FatalError(FormatBuffer);
}
