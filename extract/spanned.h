// Spanned (multi-disk) sets: disk changes through "PKBACK#" volume labels.
#pragma once
#include "image/stubrecord.h"

#define LAST_DISK 0
#define NO_DISK_NUMBER 0xFFFF

extern WORD CurrentDisk;

WORD ReadDiskNumber(LPCSTR drive);
// The extension that disk changes of a run open: ".EXE" or ".ZIP" by SFX_LAST_DISK_EXE.
LPCSTR RunExtension();
// The program's own path with another extension (a part of a set beside it). The extension
// is looked for in the file name only, so a dot in a folder name is never taken for it; a
// name without one gets the extension appended. path holds PATH_BUFFER_SIZE + 8 bytes.
void PartFileName(LPSTR path, LPCSTR extension);
