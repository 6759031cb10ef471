// One extraction run under its own AbortFrame, and the checks every read and write uses.
#pragma once
#include "platform/winapi.h"

extern DWORD RunInProgress;

int ExtractionRun();
void WriteCheck(UINT written);
BOOL PollCancel();
[[noreturn]] void ReadFailure(int code);
