// One entry becomes one output file.
#pragma once
#include "platform/winapi.h"

void ExtractEntry();
void CreateOutputFile();
void StampFileTime();
void ShowUnzipping();
