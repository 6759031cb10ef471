// What extraction asks of the window above it. Extraction knows nothing of dialogs or
// controls; the user interface implements these calls (the meter's side and the main
// dialog's side) and extraction calls them wherever a run shows how far it has come.
#pragma once
#include "platform/winapi.h"

// Moves the meter to the run's current percentage (when it shows) and repaints it at once.
void ShowProgress();
// The same at a meter step of the output, where nothing need be repainted when the meter
// would look as it does.
void StepProgress();
// A run begins: what the meter showed before is forgotten.
void ForgetShownProgress();
// Puts a text into the main dialog's status line and has it repainted.
void ShowStatusLine(LPCSTR text);
