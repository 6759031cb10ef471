// Program entry, the fixed start-up order, release at exit, and the process-wide state that
// start-up prepares. All of it lives until the process ends.
#pragma once
#include "platform/winapi.h"

#define PATH_BUFFER_SIZE 261
#define TITLE_SIZE 65
#define INFO_TEXT_SIZE 512

extern HINSTANCE ModuleHandle;
extern HFONT LocaleFont;  // null unless the ANSI code page is 874, 932, 936, 949 or 950
extern HCURSOR WaitCursor;
extern HCURSOR ArrowCursor;
extern DWORD VersionWord;
extern HMODULE Shell32Module;
extern SHBrowseForFolderProc ShBrowseForFolder;
extern SHGetMallocProc ShGetMalloc;
extern SHGetPathFromIDListProc ShGetPathFromIDList;
extern LPSTR Title;     // 65-byte zeroed global block
extern LPSTR InfoText;  // 512-byte zeroed global block
extern char ExePath[PATH_BUFFER_SIZE];
extern BOOL BrowseAvailable;
extern DWORD OverwriteFiles;
extern DWORD AutoMode;
extern char TargetFolder[PATH_BUFFER_SIZE];

// Cuts the program name off a process command line; the rest, unchanged, is the tail.
LPSTR CutCommandTail(LPSTR commandLine);

// The main routine: start-up, the main dialog, release. Always returns 0.
int KestroMain(HINSTANCE module, LPSTR commandTail);

// Restricts DLL loading to the system folder where the system supports it.
void RestrictDllSearch();
