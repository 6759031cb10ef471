// Global and local memory blocks. Fixed blocks are their own handles, as on Windows; a
// moveable block has a separate handle and is reached through GlobalLock.
#include "platform/posix/host_internal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

struct Block {
    void *handle;  // null: a free slot of the table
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

// Live blocks by handle, in an open-addressed table: the program makes and frees blocks all
// the time (the Inflater's tables, a set per Deflate block), and a lookup, insertion or
// removal here costs no allocation of its own.
static std::vector<Block> &BlockTable = *new std::vector<Block>(64);
static size_t LiveBlocks;
// The memory of moveable blocks leads back to their handles; a fixed block is its own handle.
static std::map<void *, void *> &MoveableByMemory = *new std::map<void *, void *>();
static int AllocationsUntilFailure;  // 0: none planned

static size_t SlotOf(const void *handle) {
    uintptr_t key = (uintptr_t)handle;
    return (size_t)((key >> 4) * 0x9E3779B97F4A7C15ULL) & (BlockTable.size() - 1);
}

static Block *Lookup(const void *handle) {
    if (!handle) return nullptr;
    for (size_t i = SlotOf(handle);; i = (i + 1) & (BlockTable.size() - 1)) {
        if (BlockTable[i].handle == handle) return &BlockTable[i];
        if (!BlockTable[i].handle) return nullptr;
    }
}

static void Insert(const Block &block) {
    if (2 * (LiveBlocks + 1) > BlockTable.size()) {
        std::vector<Block> old(BlockTable.size() * 2);
        old.swap(BlockTable);
        for (const Block &b : old)
            if (b.handle) {
                size_t i = SlotOf(b.handle);
                while (BlockTable[i].handle) i = (i + 1) & (BlockTable.size() - 1);
                BlockTable[i] = b;
            }
    }
    size_t i = SlotOf(block.handle);
    while (BlockTable[i].handle) i = (i + 1) & (BlockTable.size() - 1);
    BlockTable[i] = block;
    LiveBlocks++;
}

static void Remove(Block *block) {
    // Later members of the probe run move back into the hole, so lookups never stop short.
    size_t mask = BlockTable.size() - 1;
    size_t hole = (size_t)(block - BlockTable.data());
    BlockTable[hole].handle = nullptr;
    for (size_t i = (hole + 1) & mask; BlockTable[i].handle; i = (i + 1) & mask) {
        size_t home = SlotOf(BlockTable[i].handle);
        // Movable into the hole when its home does not lie cyclically in (hole, i].
        bool between = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (between) continue;
        BlockTable[hole] = BlockTable[i];
        BlockTable[i].handle = nullptr;
        hole = i;
    }
    LiveBlocks--;
}

// Freed memory kept for the next block of the same size, up to a small total, so that the
// same few sizes asked for again and again do not go back and forth to the C library. Under
// AddressSanitizer every block is fresh, so that a use after free still shows.
#if defined(__SANITIZE_ADDRESS__)
#define HOST_RECYCLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_RECYCLE 0
#endif
#endif
#ifndef HOST_RECYCLE
#define HOST_RECYCLE 1
#endif
#define HOST_RECYCLE_SLOTS 32
#define HOST_RECYCLE_BYTES (512 * 1024)
struct Spare {
    void *memory;
    size_t size;
};
static Spare Spares[HOST_RECYCLE_SLOTS];
static int SpareCount;
static size_t SpareBytes;

static void *TakeSpare(size_t bytes) {
    for (int i = SpareCount - 1; i >= 0; i--) {
        if (Spares[i].size != bytes) continue;
        void *memory = Spares[i].memory;
        SpareBytes -= bytes;
        Spares[i] = Spares[--SpareCount];
        return memory;
    }
    return nullptr;
}

static void ReleaseMemory(void *memory, size_t bytes) {
    if (HOST_RECYCLE && SpareCount < HOST_RECYCLE_SLOTS && SpareBytes + bytes <= HOST_RECYCLE_BYTES) {
        Spares[SpareCount++] = Spare{memory, bytes};
        SpareBytes += bytes;
        return;
    }
    free(memory);
}

void HostFailAllocation(int nth) { AllocationsUntilFailure = nth > 0 ? nth : 0; }

int HostLiveAllocations() { return (int)LiveBlocks + HostLiveShellItems(); }

static bool PlannedFailure() {
    if (AllocationsUntilFailure == 0) return false;
    return --AllocationsUntilFailure == 0;
}

static void *NewBlock(size_t bytes, bool zero, bool moveable, bool local) {
    if (PlannedFailure()) {
        HostSetLastError(HOST_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    size_t size = bytes ? bytes : 1;
    void *memory = TakeSpare(size);
    if (!memory) memory = malloc(size);
    if (!memory) {
        HostSetLastError(HOST_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Without a zeroing flag the contents are undefined; make reliance on zeros show.
    memset(memory, zero ? 0 : 0xCD, size);
    void *handle = moveable ? (void *)new MoveableHandle() : memory;
    Insert(Block{handle, memory, bytes, moveable, local, 0});
    if (moveable) MoveableByMemory[memory] = handle;
    return handle;
}

static Block *FindBlock(void *handle, bool local) {
    Block *block = Lookup(handle);
    if (!block || block->local != local) {
        HostSetLastError(HOST_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return block;
}

static void DropBlock(Block *block) {
    void *handle = block->handle;
    void *memory = block->memory;
    size_t size = block->size ? block->size : 1;
    bool moveable = block->moveable;
    Remove(block);
    if (moveable) {
        MoveableByMemory.erase(memory);
        delete (MoveableHandle *)handle;
    }
    ReleaseMemory(memory, size);
}

// The block whose memory starts at `pointer`, or null.
static Block *BlockAt(const void *pointer) {
    auto it = MoveableByMemory.find(const_cast<void *>(pointer));
    if (it != MoveableByMemory.end()) return Lookup(it->second);
    Block *block = Lookup(pointer);
    return block && !block->moveable ? block : nullptr;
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
    Block *block = FindBlock(handle, false);
    if (!block) return handle;
    DropBlock(block);
    return nullptr;
}

HGLOBAL GlobalHandle(LPCVOID pointer) {
    Block *block = BlockAt(pointer);
    if (!block || block->local) {
        HostSetLastError(HOST_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return block->handle;
}

HLOCAL LocalAlloc(UINT flags, size_t bytes) {
    return NewBlock(bytes, (flags & LMEM_ZEROINIT) != 0, false, true);
}

HLOCAL LocalFree(HLOCAL handle) {
    if (!handle) return nullptr;
    Block *block = FindBlock(handle, true);
    if (!block) return handle;
    DropBlock(block);
    return nullptr;
}

// The size of the block that holds `pointer` from its start, or 0 when it is no block of
// ours (the dialog manager bounds its template reading with it).
size_t HostBlockSizeAt(const void *pointer) {
    Block *block = BlockAt(pointer);
    return block ? block->size : 0;
}

// The blocks belong to the program, which may keep them across a reset of the host's state.
void HostResetMemory() { AllocationsUntilFailure = 0; }

void HostFreeAllBlocks() {
    for (Block &block : BlockTable) {
        if (!block.handle) continue;
        if (block.moveable) {
            MoveableByMemory.erase(block.memory);
            delete (MoveableHandle *)block.handle;
        }
        ReleaseMemory(block.memory, block.size ? block.size : 1);
        block.handle = nullptr;
    }
    LiveBlocks = 0;
}
