/*
 * Turns a user name into the requester token by enciphering it with a DES variant that holds each
 * bit in its own byte. MakeRequesterToken pads the text to 16 bytes and builds round keys from the
 * first 8 bytes of the shared key with BuildKeySchedule. It then passes each 8-byte half through
 * EncryptBlock with the altered S-boxes and writes all 17 bytes as hex. EncryptBlock expands bytes
 * to bits with ToBits, permutes them, runs 16 rounds through CipherFunction and SubstituteBlock,
 * and packs the bits back. The tables are compile-time constants, and every call keeps its working
 * state in local arrays.
 */
#include "changerequest/requester_token.h"

#include <cstdio>
#include <cstring>

namespace zqgroups {
namespace des {
namespace {

// The key shared with the administration server; its first 8 bytes are the
// DES key.
constexpr char kLibraryKey[] = "KestraGroupsRequester";
// BuildKeySchedule reads only the first 8 bytes of this array; sizeof counts the terminating zero,
// so sizeof minus one is the length of the text.
static_assert(sizeof(kLibraryKey) - 1 == 21);

// Entries in every permutation table are 1-based bit positions in their source, so each use
// subtracts 1: the first entry here sends source bit 58 to output bit 0.
constexpr uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kFinalPermutation[64] = {
    40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
    62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
    51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};

// Widens the 32 right-half bits to 48: several positions appear twice, so the output is larger
// than the input.
constexpr uint8_t kExpansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr uint8_t kPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                      26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                      3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

// Picks 56 of the 64 key bits (no multiple of 8 appears): the first 28 go into half C and the last
// 28 into half D.
constexpr uint8_t kPermutedChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Values 1 to 28 come from C and 29 to 56 from D, which is how BuildKeySchedule splits them.
constexpr uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Left rotations of C and D for each round; they sum to 28, so after round 16 both halves are back
// where they started.
constexpr uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr SBoxes kStandardSBoxes = {
    // S1
    14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11,
    9, 5, 3, 8, 4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5,
    11, 3, 14, 10, 0, 6, 13,
    // S2
    15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10,
    6, 9, 11, 5, 0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2,
    11, 6, 7, 12, 0, 5, 14, 9,
    // S3
    10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12,
    11, 15, 1, 13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4,
    15, 14, 3, 11, 5, 2, 12,
    // S4
    7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1,
    10, 14, 9, 10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9,
    4, 5, 11, 12, 7, 2, 14,
    // S5
    2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10,
    3, 9, 8, 6, 4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6,
    15, 0, 9, 10, 4, 5, 3,
    // S6
    12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14,
    0, 11, 3, 8, 9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10,
    11, 14, 1, 7, 6, 0, 8, 13,
    // S7
    4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12,
    2, 15, 8, 6, 1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9,
    5, 0, 15, 14, 2, 3, 12,
    // S8
    13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11,
    0, 14, 9, 2, 7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13,
    15, 12, 9, 0, 3, 5, 6, 11};

// Index 330: box 5 (the sixth), row 0, column 10, by the layout box * 64 + row * 16 + column.
constexpr size_t kAlteredEntry = 5 * 64 + 0 * 16 + 10;

// Built at compile time from the standard table, so the two tables differ in this one entry only.
constexpr SBoxes MakeRequesterSBoxes() {
  SBoxes boxes = kStandardSBoxes;
  boxes[kAlteredEntry] = 0;
  return boxes;
}

constexpr SBoxes kRequesterSBoxes = MakeRequesterSBoxes();

// Most significant bit first: bit i of the output is bit 7 - i % 8 of byte i / 8, so byte 0x80
// gives 1,0,0,0,0,0,0,0. `bits` must hold count * 8 entries.
void ToBits(const uint8_t* bytes, size_t count, uint8_t* bits) {
  for (size_t i = 0; i < count * 8; ++i) bits[i] = (bytes[i / 8] >> (7 - i % 8)) & 1;
}

// Rotates the 28-entry half left by `count` places, one step at a time; memmove is needed because
// the source and destination overlap.
void RotateHalfKey(uint8_t half[28], int count) {
  for (int n = 0; n < count; ++n) {
    const uint8_t first = half[0];
    std::memmove(half, half + 1, 27);
    half[27] = first;
  }
}

// Each box takes 6 bits: the outer bits 0 and 5 pick the row (0 to 3), and the inner four pick the
// column (0 to 15). For example, bits 1,0,1,1,0,1 give row 3, column 6. The 4-bit value is written
// most significant bit first.
void SubstituteBlock(const uint8_t in[48], const SBoxes& sboxes, uint8_t out[32]) {
  for (int box = 0; box < 8; ++box) {
    const uint8_t* b = in + box * 6;
    const int row = 2 * b[0] + b[5];
    const int column = 8 * b[1] + 4 * b[2] + 2 * b[3] + b[4];
    const uint8_t value = sboxes[box * 64 + row * 16 + column];
    for (int bit = 0; bit < 4; ++bit) out[box * 4 + bit] = (value >> (3 - bit)) & 1;
  }
}

// Round function: expand the right half to 48 bits, XOR with the round key, substitute down to 32
// bits, then permute.
void CipherFunction(const uint8_t key[48], const uint8_t right[32], const SBoxes& sboxes,
                    uint8_t out[32]) {
  uint8_t expanded[48];
  for (int i = 0; i < 48; ++i) expanded[i] = right[kExpansion[i] - 1] ^ key[i];
  uint8_t substituted[32];
  SubstituteBlock(expanded, sboxes, substituted);
  for (int i = 0; i < 32; ++i) out[i] = substituted[kPermutation[i] - 1];
}

}  // namespace

const SBoxes& StandardSBoxes() { return kStandardSBoxes; }

const SBoxes& RequesterSBoxes() { return kRequesterSBoxes; }

// Each round's rotation builds on the previous one, because c and d are never reset; round keys
// are then picked from the rotated halves.
RoundKeys BuildKeySchedule(const uint8_t key[8]) {
  uint8_t bits[64];
  ToBits(key, 8, bits);
  uint8_t c[28], d[28];
  for (int i = 0; i < 28; ++i) {
    c[i] = bits[kPermutedChoice1[i] - 1];
    d[i] = bits[kPermutedChoice1[i + 28] - 1];
  }
  RoundKeys keys{};
  for (int round = 0; round < 16; ++round) {
    RotateHalfKey(c, kRotations[round]);
    RotateHalfKey(d, kRotations[round]);
    for (int i = 0; i < 48; ++i) {
      const int from = kPermutedChoice2[i] - 1;
      keys[round][i] = from < 28 ? c[from] : d[from - 28];
    }
  }
  return keys;
}

// All input bits are copied into local arrays before `out` is written, so `out` may alias `in`;
// MakeRequesterToken relies on this.
void EncryptBlock(const uint8_t in[8], const RoundKeys& keys, const SBoxes& sboxes,
                  uint8_t out[8]) {
  uint8_t bits[64];
  ToBits(in, 8, bits);
  uint8_t block[64];
  for (int i = 0; i < 64; ++i) block[i] = bits[kInitialPermutation[i] - 1];
  uint8_t left[32], right[32];
  std::memcpy(left, block, 32);
  std::memcpy(right, block + 32, 32);
  for (int round = 0; round < 16; ++round) {
    uint8_t f[32];
    CipherFunction(keys[round].data(), right, sboxes, f);
    for (int i = 0; i < 32; ++i) left[i] ^= f[i];
    // The last round skips the swap, so the halves enter the final permutation as left then right
    // with no extra exchange.
    if (round < 15) {
      uint8_t swap[32];
      std::memcpy(swap, left, 32);
      std::memcpy(left, right, 32);
      std::memcpy(right, swap, 32);
    }
  }
  std::memcpy(block, left, 32);
  std::memcpy(block + 32, right, 32);
  // Zeroed because the loop below only ORs bits in.
  uint8_t result[8] = {};
  for (int i = 0; i < 64; ++i) {
    result[i / 8] |= static_cast<uint8_t>(block[kFinalPermutation[i] - 1] << (7 - i % 8));
  }
  std::memcpy(out, result, 8);
}

}  // namespace des

std::string MakeRequesterToken(std::string_view text) {
  // 17 bytes: 16 of text plus a trailing zero that is never enciphered, so the token is always 34
  // hex digits ending in 00.
  uint8_t block[17];
  std::memset(block, ' ', 16);
  block[16] = 0;
  // Text longer than 16 bytes is cut; shorter text keeps the padding spaces, so "ab" is enciphered
  // as "ab" followed by 14 spaces.
  std::memcpy(block, text.data(), std::min<size_t>(text.size(), 16));
  const des::RoundKeys keys =
      des::BuildKeySchedule(reinterpret_cast<const uint8_t*>(des::kLibraryKey));
  des::EncryptBlock(block, keys, des::RequesterSBoxes(), block);
  // Both halves use the same keys independently, so two equal 8-byte halves give equal enciphered
  // halves.
  des::EncryptBlock(block + 8, keys, des::RequesterSBoxes(), block + 8);
  std::string token;
  char hex[3];
  // Covers all 17 bytes, including the unenciphered zero.
  for (uint8_t byte : block) {
    // `hex` has room for two digits and the terminator.
    std::snprintf(hex, sizeof(hex), "%02x", byte);
    token += hex;
  }
  return token;
}

}  // namespace zqgroups
