// The traditional ZIP stream cipher: three keys set up from the password and advanced by
// every plain byte.
#pragma once
#include "platform/winapi.h"

#define ENCRYPTION_HEADER_SIZE 12

extern DWORD Key0, Key1, Key2;

void InitKeys(LPCSTR password);
void UpdateKeys(BYTE plain);
BYTE KeystreamByte();
BYTE DecryptByte(BYTE encrypted);
