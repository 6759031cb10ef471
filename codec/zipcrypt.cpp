// The traditional ZIP stream cipher. The keys advance with every plain byte, so decryption
// must see the header and the data strictly in file order.
#include "codec/zipcrypt.h"

#include "codec/crc32.h"

DWORD Key0, Key1, Key2;

void InitKeys(LPCSTR password)
{
    Key0 = 0x12345678u;
    Key1 = 0x23456789u;
    Key2 = 0x34567890u;
    // Bytes above 0x7F enter as their unsigned values.
    for (const BYTE *p = (const BYTE *)password; *p; p++) UpdateKeys(*p);
}

void UpdateKeys(BYTE plain)
{
    Key0 = (Key0 >> 8) ^ CrcTable[(Key0 ^ plain) & 0xFF];
    Key1 = (Key1 + (Key0 & 0xFF)) * 134775813u + 1;
    Key2 = (Key2 >> 8) ^ CrcTable[(Key2 ^ (Key1 >> 24)) & 0xFF];
}

BYTE KeystreamByte()
{
    WORD t = (WORD)((Key2 & 0xFFFF) | 2);
    return (BYTE)(((DWORD)t * (t ^ 1)) >> 8);
}

BYTE DecryptByte(BYTE encrypted)
{
    BYTE plain = (BYTE)(encrypted ^ KeystreamByte());
    UpdateKeys(plain);
    return plain;
}
