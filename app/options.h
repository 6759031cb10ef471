// The command line: "-info", and the first switch AUTO [folder] or NOAUTO.
#pragma once
#include "platform/winapi.h"

BOOL HasInfoOption(LPCSTR tail);
void ParseOptions(LPSTR tail);
