// Test doubles for what the codec and the byte plumbing need from the rest of the program:
// an in-memory archive file (with optional further disks), a recorded output file, a
// counted local heap, the meter calls, and the run's failure calls. Everything they see is
// written to one event log so that tests can compare the order of reads, writes and flushes.
#pragma once
#include <setjmp.h>

#include <string>
#include <vector>

#include "platform/winapi.h"

namespace fake {

// The archive as _lread sees it: disks[0] first, ChangeDisk moves to the next one.
extern std::vector<std::vector<BYTE>> disks;
extern size_t disk;
extern size_t position;
extern bool readError;          // every _lread returns HFILE_ERROR
extern long writeLimit;         // bytes _lwrite accepts in total before it writes short (-1: any)
extern std::vector<BYTE> written;  // everything _lwrite wrote
extern bool keepWritten;           // false: _lwrite only counts (benchmarks)
extern unsigned long long writtenCount;
extern std::vector<std::string> events;
extern bool logReads, logWrites;

// Heap: allocations counted; the allocation numbered failAt (1-based) fails (0: none).
extern long allocations;
extern long outstanding;
extern long failAt;

// Failure calls: they record and jump to the frame below when one is armed.
extern jmp_buf frame;
extern bool frameArmed;
extern std::string fatalText;
extern int readFailureCode;

void Reset();
void SetArchive(const std::vector<BYTE> &bytes);
std::string Events();

}  // namespace fake
