// Progress on stderr: shown on a terminal only, and only once a piece of work has taken a
// second, so that quick runs and scripts see nothing.
#include <cstdio>

#include "files.h"

namespace seal {

namespace {
bool wanted = false, shown = false;
double started = 0;
}  // namespace

void StartProgress(bool quiet) {
    wanted = !quiet && StderrIsTerminal();
    started = MonotonicSeconds();
}

void ShowProgress(const char *what, uint64_t done, uint64_t total) {
    if (!wanted || MonotonicSeconds() - started < 1.0) return;
    unsigned percent = total ? (unsigned)(done * 100 / total) : 100;
    fprintf(stderr, "\rkestro-seal: %s %3u%%", what, percent);
    shown = true;
}

void EndProgress() {
    if (shown) fputs("\n", stderr);
    shown = false;
}

}  // namespace seal
