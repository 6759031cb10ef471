// Host controls that belong to no single group of calls: the reset, the transcript, failure
// injection, the host clock and loading the StubRecord out of a sealed file.
#include "platform/posix/host_internal.h"
#include "image/stubrecord.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

static std::string Transcript;
static bool TranscriptEcho;
static std::map<std::string, int> FailingCalls;  // name -> calls still to fail (-1: all)
static uint64_t ClockOffsetMs;

void HostReset() {
    Transcript.clear();
    TranscriptEcho = false;
    FailingCalls.clear();
    ClockOffsetMs = 0;
    HostResetWindows();  // windows first: their procedures may still hold GDI objects
    HostResetGdi();
    HostResetFiles();
    HostResetMemory();
    HostResetProcess();
    HostResetText();
}

// --- transcript -----------------------------------------------------------------------------

std::string HostQuote(const char *text, size_t length) {
    std::string out = "\"";
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += (char)c;
            }
        }
    }
    return out + "\"";
}

std::string HostQuote(const char *text) {
    if (!text) return "(null)";
    return HostQuote(text, strlen(text));
}

void HostLog(const std::string &line) {
    Transcript += line;
    Transcript += '\n';
    if (TranscriptEcho) {
        fprintf(stderr, "%s\n", line.c_str());
        fflush(stderr);
    }
}

const char *HostTranscript() { return Transcript.c_str(); }

void HostSetTranscriptEcho(bool echo) { TranscriptEcho = echo; }

// --- failure injection ----------------------------------------------------------------------

void HostFailCall(const char *name, int count) {
    if (!name) return;
    if (count == 0)
        FailingCalls.erase(name);
    else
        FailingCalls[name] = count;
}

bool HostCallFails(const char *name) {
    auto it = FailingCalls.find(name);
    if (it == FailingCalls.end()) return false;
    if (it->second > 0 && --it->second == 0) FailingCalls.erase(it);
    return true;
}

// --- clock ----------------------------------------------------------------------------------

uint64_t HostNowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000 + ClockOffsetMs;
}

void HostAdvanceClock(DWORD milliseconds) { ClockOffsetMs += milliseconds; }

// --- the StubRecord of a sealed file --------------------------------------------------------

bool HostLoadStubRecord(const char *nativePath) {
    static const BYTE marker[RECORD_MARKER_SIZE] = {'J', 'O', 'V', 0x01, 's', 'f', 'x', 0x02};
    FILE *file = fopen(nativePath, "rb");
    if (!file) return false;
    std::vector<BYTE> image;
    BYTE chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) image.insert(image.end(), chunk, chunk + got);
    fclose(file);
    // The loader maps the first copy: the record in the stub's data comes before the archive.
    for (size_t at = 0; at + STUB_RECORD_SIZE <= image.size(); at++) {
        if (image[at] == marker[0] && memcmp(&image[at], marker, sizeof marker) == 0) {
            memcpy(&TheStubRecord, &image[at], STUB_RECORD_SIZE);
            return true;
        }
    }
    return false;
}
