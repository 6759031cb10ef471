// What belongs to no single group of calls: the reset, the hooks and the transcript lines
// handed to them, failure injection and the host clock.
#include "platform/posix/host_internal.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <map>
#include <string>

static std::map<std::string, int> FailingCalls;  // name -> calls still to fail (-1: all)
static uint64_t ClockOffsetMs;
static bool ClockFrozen;
static uint64_t FrozenAtMs;  // the monotonic clock when it was frozen
HostHooks HostInstalledHooks;
bool HostDrawLogsKept = true;

void HostResetLayer() {
    HostDrawLogsKept = true;
    FailingCalls.clear();
    ClockOffsetMs = 0;
    ClockFrozen = false;
    HostResetWindows();  // windows first: their procedures may still hold GDI objects
    HostResetGdi();
    HostResetFiles();
    HostResetMemory();
    HostResetProcess();
    HostResetText();
}

// --- hooks and transcript -------------------------------------------------------------------

void HostSetHooks(const HostHooks *hooks) { HostInstalledHooks = hooks ? *hooks : HostHooks(); }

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
    if (HostInstalledHooks.Report) HostInstalledHooks.Report(line.c_str());
}

void HostKeepDrawLogs(bool keep) { HostDrawLogsKept = keep; }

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

static uint64_t MonotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000;
}

uint64_t HostNowMs() { return (ClockFrozen ? FrozenAtMs : MonotonicMs()) + ClockOffsetMs; }

void HostAdvanceClock(DWORD milliseconds) { ClockOffsetMs += milliseconds; }

void HostFreezeClock() {
    FrozenAtMs = MonotonicMs();
    ClockFrozen = true;
}
