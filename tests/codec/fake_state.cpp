// The state both worlds of fakes share: the archive, the output, the event log, the heap
// counts and the failure frame.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "tests/codec/fakes.h"

namespace fake {
std::vector<std::vector<BYTE>> disks;
size_t disk;
size_t position;
bool readError;
long writeLimit = -1;
std::vector<BYTE> written;
bool keepWritten = true;
unsigned long long writtenCount;
std::vector<std::string> events;
bool logReads = true, logWrites = true;
DWORD firstChunk;
long allocations;
long outstanding;
long failAt;
jmp_buf frame;
bool frameArmed;
std::string fatalText;
int readFailureCode;

void ResetSharedState()
{
    disks.assign(1, std::vector<BYTE>());
    disk = 0;
    position = 0;
    readError = false;
    writeLimit = -1;
    written.clear();
    keepWritten = true;
    writtenCount = 0;
    events.clear();
    logReads = logWrites = true;
    firstChunk = 0;
    failAt = 0;
    frameArmed = false;
    fatalText.clear();
    readFailureCode = 0;
}

void SetArchive(const std::vector<BYTE> &bytes)
{
    disks.assign(1, bytes);
    disk = 0;
    position = 0;
}

std::string Events()
{
    std::string all;
    for (const std::string &e : events) all += e + "\n";
    return all;
}

void Log(const char *format, ...)
{
    char line[200];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    events.push_back(line);
}

void Jump()
{
    if (frameArmed) {
        frameArmed = false;
        longjmp(frame, 1);
    }
    fprintf(stderr, "unexpected fatal call: %s\n", Events().c_str());
    abort();
}
}  // namespace fake
