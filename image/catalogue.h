// The compressed message catalogue (52 texts and the main dialog template) and the
// password dialog template, both raw Deflate blobs produced at build time from resources/.
#pragma once
#include "platform/winapi.h"

#define CATALOGUE_ENTRIES 53
#define CATALOGUE_BLOCK_SIZE 5619
#define CATALOGUE_GUARD_OFFSET 5617
#define MAIN_TEMPLATE_ENTRY 52
#define MAIN_TEMPLATE_COPY 1024
#define PASSWORD_TEMPLATE_BUFFER 600

// Produced by the resource generator.
extern const DWORD CatalogueOffsets[CATALOGUE_ENTRIES + 1];
extern const BYTE CatalogueBlob[];
extern const DWORD CatalogueBlobSize;
extern const BYTE PasswordTemplateBlob[];
extern const DWORD PasswordTemplateBlobSize;

extern LPSTR CatalogueBlock;  // decoded catalogue, null until decoded

void DecodeCatalogue();
LPSTR CatalogueText(int index);

// Catalogue indices used by the code.
enum {
    MSG_INCOMPLETE = 0,
    MSG_INSERT_DISK = 1,
    MSG_INSERT_LAST_DISK = 2,
    MSG_BAD_DISK_LABEL = 4,
    MSG_NO_PASSWORD = 5,
    MSG_WRONG_PASSWORD = 6,
    MSG_NOAUTO = 7,
    MSG_SETUP = 8,
    MSG_AUTO = 9,
    MSG_NEEDS_WIN95 = 10,
    MSG_ABORT_QUESTION = 11,
    MSG_UNZIP_ABORTED = 13,
    MSG_RUN_ERROR = 14,  // reserved entry, used when the program to run after unzipping fails
    MSG_OVERWRITE_QUESTION = 16,
    MSG_NO_FOLDER = 17,
    MSG_FILES_UNZIPPED = 21,
    MSG_INTRO = 22,
    MSG_UNSAFE_NAME = 26,  // reserved entry, used for names that would leave the folder
    MSG_ARCHIVER_MISSING = 27,
    MSG_CANNOT_CREATE = 28,
    MSG_UNSUPPORTED_METHOD = 29,
    MSG_BAD_CRC = 30,
    MSG_INVALID_HEADER = 31,
    MSG_CANNOT_CREATE_FOLDER = 32,
    MSG_UNZIPPING = 34,
    MSG_WRITE_ERROR = 35,
    MSG_READ_ERROR = 36,
    MSG_IO_ERROR = 37,
    MSG_HELP = 38,
    MSG_DAMAGED = 39,
    MSG_ABOUT = 43,
    MSG_INVALID_DRIVE = 45,
    MSG_BROWSE_TITLE = 48,
    MSG_TEMP = 49,
    MSG_NAME_TOO_LONG = 50,
    MSG_THIS_FILE = 51,
};
