// Builders for hand-made Deflate streams: fixed-code symbols and dynamic block headers.
#pragma once
#include <utility>
#include <vector>

#include "tests/codec/harness.h"

// Canonical codes (RFC 1951 3.2.2) of a list of code lengths; codes[i] is MSB-first.
std::vector<uint32_t> CanonicalCodes(const std::vector<int> &lengths);

// Fixed-code block pieces.
void FixedSymbol(BitWriter &w, int symbol);     // literal/length symbol 0-287
void FixedDistance(BitWriter &w, int symbol);   // distance symbol 0-31
// A length/distance pair in a fixed block (length 3-258, distance 1-32768).
void FixedCopy(BitWriter &w, int length, int distance);

// One code-length symbol with its extra-bits value (ignored for 0-15).
typedef std::pair<int, int> LengthSymbol;

struct DynamicCode {
    std::vector<int> literalLengths;   // nl entries
    std::vector<int> distanceLengths;  // nd entries
    std::vector<uint32_t> literalCodes, distanceCodes;
};

// Writes the header of a dynamic block (after the final flag and type bits) for the given
// lengths, sending each length as its own code-length symbol, and returns the codes.
DynamicCode DynamicHeader(BitWriter &w, const std::vector<int> &literalLengths,
                          const std::vector<int> &distanceLengths);
// Writes a dynamic header with explicit counts, code-length code and code-length symbols.
void RawDynamicHeader(BitWriter &w, int nl, int nd, const std::vector<int> &codeLengthLengths,
                      const std::vector<LengthSymbol> &symbols);

// Length and distance symbols with their extra bits.
void LengthSymbolFor(int length, int *symbol, int *extraBits, int *extraValue);
void DistanceSymbolFor(int distance, int *symbol, int *extraBits, int *extraValue);

// Code lengths of a Huffman code for the given weights (0: symbol unused), no longer than
// maxLength. With a single used symbol it gets length 1.
std::vector<int> HuffmanLengths(const std::vector<uint64_t> &weights, int maxLength);

// A random but well-formed stream: 1-4 blocks of every type, dynamic blocks with random
// codes (short and long ones, few or many symbols), literals and copies of any distance
// (also before the stream's first byte). Deterministic for a seed.
Bytes RandomValidStream(uint32_t seed, size_t approximateOutput);
