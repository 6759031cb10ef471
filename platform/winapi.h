// The only door to the operating system. The stub's code includes this header and calls
// Win32 by its Win32 names. On Windows it is <windows.h>; on any other host it is our own
// small subset (platform/posix/win32.h), implemented over POSIX for tests and tools.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#else
#include "posix/win32.h"
#endif

// Calling convention of the shell entry points looked up at run time.
typedef LPITEMIDLIST(WINAPI *SHBrowseForFolderProc)(LPBROWSEINFOA);
typedef HRESULT(WINAPI *SHGetMallocProc)(LPMALLOC *);
typedef BOOL(WINAPI *SHGetPathFromIDListProc)(LPCITEMIDLIST, LPSTR);
typedef BOOL(WINAPI *SHGetPathFromIDListWProc)(LPCITEMIDLIST, LPWSTR);
typedef BOOL(WINAPI *ShellExecuteExWProc)(SHELLEXECUTEINFOW *);
typedef DWORD(WINAPI *GetFinalPathNameByHandleWProc)(HANDLE, LPWSTR, DWORD, DWORD);
