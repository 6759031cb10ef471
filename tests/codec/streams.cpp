#include "tests/codec/streams.h"

static const int CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
static const int LengthBases[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const int LengthExtras[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const int DistanceBases[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const int DistanceExtras[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

std::vector<uint32_t> CanonicalCodes(const std::vector<int> &lengths)
{
    int count[17] = {0};
    for (int l : lengths) count[l]++;
    count[0] = 0;
    uint32_t next[17] = {0};
    uint32_t code = 0;
    for (int bits = 1; bits <= 16; bits++) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t i = 0; i < lengths.size(); i++)
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    return codes;
}

void FixedSymbol(BitWriter &w, int symbol)
{
    if (symbol < 144) w.PutCode(0x30 + symbol, 8);
    else if (symbol < 256) w.PutCode(0x190 + symbol - 144, 9);
    else if (symbol < 280) w.PutCode(symbol - 256, 7);
    else w.PutCode(0xC0 + symbol - 280, 8);
}

void FixedDistance(BitWriter &w, int symbol)
{
    w.PutCode(symbol, 5);
}

void LengthSymbolFor(int length, int *symbol, int *extraBits, int *extraValue)
{
    int i = 28;
    while (LengthBases[i] > length) i--;
    if (length == 258) i = 28;
    else if (i == 28) i = 27;  // 258 has its own symbol; 227-257 use 284
    *symbol = 257 + i;
    *extraBits = LengthExtras[i];
    *extraValue = length - LengthBases[i];
}

void DistanceSymbolFor(int distance, int *symbol, int *extraBits, int *extraValue)
{
    int i = 29;
    while (DistanceBases[i] > distance) i--;
    *symbol = i;
    *extraBits = DistanceExtras[i];
    *extraValue = distance - DistanceBases[i];
}

void FixedCopy(BitWriter &w, int length, int distance)
{
    int symbol, bits, value;
    LengthSymbolFor(length, &symbol, &bits, &value);
    FixedSymbol(w, symbol);
    w.Put(value, bits);
    DistanceSymbolFor(distance, &symbol, &bits, &value);
    FixedDistance(w, symbol);
    w.Put(value, bits);
}

// A complete code-length code: symbols 0-13 four bits, 14-17 five bits, 18 unused.
static std::vector<int> DefaultCodeLengthLengths()
{
    std::vector<int> l(19, 0);
    for (int i = 0; i <= 13; i++) l[i] = 4;
    for (int i = 14; i <= 17; i++) l[i] = 5;
    return l;
}

void RawDynamicHeader(BitWriter &w, int nl, int nd, const std::vector<int> &codeLengthLengths,
                      const std::vector<LengthSymbol> &symbols)
{
    int hclen = 19;
    while (hclen > 4 && codeLengthLengths[CodeLengthOrder[hclen - 1]] == 0) hclen--;
    w.Put(nl - 257, 5);
    w.Put(nd - 1, 5);
    w.Put(hclen - 4, 4);
    for (int i = 0; i < hclen; i++) w.Put(codeLengthLengths[CodeLengthOrder[i]], 3);
    std::vector<uint32_t> codes = CanonicalCodes(codeLengthLengths);
    for (const LengthSymbol &s : symbols) {
        w.PutCode(codes[s.first], codeLengthLengths[s.first]);
        if (s.first == 16) w.Put(s.second, 2);
        if (s.first == 17) w.Put(s.second, 3);
        if (s.first == 18) w.Put(s.second, 7);
    }
}

DynamicCode DynamicHeader(BitWriter &w, const std::vector<int> &literalLengths,
                          const std::vector<int> &distanceLengths)
{
    std::vector<LengthSymbol> symbols;
    for (int l : literalLengths) symbols.push_back({l, 0});
    for (int l : distanceLengths) symbols.push_back({l, 0});
    RawDynamicHeader(w, (int)literalLengths.size(), (int)distanceLengths.size(), DefaultCodeLengthLengths(), symbols);
    DynamicCode code;
    code.literalLengths = literalLengths;
    code.distanceLengths = distanceLengths;
    code.literalCodes = CanonicalCodes(literalLengths);
    code.distanceCodes = CanonicalCodes(distanceLengths);
    return code;
}
