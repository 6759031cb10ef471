// Help, About and Run Kestro.
#pragma once
#include "platform/winapi.h"

#define ARCHIVER_COMMAND_KEY "kestro\\shell\\open\\command"

void ShowHelp();
void ShowAbout(HWND owner);
BOOL RunArchiver();
