// The message catalogue: decoded once at start-up from its compressed blob, converted from
// the OEM to the ANSI code page, and kept for the life of the process.
#include "image/catalogue.h"

#include "base/abort.h"
#include "codec/inflate.h"

#include <string.h>

LPSTR CatalogueBlock;

#define GUARD_FIRST 0xDE
#define GUARD_SECOND 0xAD

void DecodeCatalogue() {
    BYTE *work = (BYTE *)LocalAlloc(LMEM_ZEROINIT, CATALOGUE_BLOCK_SIZE);
    if (!work) ImageCorrupt();
    // A stream that decodes to more than the catalogue may hold runs into the guard bytes.
    work[CATALOGUE_GUARD_OFFSET] = GUARD_FIRST;
    work[CATALOGUE_GUARD_OFFSET + 1] = GUARD_SECOND;

    // Nothing lands past the work buffer; a longer stream shows in the guard bytes.
    InflateBlob(CatalogueBlob, CatalogueBlobSize, work, CATALOGUE_BLOCK_SIZE);
    BOOL intact = work[CATALOGUE_GUARD_OFFSET] == GUARD_FIRST &&
                  work[CATALOGUE_GUARD_OFFSET + 1] == GUARD_SECOND;
    if (!intact) {
        LocalFree(work);
        ImageCorrupt();
    }

    // Texts are stored in the OEM code page; the dialog template after them is not text.
    OemToCharBuffA((LPCSTR)work, (LPSTR)work, CatalogueOffsets[MAIN_TEMPLATE_ENTRY]);

    HGLOBAL handle = GlobalAlloc(GMEM_ZEROINIT, CATALOGUE_BLOCK_SIZE);
    LPSTR block = handle ? (LPSTR)GlobalLock(handle) : 0;
    if (!block) {
        if (handle) GlobalFree(handle);
        LocalFree(work);
        ImageCorrupt();
    }
    memcpy(block, work, CATALOGUE_BLOCK_SIZE);
    LocalFree(work);
    CatalogueBlock = block;
}

LPSTR CatalogueText(int index) {
    return CatalogueBlock + CatalogueOffsets[index];
}
