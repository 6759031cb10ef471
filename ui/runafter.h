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
// Starts the program by its full path inside TargetFolder, waits for it and makes its exit
// code the program's own; a path that would leave the folder, or a start that fails, is
// reported and ends with EXIT_RUN_FAILED.
void RunAfterUnzip(HWND owner);
// Removes the private folder and everything in it, if one was made. Safe to call again.
void RemovePrivateFolder();
