// The password check of an encrypted entry: its 12-byte encryption header is decrypted with
// keys made from the password, and the last byte must equal a check byte from the local
// header. The keys then stand ready for the entry's data.
#include "extract/walker.h"
#include "codec/zipcrypt.h"
#include "extract/run.h"
#include "extract/split.h"
#include "image/verify.h"
#include "base/state.h"

#define READ_ENCRYPTION_HEADER 14

BOOL CheckPassword()
{
    BYTE header[ENCRYPTION_HEADER_SIZE];
    if (!Password) return FALSE;
    // An entry too short to hold its encryption header is damaged; counting its size down
    // by 12 would wrap around and read on into the records behind it.
    if (EntryCompressedSize < ENCRYPTION_HEADER_SIZE) ReadFailure(READ_ENCRYPTION_HEADER);
    if (ReadArchive(header, ENCRYPTION_HEADER_SIZE) != ENCRYPTION_HEADER_SIZE)
        ReadFailure(READ_ENCRYPTION_HEADER);
    EntryCompressedSize -= ENCRYPTION_HEADER_SIZE;
    InitKeys(Password);
    for (int i = 0; i < ENCRYPTION_HEADER_SIZE; i++) header[i] = DecryptByte(header[i]);
    // With a data descriptor the CRC is not known when the header is written, so the
    // encrypting tool takes the time's high byte instead.
    BYTE check = EntryHasDescriptor ? (BYTE)(EntryHeader.Time >> 8)
                                    : (BYTE)(EntryHeader.Crc32 >> 24);
    return header[ENCRYPTION_HEADER_SIZE - 1] == check;
}
