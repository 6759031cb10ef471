// Shared pieces of the host robot (not for tests: they use host.h).
#pragma once
#include "tools/host/host.h"

#include <string>

// Adds a line to the transcript (and echoes it when asked to).
void RobotSay(const std::string &line);

// The machine's drives, as the layer's hooks ask for them.
bool RobotDrive(char letter, HostDrive *drive);
const char *RobotUncRoot(const char *server, const char *share);
// A disk change done by the user while a message box is open: the drive keeps its type (a
// drive not mapped before becomes removable); an empty folder leaves it without a disk.
void RobotSwapDisk(char letter, const char *folder);
// Clears every drive and UNC root, then maps Z: to "/".
void RobotResetDrives();
