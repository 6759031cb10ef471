// The command line: "-info", and the first switch AUTO [folder] or NOAUTO.
#pragma once
#include "platform/winapi.h"

BOOL HasInfoOption(LPCSTR tail);
void ParseOptions(LPSTR tail);
// True when the first switch is NOAUTO; the tail is left as it is. Needs the catalogue.
BOOL TurnsAutoOff(LPCSTR tail);
