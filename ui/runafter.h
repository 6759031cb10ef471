// Installer use: a program inside the archive run once a run has succeeded, in the unzip
// folder or in a fresh private folder under TEMP that goes away with everything in it.
#pragma once
#include "platform/winapi.h"

// True when the builder named a program to run after unzipping.
BOOL RunAfterWanted();
// The builder asked for a private folder under TEMP instead of the unzip-to folder.
BOOL PrivateFolderWanted();
// With a private folder asked for: makes a fresh one under TEMP (once) and makes it
// TargetFolder.
// False (after its message) when none can be made.
BOOL EnterPrivateFolder();
// Before a run: the program's path is watched, so that RunAfterUnzip knows whether the run
// wrote that file itself.
void WatchRunTarget();
// With the builder's leave: the words after a "--" word of the command tail are kept for the
// program, and the tail ends before them.
void TakeProgramArguments(LPSTR tail);
// Starts the program by its full path inside TargetFolder (through the shell when it needs
// administrator rights or is no program), waits for it and for every process it started,
// and makes its exit code the self-extractor's. A path that would leave the folder, a file
// this run did not write, or a start that fails is reported and ends with EXIT_RUN_FAILED; a
// refused consent prompt ends with EXIT_CANCELLED.
void RunAfterUnzip(HWND owner);
// Removes the private folder and everything in it, if one was made. Safe to call again.
void RemovePrivateFolder();
