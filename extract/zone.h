// The Mark-of-the-Web passed on: the zone the program itself came from (its Zone.Identifier
// stream, written by the browser or mail program that saved it) is given to every file the
// run creates.
#pragma once
#include "platform/winapi.h"

// Reads the program's own Zone.Identifier stream, when it has one that can be read; a run
// calls it before its first file.
void ReadZoneMark();
// Gives the file just created (at path, or at WidePath when the entry takes the wide-character
// path) the stream read by ReadZoneMark. Best effort: nothing is reported
// and nothing else changes when the stream cannot be written (a file system without streams).
void PassOnZoneMark(LPCSTR path);
