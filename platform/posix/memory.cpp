// Global and local memory blocks. Fixed blocks are their own handles, as on Windows; a
// moveable block has a separate handle and is reached through GlobalLock.
#include "platform/posix/host_internal.h"

#include <stdlib.h>
#include <string.h>

#include <map>

struct Block {
    void *memory;
    size_t size;
    bool moveable;
    bool local;
    int locks;
};

// Handle of a moveable block: a small record of its own, so that it never equals a pointer
// the program gets to see.
struct MoveableHandle {
    int unused;
};

static std::map<void *, Block> &BlocksByHandle = *new std::map<void *, Block>();
static std::map<void *, void *> &HandlesByMemory = *new std::map<void *, void *>();
static int AllocationsUntilFailure;  // 0: none planned

void HostFailAllocation(int nth) { AllocationsUntilFailure = nth > 0 ? nth : 0; }

int HostLiveAllocations() { return (int)BlocksByHandle.size() + HostLiveShellItems(); }

static bool PlannedFailure() {
    if (AllocationsUntilFailure == 0) return false;
    return --AllocationsUntilFailure == 0;
}

static void *NewBlock(size_t bytes, bool zero, bool moveable, bool local) {
    if (PlannedFailure()) {
        HostSetLastError(HOST_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void *memory = malloc(bytes ? bytes : 1);
    if (!memory) {
        HostSetLastError(HOST_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Without a zeroing flag the contents are undefined; make reliance on zeros show.
    memset(memory, zero ? 0 : 0xCD, bytes ? bytes : 1);
    void *handle = moveable ? (void *)new MoveableHandle() : memory;
    BlocksByHandle[handle] = Block{memory, bytes, moveable, local, 0};
    HandlesByMemory[memory] = handle;
    return handle;
}

static Block *FindBlock(void *handle, bool local) {
    auto it = BlocksByHandle.find(handle);
    if (it == BlocksByHandle.end() || it->second.local != local) {
        HostSetLastError(HOST_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &it->second;
}

static void DropBlock(void *handle) {
    Block &block = BlocksByHandle[handle];
    HandlesByMemory.erase(block.memory);
    free(block.memory);
    if (block.moveable) delete (MoveableHandle *)handle;
    BlocksByHandle.erase(handle);
}

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    return NewBlock(bytes, (flags & GMEM_ZEROINIT) != 0, (flags & GMEM_MOVEABLE) != 0, false);
}

LPVOID GlobalLock(HGLOBAL handle) {
    Block *block = FindBlock(handle, false);
    if (!block) return nullptr;
    if (block->moveable) block->locks++;
    return block->memory;
}

// True while the block stays locked; false once it is unlocked (or never was).
BOOL GlobalUnlock(HGLOBAL handle) {
    Block *block = FindBlock(handle, false);
    if (!block) return FALSE;
    HostSetLastError(0);
    if (!block->moveable || block->locks == 0) return FALSE;
    return --block->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
    if (!handle) return nullptr;
    if (!FindBlock(handle, false)) return handle;
    DropBlock(handle);
    return nullptr;
}

HGLOBAL GlobalHandle(LPCVOID pointer) {
    auto it = HandlesByMemory.find(const_cast<void *>(pointer));
    if (it == HandlesByMemory.end() || BlocksByHandle[it->second].local) {
        HostSetLastError(HOST_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

HLOCAL LocalAlloc(UINT flags, size_t bytes) {
    return NewBlock(bytes, (flags & LMEM_ZEROINIT) != 0, false, true);
}

HLOCAL LocalFree(HLOCAL handle) {
    if (!handle) return nullptr;
    if (!FindBlock(handle, true)) return handle;
    DropBlock(handle);
    return nullptr;
}

// The size of the block that holds `pointer` from its start, or 0 when it is no block of
// ours (the dialog manager bounds its template reading with it).
size_t HostBlockSizeAt(const void *pointer) {
    auto it = HandlesByMemory.find(const_cast<void *>(pointer));
    if (it == HandlesByMemory.end()) return 0;
    return BlocksByHandle[it->second].size;
}

// The blocks belong to the program, which may keep them across a reset of the host's state.
void HostResetMemory() { AllocationsUntilFailure = 0; }
