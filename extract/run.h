// One extraction run under its own AbortFrame, and the checks every read and write uses.
#pragma once
#include "platform/winapi.h"

extern DWORD RunInProgress;

int ExtractionRun();
// Refuses a failed or short write; then polls the queue (PollCancel) when the last poll is a
// few milliseconds old, or leaves the poll owed to the end of the entry.
void WriteCheck(UINT written);
// Polls the queue now; Yes to the abort question unwinds the run.
void PollNow();
// At the end of an entry: the poll its writes still owe, if any.
void PollAtEntryEnd();
BOOL PollCancel();
[[noreturn]] void ReadFailure(int code);
