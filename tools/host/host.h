// The host robot: what a test or the host runner sets up before the stub's main routine runs
// on Linux, the user it plays (message-box answers, dialog actions, the folder picked in the
// browser), the drives of the machine, and the transcript of what the program showed. It
// drives the host layer (platform/posix) from outside, through the layer's hooks; the layer's
// own settings and counters (machine.h) and the user's eyes and hands (hooks.h) come with it.
#pragma once
#include "platform/posix/hooks.h"
#include "platform/posix/machine.h"

// Clears every host state: open files, windows, timers, queues, answers, actions, drives,
// environment, registry, transcript. Z: maps to "/" afterwards. Memory blocks and the fonts and
// device contexts the program made are its own and stay. Installs the robot's hooks.
void HostReset();

// Drive letters map onto host folders. A folder may hold ".windows-label" (the volume label,
// as under Wine) and ".windows-serial". Type is a DRIVE_* value. An empty folder is a drive
// without a disk; a null folder unmaps.
void HostMapDrive(char letter, const char *folder, UINT type);
// UNC roots map onto host folders too: "\\\\server\\share\\x" -> "<folder>/x". Server and share
// match without regard to case. A null folder unmaps.
void HostMapUnc(const char *server, const char *share, const char *folder);

void HostSetBrowseResult(const char *windowsPath);  // what the folder browser returns (null: cancel)

// Message-box answers, consumed in order: "yes,no,cancel,ok,abort,retry,ignore". An answer may
// carry disk swaps done just before it returns: "retry@A=/folder" (several: "ok@A=/d2@B=/d3");
// "A=" with nothing after it leaves the drive empty (no disk: its volume cannot be read).
// "@wait=MS" moves the host clock on by MS milliseconds while the box is open, so that timers
// come due and are dispatched under the box. With the list empty a box gets its default
// button; an answer that is not a button of the box is noted and the default is taken.
void HostQueueAnswers(const char *list);
// Modal dialogs run as on Windows: WM_SETFONT to the dialog procedure before any control
// exists, the controls, WM_INITDIALOG, and only then is the dialog shown and its owner
// disabled (so nothing is visible yet during WM_INITDIALOG; look from a later message, such
// as one posted there, or from the probe action).
// Dialog actions, taken in order whenever a modal dialog's queue is idle, separated by ';':
//   click:ID            a click: WM_COMMAND (ID, BN_CLICKED) to the active dialog (an
//                       auto-checkbox toggles first)
//   text:ID=value       set a control's text (WM_SETTEXT)
//   check:ID=0|1        click the checkbox when its state differs
//   type:ID=value       type into an edit as a user would: the text replaces what the edit
//                       held (as after selecting it), cut at EM_LIMITTEXT, with EN_CHANGE
//   keyafter:N          post WM_KEYDOWN to the active dialog after the Nth output write
//   clickafter:N:ID     post WM_LBUTTONDOWN to control ID after the Nth output write
//   snapshot            log the active dialog and every control (text, flags, check state)
//   probe:TAG           call the probe set by HostSetActionProbe with the active dialog
// keyafter and clickafter are armed when queued (output writes are counted from then on,
// _lwrite to files made by _lcreat); the others are taken in order by an idle modal loop.
// In values, "\;" stands for ';' and "\\" for '\'. A click on a control that is missing,
// disabled or hidden does nothing (noted in the transcript), except IDOK and IDCANCEL, which
// reach the dialog as Enter and Esc would. With no action left, an idle dialog is closed as
// the user would (IDCANCEL). A dialog that has timers pending but nothing else to do is
// ended by the host after HostSetIdleLimit idle rounds (10000 by default, about 1 ms each).
void HostQueueActions(const char *list);
void HostSetActionProbe(void (*probe)(HWND dialog, const char *tag));

// Everything the program showed, one line each, in order, e.g.
//   box caption="Kestro Self-Extractor" type=0x10 text="No folder specified." answer=ok
//   dialog caption="Kestro Self-Extractor - sample.exe" open / close result=1
//   exec command="..." show=1 result=33
// and also: "dialog failed" (-1), "dialog caption=... idle: cancel" (closed for want of an
// action), "... stalled: ended by host after N idle rounds", "... does not close: ended by
// host", "action <as written>" (with " ignored: why" or " fired"), "snapshot ...",
// "note: ..." (an answer that did not fit), "swap A: folder=...", "load library=... result=ok
// |missing", "free library=...", "browse title=... flags=0x.. result=...|cancel",
// "exit code=N". Texts are quoted and escaped: \n, \r, \t, \\, \", \xHH.
const char *HostTranscript();
// Called for each transcript line as it is made (the host runner prints them to stderr).
void HostSetTranscriptEcho(bool echo);
// Whether the transcript and the paint, font and cursor logs are kept for their readers (true
// after HostReset). The host runner only echoes the transcript and turns keeping off, so that
// its memory does not grow with every line and every paint of a long run.
void HostKeepLogs(bool keep);

// Reads the StubRecord out of a sealed file (found by its marker) into the running program's
// record, as the Windows loader would have mapped it. False when the file has no marker.
bool HostLoadStubRecord(const char *nativePath);
