// Program entry, the fixed start-up order and release at exit (the top floor). The state that
// start-up prepares lives on the ground floor, in base/state.h.
#pragma once
#include "base/state.h"

// Cuts the program name off a process command line; the rest, unchanged, is the tail.
LPSTR CutCommandTail(LPSTR commandLine);

// The main routine: start-up, the main dialog, release. Returns the exit code (ExitCode).
int KestroMain(HINSTANCE module, LPSTR commandTail);

// Restricts DLL loading to the system folder where the system supports it.
void RestrictDllSearch();
