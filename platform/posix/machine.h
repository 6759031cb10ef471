// The machine the host layer stands for, as a driver sets it up and reads it: the program's
// own path and command line, environment, Windows directory and version, code pages, the
// registry value, the keyboard, failures the system may have, the clock, and what the layer
// counts and logs (memory blocks, GDI objects, output writes, text drawn, fonts, cursors).
#pragma once
#include "platform/posix/win32.h"

// Clears the layer's state: open files, windows, timers, environment, registry, failures,
// clock, logs. The hooks stay as they are (see hooks.h). Memory blocks and the fonts and
// device contexts the program made are its own and stay.
void HostResetLayer();

// "C:\\dir\\f.txt" -> "/mapped/c/dir/f.txt", through the drive and UNC roots of the hooks; a
// relative path is taken against the current folder, "." and ".." are resolved (never above
// the root) and trailing dots and blanks of a name dropped, as Windows does. Each component is
// matched without regard to case when the exact name is absent (the first such name in sorted
// order when several differ only in case).
bool HostNativePath(const char *windowsPath, char *out, size_t size);

// Gives an existing file (or folder) a short-name alias, as NTFS gives "LONGFI~1.TXT" to
// "longfilename.txt": a path whose last unmatched component is the alias (in any case) leads
// to the file, and FindFirstFileA reports the long name. False when the path does not exist.
bool HostSetShortName(const char *windowsPath, const char *alias);
// Named streams: "C:\\dir\\f.exe:Zone.Identifier" is kept as a side file of that whole name
// ("f.exe:Zone.Identifier") beside f.exe; only the last name of a path may carry a stream.

void HostSetModulePath(const char *windowsPath);  // what GetModuleFileNameA returns
void HostSetCommandLine(const char *line);        // what GetCommandLineA returns
void HostSetEnv(const char *name, const char *value);  // null value unsets
void HostSetWindowsDirectory(const char *windowsPath);
void HostSetVersion(DWORD version);
// 1252/437 by default; 932 makes DBCS lead bytes. Conversions know 1252, 437, 850, the
// double-byte pages 932, 936, 949 and 950, and UTF-8 (65001, also as the ANSI page).
void HostSetCodePages(UINT acp, UINT oemcp);
void HostSetRegistryValue(const char *classesRootKey, const char *value);  // null removes
void HostSetShiftDown(bool down);
void HostSetWinExecResult(UINT result);  // 33 by default
// What a program started with CreateProcessA returns when it ends (0 by default). The
// program is not run: the start is reported (application, command line, folder) and the
// process has ended by the time anybody waits for it.
void HostSetProcessExitCode(DWORD code);
// Process, thread and job handles given out and not closed yet.
int HostOpenProcessHandles();
// Windows with consent prompts: every program asks for administrator rights, so
// CreateProcessA fails with ERROR_ELEVATION_REQUIRED and the shell's start shows the prompt,
// which the user accepts (refused: the start fails with ERROR_CANCELLED).
void HostSetElevation(bool required, bool refused);
// A started program hands off: when it ends it has started a child of its own, in the same
// folder and the same job, that runs on for this many milliseconds of the host clock (0: none).
// When the child ends it reports whether its folder was still there.
void HostSetChildLifetime(DWORD milliseconds);
// While a started program runs it plants a symbolic link `name` in its folder, pointing to
// `target` (a host path); null name: none.
void HostSetPlantedLink(const char *name, const char *target);
// Ends every process still running (the children of started programs), as if the machine had
// let them finish: each reports what it saw of its folder.
void HostFinishProcesses();

// A modal dialog that has timers pending but nothing else to do (no message, and no move of
// the user's) is ended after this many idle rounds (10000 by default, about 1 ms each); one
// with no timers either is sent Cancel, as the close box would, and ended when it still does
// not close after three of them.
void HostSetIdleLimit(unsigned rounds);

// Failure injection. The next `count` calls of the named function fail as the system would
// let them fail (count -1: every call until HostResetLayer; 0: clear). Names: _lopen, _lcreat,
// _lread, _lwrite, CreateDirectoryA, FindFirstFileA, GetVolumeInformationA, DosDateTimeToFileTime,
// SetFileTime, GetModuleFileNameA, SetCurrentDirectoryA, LoadLibraryA, SHGetMalloc,
// RegisterClassA, DialogBoxIndirectParamA, SetTimer, CreateFontIndirectA, CreateDCA,
// GetTextExtentPoint32A.
void HostFailCall(const char *name, int count);
// A library or an entry point the system lacks: "Shell32.dll" makes LoadLibraryA fail,
// "SHGetMalloc" (or any other entry name) makes GetProcAddress give null. Null clears all.
void HostHideLibraryEntry(const char *name);
// Makes the Nth allocation from now (GlobalAlloc or LocalAlloc, counting from 1) fail once.
void HostFailAllocation(int nth);
// Global and local blocks not yet freed, and item lists of the folder browser not yet freed.
int HostLiveAllocations();
// Frees every global and local block still live, as the end of a process does: for drivers
// that run the program's main routine many times in one process (the whole-program fuzzer).
// The program's pointers to them are the driver's to clear.
void HostFreeAllBlocks();
// A full disk: _lwrite calls may write `bytes` in total from now on; the write that crosses
// the limit writes what fits and returns that short count, later ones return HFILE_ERROR.
// A negative value removes the limit.
void HostSetWriteLimit(long long bytes);
// Output writes (_lwrite on files made by _lcreat) since HostResetLayer.
unsigned HostOutputWrites();

// The host clock: timers fall due by the monotonic clock plus what was added here.
void HostAdvanceClock(DWORD milliseconds);
// Stops the monotonic part of the clock until HostResetLayer: only HostAdvanceClock moves it,
// so that a test of what happens within so many milliseconds does not depend on how fast
// the machine runs it (a loaded machine, a sanitizer build).
void HostFreezeClock();

// GDI: live fonts and device contexts the program made (paint DCs while open), the text
// output, the fonts made and the cursors set.
int HostLiveGdiObjects();
void HostSetLogPixels(int dotsPerInch);  // GetDeviceCaps(LOGPIXELSY), 96 by default
// One line per ExtTextOutA call:
//   text x=.. y=.. rect=(l,t,r,b) bk=0xBBGGRR fg=0xBBGGRR "label" opts=0x.. align=0x..
// (align: the TA_* bits of SetTextAlign in force)
const char *HostPaintLog();
// One line per CreateFontIndirectA call: font face="..." height=.. charset=.. result=ok|failed
const char *HostFontLog();
// The cursors set with SetCursor, one name a line (wait, arrow, none, other), repeats of the
// same cursor in a row folded into one line.
const char *HostCursorLog();
// Whether the paint, font and cursor logs are kept (true after HostResetLayer). A long run
// that nobody inspects turns keeping off, so that its memory does not grow with every paint.
void HostKeepDrawLogs(bool keep);
