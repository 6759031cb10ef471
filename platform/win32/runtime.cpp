// The few run-time routines that the compiler emits calls to on its own: block copies, fills
// and compares for structure assignments, zero-initialised arrays and the like. The stub is
// linked without any C library, so they live here. Everything else the code generator may
// ask for (64-bit division, the stack probe) comes from libgcc.
//
// This file is compiled with -fno-tree-loop-distribute-patterns: otherwise the optimiser
// would recognise the loops below and turn them back into calls to themselves.
#ifdef _WIN32
#include <stddef.h>

extern "C" {

void *memcpy(void *destination, const void *source, size_t count) {
    unsigned char *to = (unsigned char *)destination;
    const unsigned char *from = (const unsigned char *)source;
    while (count--) *to++ = *from++;
    return destination;
}

void *memmove(void *destination, const void *source, size_t count) {
    unsigned char *to = (unsigned char *)destination;
    const unsigned char *from = (const unsigned char *)source;
    if (to <= from || to >= from + count) {
        while (count--) *to++ = *from++;
    } else {
        // Overlap with the destination above the source: copy from the end down.
        to += count;
        from += count;
        while (count--) *--to = *--from;
    }
    return destination;
}

void *memset(void *destination, int value, size_t count) {
    unsigned char *to = (unsigned char *)destination;
    while (count--) *to++ = (unsigned char)value;
    return destination;
}

int memcmp(const void *left, const void *right, size_t count) {
    const unsigned char *a = (const unsigned char *)left;
    const unsigned char *b = (const unsigned char *)right;
    for (; count; --count, ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
    }
    return 0;
}

}  // extern "C"
#endif
