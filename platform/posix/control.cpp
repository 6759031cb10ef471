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
bool HostLogsKept = true;

void HostReset() {
    Transcript.clear();
    TranscriptEcho = false;
    HostLogsKept = true;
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
    if (HostLogsKept) {
        Transcript += line;
        Transcript += '\n';
    }
    if (TranscriptEcho) {
        fprintf(stderr, "%s\n", line.c_str());
        fflush(stderr);
    }
}

const char *HostTranscript() { return Transcript.c_str(); }

void HostSetTranscriptEcho(bool echo) { TranscriptEcho = echo; }

void HostKeepLogs(bool keep) { HostLogsKept = keep; }

// --- failure injection ----------------------------------------------------------------------

void HostFailCall(const char *name, int count) {
    if (!name) return;
    if (count == 0)
        FailingCalls.erase(name);
    else
        FailingCalls[name] = count;
}

bool HostCallFails(const char *name) {
    if (FailingCalls.empty()) return false;  // the usual case, asked before every file call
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
    // The loader maps the first copy: the record in the stub's data comes before the archive.
    // The file is scanned a window at a time, so that a large archive costs no memory; each
    // window keeps the last record's worth of the one before, so a record across the seam is
    // found whole.
    std::vector<BYTE> window(STUB_RECORD_SIZE - 1 + 65536);
    size_t held = 0;
    bool found = false;
    for (;;) {
        size_t got = fread(window.data() + held, 1, window.size() - held, file);
        held += got;
        size_t at = 0;
        for (; at + STUB_RECORD_SIZE <= held; at++) {
            if (window[at] == marker[0] && memcmp(&window[at], marker, sizeof marker) == 0) {
                memcpy(&TheStubRecord, &window[at], STUB_RECORD_SIZE);
                found = true;
                break;
            }
        }
        if (found || got == 0) break;
        memmove(window.data(), window.data() + at, held - at);
        held -= at;
    }
    fclose(file);
    return found;
}
