// CRC-32 as ZIP uses it (reflected polynomial 0xEDB88320): one table, one running register.
// Protocol: CrcRegister = 0xFFFFFFFF; UpdateCrc over each range in order; result ~CrcRegister.
#pragma once
#include "platform/winapi.h"

extern DWORD CrcTable[256];
extern DWORD CrcRegister;

void BuildCrcTable();
void UpdateCrc(const BYTE *bytes, DWORD length);

// Tests and benchmarks only: 0 forces the table path, 1 allows the carry-less-multiply
// folding path again where the processor has it (BuildCrcTable chooses it by itself).
void SelectCrcPath(int folding);
int CrcFoldingActive();
