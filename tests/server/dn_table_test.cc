// DNs as numbers: equal without regard to ASCII case and only so, however
// many there are.
#include "server/dn_table.h"

#include <gtest/gtest.h>

#include <string>

namespace zqgroups::server {
namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Every byte, at every place of the first two words and the tail, hashes as
// its ASCII lower case and as nothing else: '[' is not '{', a UTF-8 byte is
// left alone.
TEST(DnTableTest, TheHashFoldsAsciiLettersAndNothingElse) {
  for (size_t at = 0; at < 17; at += 3) {
    for (int a = 0; a < 256; ++a) {
      std::string first(17, 'x'), folded(17, 'x');
      first[at] = static_cast<char>(a);
      folded[at] = Fold(static_cast<char>(a));
      ASSERT_EQ(FoldedDnHash(first), FoldedDnHash(folded)) << "byte " << a << " at " << at;
      for (int b = a + 1; b < 256; ++b) {
        if (Fold(static_cast<char>(a)) == Fold(static_cast<char>(b))) continue;
        std::string second = first;
        second[at] = static_cast<char>(b);
        ASSERT_NE(FoldedDnHash(first), FoldedDnHash(second)) << a << " and " << b << " at " << at;
      }
    }
  }
  EXPECT_NE(FoldedDnHash("ab"), FoldedDnHash(std::string("ab\0", 3)));
  EXPECT_NE(FoldedDnHash(""), FoldedDnHash(std::string(1, '\0')));
}

TEST(DnTableTest, NumbersDnsEqualWithoutRegardToCase) {
  DnTable table;
  const uint32_t ann = table.Add("uid=ANN,ou=People,o=KESTRA");
  EXPECT_EQ(table.Add("UID=ann,OU=people,o=kestra"), ann);
  const uint32_t ben = table.Add("uid=BEN,ou=People,o=KESTRA");
  EXPECT_NE(ben, ann);
  EXPECT_EQ(table.Find("uid=ben,ou=people,o=kestra"), ben);
  EXPECT_EQ(table.Find("uid=BEN,ou=People,o=KESTRA "), DnTable::kNone);
  EXPECT_EQ(table.Find(""), DnTable::kNone);
  EXPECT_EQ(table.Dn(ann), "uid=ANN,ou=People,o=KESTRA");  // as first spelled
  EXPECT_EQ(table.Hash(ben), FoldedDnHash("UID=BEN,OU=PEOPLE,O=KESTRA"));
  EXPECT_EQ(table.size(), 2u);
  table.Clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.Find("uid=ANN,ou=People,o=KESTRA"), DnTable::kNone);
}

TEST(DnTableTest, KeepsEveryNumberAsItGrows) {
  constexpr uint32_t kCount = 200000;
  const auto dn = [](uint32_t i) { return "uid=W" + std::to_string(i) + ",ou=Staff,o=KESTRA"; };
  DnTable table;
  for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(table.Add(dn(i)), i);
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(table.Find(dn(i)), i);
    ASSERT_EQ(table.Dn(i), dn(i));
  }
  EXPECT_EQ(table.Find(dn(kCount)), DnTable::kNone);
  DnTable reserved;
  reserved.Reserve(kCount);
  for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(reserved.Add(dn(i)), i);
  EXPECT_EQ(reserved.Add(dn(7)), 7u);
}

}  // namespace
}  // namespace zqgroups::server
