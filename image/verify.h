// Self-verification at start-up: opening the program file, the ImageCrc check, the
// end-record probe and the entry-point check.
#pragma once
#include "platform/winapi.h"

#define PE_HEADERS_SIZE 248  // PE signature, file header, PE32 optional header

extern HFILE ArchiveFile;  // the open archive file; 0 when closed

void OpenArchiveFile();
void CheckImageCrc();
void ProbeEndRecord();
BOOL EntryPointIsIntact();
