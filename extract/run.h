// One extraction run under its own AbortFrame, and the checks every read and write uses.
#pragma once
#include "platform/winapi.h"

extern DWORD RunInProgress;
// The progress-only window was closed during the run: the next poll cancels it.
extern BOOL CancelWanted;

int ExtractionRun();
// Refuses a failed or short write; then polls the queue (PollCancel) when the last poll is a
// few milliseconds old, or leaves the poll owed to the end of the entry.
void WriteCheck(UINT written);
// Polls the queue now; Yes to the abort question unwinds the run.
void PollNow();
// PollNow when POLL_INTERVAL_MS have passed since the last poll; otherwise it is owed.
void PollSoon();
// At the end of an entry: the poll its writes still owe, if any.
void PollAtEntryEnd();
BOOL PollCancel();
// Forgets the current entry and the progress of any earlier run (as a fresh process has
// them), for a test or a fuzz run that starts the program again in the same process. The
// stub itself never calls it.
void ResetExtractionState();
[[noreturn]] void ReadFailure(int code);
// The same text naming another file (a part of a split set); code 0 adds no code.
[[noreturn]] void ReadFailureIn(LPCSTR path, int code);
