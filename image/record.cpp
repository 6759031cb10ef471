// The StubRecord itself. The builder finds it in the file by its marker and writes its
// values there, so the program must read it from memory every time: it is an object of its
// own translation unit, kept and visible to the linker (writable in tests, which fill it
// in), so that no optimisation can fold the unsealed values into the code or drop the record.
#include "image/stubrecord.h"

#if defined(__GNUC__) && !defined(__clang__) && !defined(KESTRO_CONSTANT_RECORD)
#define KEEP_RECORD __attribute__((used, externally_visible))
#else
#define KEEP_RECORD __attribute__((used))
#endif

// In the stub itself the record is constant data: the program never writes it, and a file
// section of writable data would cost a 512-byte block. This file is then compiled apart
// from the link-time optimisation (cmake/stub-win32.cmake), so that no other file ever sees
// the unsealed values.
#ifdef KESTRO_CONSTANT_RECORD
KEEP_RECORD const StubRecord TheStubRecord = {
#else
KEEP_RECORD StubRecord TheStubRecord = {
#endif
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
