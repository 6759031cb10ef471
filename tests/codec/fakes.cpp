// The plumbing's world: the outside symbols the real plumbing and the codec's ports as
// extraction implements them link against, faked for unit tests.
#include "tests/codec/fakes.h"

#include <stdlib.h>
#include <string.h>

#include "base/abort.h"
#include "extract/plumbing.h"
#include "extract/run.h"
#include "extract/spanned.h"
#include "extract/split.h"
#include "extract/walker.h"
#include "extract/window.h"
#include "image/stubrecord.h"
#include "image/verify.h"

namespace fake {
void Reset()
{
    ResetSharedState();
    BytesDone = ProgressMark = 0;
    MeterVisible = 0;
    EntryEncrypted = 0;
    TheStubRecord.Flags = 0;
    wideTotal = 0;
}

// The plumbing reads into InputBuffer and writes from OutputBuffer, as start-up makes them.
void PrepareBuffers()
{
    InputBuffer = new BYTE[CHUNK_ALLOC]();
    OutputBuffer = new BYTE[CHUNK_ALLOC]();
}

BYTE *OutputBlock()
{
    return OutputBuffer;
}

void StartEntry(const std::vector<BYTE> &bytes, DWORD compressedSize)
{
    SetArchive(bytes);
    EntryCompressedSize = compressedSize;
}

DWORD EntryLeft()
{
    return (DWORD)EntryCompressedSize;
}
}  // namespace fake

// Program state owned by other modules.
HWND MainWindow = (HWND)(UINT_PTR)0x1000;

// The meter's side of the plumbing's progress call, as the dialog makes it: move the meter
// (201, MTR_SETPOS) when it shows, then repaint it at once.
void ShowProgress()
{
    if (MeterVisible) SendDlgItemMessageA(MainWindow, 201, WM_USER + 2, PercentDone(), 0);
    InvalidateRect(GetDlgItem(MainWindow, 201), NULL, FALSE);
    UpdateWindow(MainWindow);
}

// The meter step: the dialog repaints only when the meter would change; here every step
// repaints, so that the plumbing's own calls show.
void StepProgress() { ShowProgress(); }
void ForgetShownProgress() {}

void ShowStatusLine(LPCSTR text) { fake::Log("status %s", text); }
LocalHeader EntryHeader;
DWORD EntryEncrypted;
DWORD EntryHasDescriptor;
ULONGLONG EntryCompressedSize;
ULONGLONG EntryUncompressedSize;
DWORD EntryIsZip64;
HFILE ArchiveFile = 5;
StubRecord TheStubRecord;
namespace fake {
ULONGLONG wideTotal;
}
// The run's total as the ExtensionBlock would give it (fake::wideTotal), or TotalSize.
ULONGLONG RunTotalSize() { return fake::wideTotal ? fake::wideTotal : TheStubRecord.TotalSize; }
WORD CurrentDisk = 1;

[[noreturn]] void FatalError(LPCSTR text)
{
    fake::fatalText = text;
    fake::Log("fatal %s", text);
    fake::Jump();
}

[[noreturn]] void ReadFailure(int code)
{
    fake::readFailureCode = code;
    fake::Log("readfailure %d", code);
    fake::Jump();
}

void WriteCheck(UINT written)
{
    if (fake::logWrites) fake::Log("writecheck %u", written);
}

void ChangeDisk(WORD wanted, LPCSTR extension)
{
    fake::Log("changedisk %u %s", wanted, extension);
    CurrentDisk = wanted;
    fake::disk++;
    fake::position = 0;
    if (fake::disk >= fake::disks.size()) fake::disks.resize(fake::disk + 1);
}

LPCSTR RunExtension()
{
    return ".EXE";
}

// No split sets here: the archive is the fake disks' bytes, read as they are.
UINT ReadArchive(LPVOID buffer, UINT count)
{
    return _lread(0, buffer, count);
}

extern "C" {

UINT _lread(HFILE file, LPVOID buffer, UINT count)
{
    if (fake::readError) {
        if (fake::logReads) fake::Log("read %u -> -1", count);
        return (UINT)HFILE_ERROR;
    }
    const std::vector<BYTE> &bytes = fake::disks[fake::disk];
    size_t left = bytes.size() - fake::position;
    UINT got = count < left ? count : (UINT)left;
    if (got) memcpy(buffer, bytes.data() + fake::position, got);
    fake::position += got;
    if (fake::logReads) fake::Log("read %u -> %u", count, got);
    return got;
}

UINT _lwrite(HFILE file, LPCSTR buffer, UINT count)
{
    UINT accepted = count;
    if (fake::writeLimit >= 0) {
        long room = fake::writeLimit - (long)fake::written.size();
        if (room < (long)accepted) accepted = room < 0 ? 0 : (UINT)room;
    }
    fake::writtenCount += accepted;
    if (fake::keepWritten && accepted) fake::written.insert(fake::written.end(), (const BYTE *)buffer, (const BYTE *)buffer + accepted);
    if (fake::logWrites) fake::Log("write %u", count);
    return accepted;
}

// Only LMEM_ZEROINIT blocks come zero-filled; others hold a pattern.
HLOCAL LocalAlloc(UINT flags, size_t bytes)
{
    fake::allocations++;
    if (fake::failAt && fake::allocations == fake::failAt) return 0;
    fake::outstanding++;
    void *block = malloc(bytes ? bytes : 1);
    memset(block, (flags & LMEM_ZEROINIT) ? 0 : 0xCD, bytes);
    return block;
}

HLOCAL LocalFree(HLOCAL block)
{
    if (block) {
        fake::outstanding--;
        free(block);
    }
    return 0;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    fake::Log("senddlgitem %d 0x%x %lu", id, message, (unsigned long)wParam);
    return 0;
}

HWND GetDlgItem(HWND dialog, int id)
{
    return (HWND)(UINT_PTR)(0x2000 + id);
}

BOOL InvalidateRect(HWND window, LPCRECT rect, BOOL erase)
{
    fake::Log("invalidate 0x%lx %d", (unsigned long)(UINT_PTR)window, erase);
    return TRUE;
}

BOOL UpdateWindow(HWND window)
{
    fake::Log("update 0x%lx", (unsigned long)(UINT_PTR)window);
    return TRUE;
}

}  // extern "C"
