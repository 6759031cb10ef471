// Restricting where libraries are loaded from. Self-extracting files are run from download
// folders, where anybody may have left a DLL with the name of a system library; by default
// Windows would look in the program's own folder first. Where the system offers
// SetDefaultDllDirectories (Windows 8, and Vista/7 with the update that added it), every later
// LoadLibrary of the process, ours (Shell32) and those made inside system libraries, searches
// the system folder only. Older systems run as before.
#include "app/startup.h"

#ifdef _WIN32
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

typedef BOOL(WINAPI *SetDefaultDllDirectoriesProc)(DWORD);

void RestrictDllSearch() {
    // kernel32 is always mapped into a Win32 process, so this loads nothing.
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    SetDefaultDllDirectoriesProc restrict =
        (SetDefaultDllDirectoriesProc)(void *)GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (restrict) restrict(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
#else
// The host build loads no libraries.
void RestrictDllSearch() {}
#endif
