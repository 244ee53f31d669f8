/*
 * Checks the DES block primitive and the requester token built on it. The first test runs the
 * standard tables against known answers. The second shows that the requester S-box set agrees with
 * the standard set except for blocks that select its altered entry. The token tests pin down the
 * token's shape. The name is padded with blanks or cut to 16 bytes, and each 8-byte half is
 * enciphered on its own under one fixed eight-character key with the altered tables. The result is
 * written as 32 lowercase hex digits followed by "00".
 */
#include "changerequest/requester_token.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zqgroups {
namespace {

// Writes exactly the first 8 bytes as 16 uppercase hex digits, the form the vectors use, so the
// caller must pass at least 8 bytes.
std::string Hex(const uint8_t* bytes) {
  std::string out;
  char buffer[3];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(buffer, sizeof(buffer), "%02X", bytes[i]);
    out += buffer;
  }
  return out;
}

// Reads two hex digits per byte into 8 bytes, so the text is expected to hold 16 digits.
void FromHex(const char* hex, uint8_t* bytes) {
  for (int i = 0; i < 8; ++i) std::sscanf(hex + 2 * i, "%2hhx", &bytes[i]);
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Standard DES known answers.
constexpr Vector kKnownAnswers[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
};

TEST(Des, StandardTablesGiveTheKnownAnswers) {
  for (const Vector& v : kKnownAnswers) {
    SCOPED_TRACE(v.plain);
    uint8_t key[8], block[8];
    FromHex(v.key, key);
    FromHex(v.plain, block);
    // Input and output are the same buffer, so the block is enciphered in place.
    des::EncryptBlock(block, des::BuildKeySchedule(key), des::StandardSBoxes(), block);
    EXPECT_EQ(Hex(block), v.cipher);
  }
}

TEST(Des, AlteredEntryChangesOnlyTheBlocksThatSelectIt) {
  // This block never selects S-box 6, row 0, column 10: both tables agree.
  uint8_t key[8], block[8];
  FromHex(kKnownAnswers[0].key, key);
  FromHex(kKnownAnswers[0].plain, block);
  const des::RoundKeys keys = des::BuildKeySchedule(key);
  des::EncryptBlock(block, keys, des::RequesterSBoxes(), block);
  EXPECT_EQ(Hex(block), kKnownAnswers[0].cipher);

  // Under the same key the zero block selects it, and the two ciphers part.
  uint8_t selecting[8], standard[8], altered[8];
  FromHex("0000000000000000", selecting);
  des::EncryptBlock(selecting, keys, des::StandardSBoxes(), standard);
  des::EncryptBlock(selecting, keys, des::RequesterSBoxes(), altered);
  EXPECT_NE(Hex(standard), Hex(altered));
}

TEST(RequesterToken, Shape) {
  for (std::string text : {"", "A", "ADMIN1", "A VERY LONG REQUESTER NAME"}) {
    SCOPED_TRACE(text);
    const std::string token = MakeRequesterToken(text);
    // 34 is 16 bytes at two hex digits each plus the two-character trailer. The empty name and a
    // 26-character name give the same length, so every name becomes exactly 16 bytes.
    ASSERT_EQ(token.size(), 34u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(token.substr(32), "00");
  }
}

TEST(RequesterToken, BlocksArePaddedWithSpacesAndEncipheredIndependently) {
  // Trailing blanks equal the padding, so they leave the token unchanged.
  EXPECT_EQ(MakeRequesterToken("ADMIN1"), MakeRequesterToken("ADMIN1    "));
  // Only 16 characters count: the extra "QRS" is dropped.
  EXPECT_EQ(MakeRequesterToken("ABCDEFGHIJKLMNOP"), MakeRequesterToken("ABCDEFGHIJKLMNOPQRS"));
  const std::string a = MakeRequesterToken("ABCDEFGHone");
  const std::string b = MakeRequesterToken("ABCDEFGHtwo");
  // Equal first 8 characters give equal first 16 hex digits, so the halves are not chained.
  EXPECT_EQ(a.substr(0, 16), b.substr(0, 16));
  EXPECT_NE(a.substr(16, 16), b.substr(16, 16));
  EXPECT_NE(MakeRequesterToken("ADMIN1"), MakeRequesterToken("ADMIN2"));
}

TEST(RequesterToken, IsTheAlteredCipherOfTheSpacePaddedName) {
  uint8_t block[16];
  std::memset(block, ' ', 16);
  std::memcpy(block, "ADMIN1", 6);
  const des::RoundKeys keys = des::BuildKeySchedule(reinterpret_cast<const uint8_t*>("KestraGr"));
  des::EncryptBlock(block, keys, des::RequesterSBoxes(), block);
  des::EncryptBlock(block + 8, keys, des::RequesterSBoxes(), block + 8);
  std::string expected;
  char hex[3];
  for (uint8_t byte : block) {
    std::snprintf(hex, sizeof(hex), "%02x", byte);
    expected += hex;
  }
  EXPECT_EQ(MakeRequesterToken("ADMIN1"), expected + "00");
}

}  // namespace
}  // namespace zqgroups
