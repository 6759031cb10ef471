// The StubRecord itself. The builder finds it in the file by its marker and writes its
// values there, so the program must read it from memory every time: it is a writable object
// of its own translation unit, kept and visible to the linker, so that no optimisation can
// fold the unsealed values into the code or drop the record.
#include "image/stubrecord.h"

#if defined(__GNUC__) && !defined(__clang__)
#define KEEP_RECORD __attribute__((used, externally_visible))
#else
#define KEEP_RECORD __attribute__((used))
#endif

KEEP_RECORD StubRecord TheStubRecord = {
    {'J', 'O', 'V', 0x01, 's', 'f', 'x', 0x02},
    0,  // ImageCrc
    0,  // ArchiveOffset
    0,  // SettingsOffset
    0,  // EndRecordOffset
    0,  // TotalSize
    0,  // Flags
    0,
    0,
    0,
    0,  // BuildComplete: an unsealed stub refuses to run
    8,
    0,
    0,
    0,  // EntryPointRva
    0,
};
