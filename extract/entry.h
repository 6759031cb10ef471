// One entry becomes one output file.
#pragma once
#include "platform/winapi.h"

void ExtractEntry();
void CreateOutputFile();
void StampFileTime();
void ShowUnzipping();

// The full path of the program to run after unzipping (empty: none), and whether this run has
// written that very file, complete and with its CRC-32 checked. Only such a file is started:
// one that was there before and was kept or skipped is somebody else's.
extern char WatchedOutput[261];
extern DWORD WatchedOutputWritten;
