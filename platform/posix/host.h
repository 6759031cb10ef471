// Controls of the host layer: what a test or the host runner sets up before the stub's main
// routine runs on Linux, and the transcript of what the program showed.
#pragma once
#include "platform/posix/win32.h"

// Clears every host state: open files, windows, timers, queues, answers, actions, drives,
// environment, registry, transcript. Z: maps to "/" afterwards.
void HostReset();

// Drive letters map onto host folders. A folder may hold ".windows-label" (the volume label,
// as under Wine) and ".windows-serial". Type is a DRIVE_* value. A null folder unmaps.
void HostMapDrive(char letter, const char *folder, UINT type);
// "C:\\dir\\f.txt" -> "/mapped/c/dir/f.txt"; a relative path is taken against the current
// folder. The last component is matched without regard to case when the exact name is absent.
bool HostNativePath(const char *windowsPath, char *out, size_t size);

void HostSetModulePath(const char *windowsPath);  // what GetModuleFileNameA returns
void HostSetCommandLine(const char *line);        // what GetCommandLineA returns
void HostSetEnv(const char *name, const char *value);  // null value unsets
void HostSetWindowsDirectory(const char *windowsPath);
void HostSetVersion(DWORD version);
void HostSetCodePages(UINT acp, UINT oemcp);  // 1252/437 by default; 932 makes DBCS lead bytes
void HostSetRegistryValue(const char *classesRootKey, const char *value);  // null removes
void HostSetShiftDown(bool down);
void HostSetBrowseResult(const char *windowsPath);  // what the folder browser returns (null: cancel)
void HostSetWinExecResult(UINT result);              // 33 by default

// Message-box answers, consumed in order: "yes,no,cancel,ok,abort,retry,ignore". An answer may
// carry disk swaps done just before it returns: "retry@A=/folder" (several: "ok@A=/d2@B=/d3").
// With the list empty a box gets its default button.
void HostQueueAnswers(const char *list);
// Dialog actions, taken in order whenever a modal dialog's queue is idle, separated by ';':
//   click:ID            WM_COMMAND (ID, BN_CLICKED) to the active dialog
//   text:ID=value       set a control's text        check:ID=0|1   set a checkbox
//   type:ID=value       type into an edit (as a user would, limited by EM_LIMITTEXT)
//   keyafter:N          post WM_KEYDOWN to the active dialog after the Nth output write
//   clickafter:N:ID     post WM_LBUTTONDOWN to control ID after the Nth output write
// With no action left, an idle dialog is closed as the user would (IDCANCEL).
void HostQueueActions(const char *list);

// Everything the program showed, one line each, in order, e.g.
//   box caption="Kestro Self-Extractor" type=0x10 text="No folder specified." answer=ok
//   dialog caption="Kestro Self-Extractor - sample.exe" open / close result=1
//   exec command="..." show=1 result=33
// Texts are escaped: \n, \\, \".
const char *HostTranscript();
// Called for each transcript line as it is made (the host runner prints them to stderr).
void HostSetTranscriptEcho(bool echo);

// Reads the StubRecord out of a sealed file (found by its marker) into the running program's
// record, as the Windows loader would have mapped it. False when the file has no marker.
bool HostLoadStubRecord(const char *nativePath);
