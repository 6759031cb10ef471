// The StubRecord of a sealed file, put where the Windows loader would have mapped it.
#include "tools/host/host.h"
#include "image/stubrecord.h"

#include <stdio.h>
#include <string.h>

#include <vector>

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
