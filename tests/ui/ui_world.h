// The world the dialog tests run in: the program state that start-up would have prepared, over
// the host platform layer, with a scratch folder mapped as drive C:.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/winapi.h"
#include "tools/host/host.h"

// Resets the host, maps C: onto a fresh scratch folder and prepares what start-up prepares for
// the dialogs: buffers, the decoded catalogue, the global text blocks, the meter class, the
// shell entry points, ExePath "C:\\kits\\sample.exe", and every flag at its start value.
void PrepareProgram();
// Releases what PrepareProgram opened (the archive file, the password, the scratch folder).
void ReleaseProgram();

// The native folder behind C:.
const std::string &ScratchRoot();
// "C:\\a\\b" -> native path under the scratch root.
std::string Native(const std::string &windowsPath);
bool NativeIsFolder(const std::string &windowsPath);
bool NativeIsFile(const std::string &windowsPath);
void WriteNativeFile(const std::string &windowsPath, const std::string &content);

// Writes a ZIP archive with python3's zipfile (entries in the order given; names ending in '/'
// are folders) and returns its size in bytes.
long MakeZip(const std::string &windowsPath, const std::vector<std::pair<std::string, std::string>> &entries,
             bool deflate = true);
// Opens the archive as the program's own archive file: ArchiveOffset 0, TotalSize the sum of
// the entry sizes, EndRecordOffset as given.
void UseArchive(const std::string &windowsPath, DWORD totalSize, DWORD endRecordOffset);

// Runs the main dialog from the catalogue's template with MainDialogProc. The probe, if any,
// sees every message after the real procedure has handled it (with its result), while the
// dialog and its controls still exist. Returns DialogBoxIndirectParamA's result, or -2 when a
// fatal error unwound to the start-up frame.
using Probe = std::function<void(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, INT_PTR result)>;
INT_PTR RunMainDialog(const Probe &probe = nullptr);

// Called for every "probe:TAG" action, taken while the active dialog is shown and idle.
void OnIdleProbe(const std::function<void(HWND dialog, const std::string &tag)> &probe);

// Control and window texts of a live dialog.
std::string ItemText(HWND dialog, int id);
std::string WindowText(HWND window);
bool ItemVisible(HWND dialog, int id);  // the control's own WS_VISIBLE
bool ItemEnabled(HWND dialog, int id);

// The transcript, split into lines; and the lines that begin with a prefix ("box", "exec"...).
std::vector<std::string> TranscriptLines(const std::string &prefix = "");
// The text of a transcript field, unescaped: Field(line, "text") for text="...".
std::string Field(const std::string &line, const std::string &name);
// The style of a message box's transcript line (type=...).
long BoxType(const std::string &line);
// The texts of the message boxes shown so far, in order.
std::vector<std::string> BoxTexts();

// A catalogue text as the program holds it.
std::string Catalogue(int index);
