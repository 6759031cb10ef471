// The process-wide state that start-up prepares and every floor reads: the program's own
// path and handles, the settings of this run (folder, overwrite, unattended mode), the text
// blocks of the SettingsBlock and the confirmed password. All of it lives until the process
// ends; start-up fills it in its fixed order.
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
// The program's own path in UTF-16; ExePathIsWide when the ANSI code page cannot hold it
// (ExePath then reads with '?' where it lacks a character, and the file is opened by this).
extern WCHAR ExePathWide[PATH_BUFFER_SIZE];
extern DWORD ExePathIsWide;
extern BOOL BrowseAvailable;
extern DWORD OverwriteFiles;
extern DWORD AutoMode;
extern char TargetFolder[PATH_BUFFER_SIZE];
// Files whose folder may hold any character (a UTF-8 folder or one with variables) keep it
// in UTF-16 as well: FolderMayBeWide, and the folder box is read back in UTF-16. FolderIsWide
// when the ANSI code page cannot hold that folder: TargetFolder then reads with '?' for what
// the page lacks, and every entry is made through the wide-character calls.
extern DWORD FolderMayBeWide;
extern DWORD FolderIsWide;
extern WCHAR TargetFolderWide[PATH_BUFFER_SIZE];
extern LPSTR Password;  // confirmed text in a fixed global block, or null

// Forgets all of the above and the abort convention's state (frame, unwind code, format
// buffer, main window) without releasing anything: for a test or a fuzz run that prepares a
// fresh program in the same process. The stub itself never calls it.
void ResetProcessState();
