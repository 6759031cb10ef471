// Test doubles, in two worlds that share this state. The codec's tests link the codec with
// fakes of its ports (port_fakes.cpp): an entry read from an in-memory archive in chunks, a
// recorded output, a counted table heap and the fatal call. The plumbing's tests link the
// real plumbing (extract/plumbing.cpp, extract/codec_ports.cpp) with fakes of what it needs
// from the rest of the program (fakes.cpp): an in-memory archive file (with optional further
// disks), a recorded output file, a counted local heap, the meter calls, and the run's
// failure calls. Everything they see is written to one event log so that tests can compare
// the order of reads, writes and flushes.
#pragma once
#include <setjmp.h>

#include <string>
#include <vector>

#include "platform/winapi.h"

namespace fake {
// A 64-bit run total (the ExtensionBlock's), 0 = none: TotalSize counts.
extern ULONGLONG wideTotal;

// The archive as the reads see it: disks[0] first, ChangeDisk moves to the next one.
extern std::vector<std::vector<BYTE>> disks;
extern size_t disk;
extern size_t position;
extern bool readError;          // plumbing: every _lread returns HFILE_ERROR
extern long writeLimit;         // plumbing: bytes _lwrite accepts in total before it writes short (-1: any)
extern std::vector<BYTE> written;  // everything written
extern bool keepWritten;           // false: _lwrite only counts (benchmarks)
extern unsigned long long writtenCount;
extern std::vector<std::string> events;
extern bool logReads, logWrites;
// Codec world: when not 0, the entry's first chunk holds at most this many bytes (the later
// ones are whole again), so that a test can put the chunk boundary anywhere in a stream.
extern DWORD firstChunk;

// Heap (the Inflater's tables among its blocks): allocations counted; the allocation
// numbered failAt (1-based) fails (0: none).
extern long allocations;
extern long outstanding;
extern long failAt;

// Failure calls: they record and jump to the frame below when one is armed.
extern jmp_buf frame;
extern bool frameArmed;
extern std::string fatalText;
extern int readFailureCode;  // plumbing

// Clears the state above (both worlds share it).
void ResetSharedState();
// Clears the state above, and in the plumbing's world the run's progress and flags too.
void Reset();
void SetArchive(const std::vector<BYTE> &bytes);
std::string Events();

// What the harness needs from either world. The input chunk and output block the ports use
// (made once), the start of the output block, and the entry being read: the archive holds
// its bytes from the start, compressedSize of them belong to it; EntryLeft is how many of
// those are still to be read.
void PrepareBuffers();
BYTE *OutputBlock();
void StartEntry(const std::vector<BYTE> &bytes, DWORD compressedSize);
DWORD EntryLeft();

// For the fakes themselves: one line into the event log; the jump of a failure call (to the
// armed frame, or a loud end of the test program when none is armed).
void Log(const char *format, ...);
[[noreturn]] void Jump();

}  // namespace fake
