// Spanned (multi-disk) sets: disk changes through "PKBACK#" volume labels.
#pragma once
#include "image/stubrecord.h"

#define LAST_DISK 0
#define NO_DISK_NUMBER 0xFFFF

extern WORD CurrentDisk;

WORD ReadDiskNumber(LPCSTR drive);
// The extension that disk changes of a run open: ".EXE" or ".ZIP" by SFX_LAST_DISK_EXE.
LPCSTR RunExtension();
