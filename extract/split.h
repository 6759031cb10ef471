// Split sets: the archive runs on from the program into files beside it (NAME.002, ...).
// Every read and skip of the archive goes through ReadArchive and SkipArchive: on a file
// that is no split set they are the plain calls on ArchiveFile; on a split set they move on
// from one file to the next where a stretch ends, so that the walk sees one archive.
#pragma once
#include "platform/winapi.h"

// TRUE while the run reads a split set (settled by StartSplitSet).
BOOL SplitSet();
// At the start of every run: finds the builder's split-set item; on a split set, opens each
// later part once to check that it is there and belongs to this set (a missing or foreign
// part stops the run before anything is written, naming the file), and goes back to the
// program's own stretch (the caller seeks to the archive).
void StartSplitSet();
// The archive's length over all the files of the set (after StartSplitSet).
ULONGLONG SplitSetLength();
// Back to the program's own stretch, its file position left to the caller.
void RewindSplitSet();
// Reads up to count archive bytes; fewer only at the end of the archive's last file (a part
// that ends before its header's length stops the run, naming it).
UINT ReadArchive(LPVOID buffer, UINT count);
// Passes over count archive bytes (unchecked: a skip past the end shows as a short read).
void SkipArchive(ULONGLONG count);
// Forgets the run's parts (state reset between runs in one process).
void ResetSplitSet();
