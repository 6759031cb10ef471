// Shared state and helpers of the host layer (not part of the stub's view of the OS).
// Everything runs on the one thread that runs the stub; nothing here locks.
#pragma once
#include "platform/posix/hooks.h"
#include "platform/posix/machine.h"

#include <string>

// Win32 error codes that the layer reports through GetLastError.
#define HOST_ERROR_FILE_NOT_FOUND 2
#define HOST_ERROR_PATH_NOT_FOUND 3
#define HOST_ERROR_TOO_MANY_OPEN_FILES 4
#define HOST_ERROR_ACCESS_DENIED 5
#define HOST_ERROR_INVALID_HANDLE 6
#define HOST_ERROR_NO_MORE_FILES 18
#define HOST_ERROR_DIR_NOT_EMPTY 145
#define HOST_ERROR_BAD_EXE_FORMAT 193
#define HOST_ERROR_DIRECTORY 267
#define HOST_ERROR_NOT_ENOUGH_MEMORY 8
#define HOST_ERROR_INVALID_DATA 13
#define HOST_ERROR_NOT_READY 21
#define HOST_ERROR_SHARING_VIOLATION 32
#define HOST_ERROR_HANDLE_DISK_FULL 39
#define HOST_ERROR_INVALID_PARAMETER 87
#define HOST_ERROR_DISK_FULL 112
#define HOST_ERROR_INSUFFICIENT_BUFFER 122
#define HOST_ERROR_INVALID_NAME 123
#define HOST_ERROR_MOD_NOT_FOUND 126
#define HOST_ERROR_PROC_NOT_FOUND 127
#define HOST_ERROR_ALREADY_EXISTS 183
#define HOST_ERROR_ENVVAR_NOT_FOUND 203
#define HOST_ERROR_MORE_DATA 234
#define HOST_ERROR_INVALID_WINDOW_HANDLE 1400
#define HOST_ERROR_CLASS_ALREADY_EXISTS 1410
#define HOST_ERROR_CANNOT_FIND_WND_CLASS 1407

void HostSetLastError(DWORD code);

// The hooks installed by the driver (all null when none are).
extern HostHooks HostInstalledHooks;

// Transcript: one line per call, escaped by the caller with HostQuote, handed to the driver.
void HostLog(const std::string &line);
// False when the paint, font and cursor logs are not kept (HostKeepDrawLogs).
extern bool HostDrawLogsKept;

// Failure injection (HostFailCall): true when this call of `name` is to fail.
bool HostCallFails(const char *name);

// Milliseconds of the host clock: monotonic, plus what HostAdvanceClock added.
uint64_t HostNowMs();

// Case folding and DBCS awareness follow the current ANSI code page.
UINT HostAnsiCodePage();
UINT HostOemCodePage();
// A name as the host keeps it (UTF-8 when it is well-formed UTF-8 with bytes above 0x7F, the
// ANSI page's bytes otherwise) in UTF-16, and in the ANSI page with '?' for what it lacks.
void HostWideOfHostName(const char *name, WCHAR *out, size_t size);
std::string HostAnsiOfHostName(const char *name);
bool HostIsLeadByteIn(UINT codePage, BYTE b);  // a lead byte of a double-byte page
bool HostNamesEqual(const char *a, const char *b);  // Windows file-name comparison
std::string HostFoldName(const char *name);         // equal for names that compare equal
void HostForgetFolderIndexes();

// Per-module resets, called by HostResetLayer.
void HostResetFiles();
void HostResetMemory();
void HostResetProcess();
void HostResetText();
void HostResetWindows();
void HostResetGdi();

// GDI objects the dialog manager makes for itself (dialog fonts) are not counted as live
// objects of the program.
HFONT HostCreateInternalFont(const char *face, int height);
void HostDeleteInternalFont(HFONT font);
HDC HostCreatePaintDC(HWND window);
void HostDeletePaintDC(HDC dc);

// ANSI text of a UTF-16 string from a dialog template (code page 1252 for the upper half).
std::string HostAnsiFromWide(const WCHAR *text, size_t length);
// The host's bytes for a wide path: each component in the ANSI page when it holds it exactly,
// in UTF-8 otherwise (as the wide file calls keep names).
std::string HostBytesOfWide(const WCHAR *path);
// One character of code page 1252 and back (-1: the page lacks it).
WCHAR HostWideFromAnsi1252(BYTE b);
int HostAnsi1252FromWide(uint32_t c);

// Size of the memory block that starts at `pointer`, 0 when it is not one of ours.
size_t HostBlockSizeAt(const void *pointer);
// Item lists the folder browser handed out and nobody freed yet.
int HostLiveShellItems();

// Tables that hold the program's blocks, windows and GDI objects are made once and never
// destroyed: what the program still holds when it ends stays reachable, as a process's memory
// does until it is gone, instead of being reported as lost.
