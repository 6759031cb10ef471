// Entry names: an entry whose local header has bit 11 set, or that carries a valid Unicode
// Path extra field, names its file in UTF-8; any other name is in the OEM code page, as the
// ZIP format has it and as the archivers of Windows write it. A UTF-8 name, and an OEM name
// with a byte above 0x7F, is taken to its UTF-16 form, checked there, and then goes one of
// two ways:
// - when the ANSI code page holds the whole joined path exactly, NameBuffer gets its ANSI
//   form and everything goes on as for any other name (the A calls);
// - otherwise the output path lives in WidePath and is created, tested and made through the
//   wide-character calls, while NameBuffer and CurrentName hold a legible ANSI form of it for
//   the messages ('?' standing in for what the code page lacks).
// Names of ASCII characters alone are left as they are (they read the same in every page),
// except in a folder the ANSI code page cannot hold (FolderIsWide): there every name takes
// the wide path.
#pragma once
#include "platform/winapi.h"

#define ZIP_FLAG_UTF8 0x0800
#define UNICODE_PATH_FIELD 0x7075
#define UNICODE_PATH_VERSION 1
// The longest UTF-8 text that can still come to MAX_PATH UTF-16 units (3 bytes a unit).
#define UTF8_NAME_SIZE (3 * MAX_PATH + 1)
// A folder of MAX_PATH characters, a separator and a name of MAX_PATH units.
#define WIDE_PATH_SIZE (2 * MAX_PATH + 2)

extern DWORD NameIsDecoded;  // the current entry's name was taken to UTF-16
extern DWORD WidePathInUse;  // its output path goes through the wide-character calls
extern WCHAR WidePath[WIDE_PATH_SIZE];

// Forgets the Unicode Path field of the entry before.
void ForgetUnicodePathField();
// Looks through a local header's extra field (length bytes) for a Unicode Path field of
// version 1 whose CRC-32 matches the name bytes just read into NameBuffer, and keeps its name.
void FindUnicodePathField(const BYTE *extra, UINT length);
// Decides how the name just read is to be taken (see above). Called once the name and the
// extra field have been read, before anything is checked or made for the entry.
void TakeEntryName();
// Takes TargetFolderWide as the unzip folder: TargetFolder gets its exact ANSI form, or, when
// the code page cannot hold it, its legible form, and FolderIsWide is set (every entry then
// takes the wide-character calls).
void TakeWideFolder();
// True when the entry's name could lead outside the unzip-to folder (or, for a UTF-8 name,
// is no valid UTF-8 at all): the same rules for every name, on the form Windows will see.
BOOL EntryNameIsUnsafe();
// JoinPath for a name on the wide path: NameBuffer gets the legible form of WidePath.
BOOL JoinWidePath();
// MakeFolders for a name on the wide path.
BOOL MakeWideFolders();
// PathExists of the current output path, on whichever path it takes.
BOOL EntryPathExists();
// PathReachedThroughAlias of the current output path, on whichever path it takes.
BOOL EntryReachedThroughAlias();
// Creates (or truncates) the output file, on whichever path it takes; HFILE_ERROR on failure.
// The handle serves the _l* calls and SetFileTime either way.
HFILE CreateEntryFile(LPCSTR ansiPath);
// Gives the current output path (NameBuffer, or WidePath) these attributes; best effort.
void SetEntryAttributes(DWORD attributes);
