/*
 * Tests the filter helpers that build LDAP search filters. Escape writes each filter special
 * character (*, (, ), backslash and NUL) as a backslash and two hex digits, while EscapePattern
 * keeps asterisks as wildcards. The builders wrap assertions in parentheses and combine them.
 */
#include "directory/filter.h"

#include <gtest/gtest.h>

#include <string>

namespace zqgroups::filter {
namespace {

TEST(FilterEscape, MakesEveryFilterCharacterLiteral) {
  struct Case {
    std::string value, escaped, pattern;
  };
  // In a pattern, a run of asterisks collapses to one ("a**b" gives "a*b"). Commas, equals signs
  // and non-ASCII bytes pass through unchanged.
  const Case cases[] = {
      {"ENGINEERING", "ENGINEERING", "ENGINEERING"},
      {"*", "\\2a", "*"},
      {"ENG*", "ENG\\2a", "ENG*"},
      {"a**b", "a\\2a\\2ab", "a*b"},
      {"*)(objectclass=*", "\\2a\\29\\28objectclass=\\2a", "*\\29\\28objectclass=*"},
      {"(", "\\28", "\\28"},
      {"back\\slash", "back\\5cslash", "back\\5cslash"},
      {std::string("nul\0x", 5), "nul\\00x", "nul\\00x"},
      {"comma,and=equals", "comma,and=equals", "comma,and=equals"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Escape(c.value), c.escaped);
    EXPECT_EQ(EscapePattern(c.value), c.pattern);
  }
}

TEST(FilterBuild, ComposesAssertions) {
  EXPECT_EQ(Group("A)(cn=*"), "(&(objectclass=groupOfUniqueNames)(cn=A\\29\\28cn=\\2a))");
  EXPECT_EQ(Matches("uid", "J*(x"), "(uid=J*\\28x)");
  EXPECT_EQ(Present("ou"), "(ou=*)");
  EXPECT_EQ(Not(Present("supergroup")), "(!(supergroup=*))");
  // Or with a single assertion returns it bare; with none it gives "(|)".
  EXPECT_EQ(Or({Equals("cn", "A")}), "(cn=A)");
  EXPECT_EQ(Or({Equals("cn", "A"), Equals("cn", "B")}), "(|(cn=A)(cn=B))");
  EXPECT_EQ(Or({}), "(|)");
}

}  // namespace
}  // namespace zqgroups::filter
