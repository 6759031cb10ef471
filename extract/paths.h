// Output paths and folders: the entry name joined to the unzip-to folder, the folders it
// needs, the overwrite question.
#pragma once
#include "base/paths.h"

BOOL JoinPath();
BOOL MakeFolders();
// The folders MakeFolders remembers within a run: forgotten at the start of each run, and
// whenever a create fails under one of them.
void ForgetFolders();
BOOL FoldersRemembered();
// Whether the file at NameBuffer may be written: yes when it does not exist or overwriting is
// on, else the user is asked (Cancel ends the run). A file that exists under another name than
// the one asked for (an 8.3 alias) stops the run as an unsafe name.
BOOL ConfirmOverwrite();
// True when the file at path exists under another name than its last component, other than by
// case or by the trailing dots and blanks Windows drops: it was reached through an alias (a
// short 8.3 name such as LONGFI~1.TXT of longfilename.txt).
BOOL PathReachedThroughAlias(LPCSTR path);
BOOL DriveIsValid(LPCSTR path);
// True when an entry name could lead outside the unzip-to folder once joined, names a device
// (see ComponentIsDevice) or is empty.
BOOL NameIsUnsafe(LPCSTR name);
// True when one component of a name (start up to end) names a device wherever it stands:
// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (also with a superscript 1, 2 or 3), CONIN$ or CONOUT$,
// in any case, with any extension, trailing dots and blanks ignored. The wide form is for
// names taken as UTF-16.
BOOL ComponentIsDevice(LPCSTR start, LPCSTR end);
BOOL WideComponentIsDevice(const WCHAR *start, const WCHAR *end);
