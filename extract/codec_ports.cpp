// What the codec asks of the program besides the byte plumbing: memory for the Inflater's
// decoding tables, from the local heap, and the fatal message when there is none.
#include "codec/ports.h"

#include "base/abort.h"

static const char NotEnoughMemoryText[] = "not enough memory";

void *AllocateTableBlock(DWORD bytes)
{
    return (void *)LocalAlloc(LMEM_ZEROINIT, bytes);
}

void FreeTableBlock(void *block)
{
    LocalFree((HLOCAL)block);
}

void NotEnoughMemory()
{
    FatalError(NotEnoughMemoryText);
}
