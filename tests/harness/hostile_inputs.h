// The hostile inputs every layer is tested with: the library's arguments
// and every field of a record sent to the server.
#ifndef ZQGROUPS_TESTS_HARNESS_HOSTILE_INPUTS_H_
#define ZQGROUPS_TESTS_HARNESS_HOSTILE_INPUTS_H_

#include <string>
#include <vector>

namespace zqtest {

struct HostileInput {
  const char* name;
  std::u16string text;
};

inline std::vector<HostileInput> HostileInputs() {
  const std::u16string eAcute = u"\u00e9";  // two bytes in UTF-8
  return {
      {"filter metacharacters", u"*)(objectclass=*"},
      {"filter or", u"x)(|(cn=*"},
      {"backslash escape", u"\\2a"},
      {"parenthesis", u"("},
      {"NUL inside", std::u16string(u"ENGINEERING\0x", 13)},
      {"unpaired high surrogate", std::u16string(1, char16_t(0xD800))},
      {"unpaired low surrogate", u"A" + std::u16string(1, char16_t(0xDC00)) + u"B"},
      {"10000 characters", std::u16string(10000, u'A')},
      {"comma", u"ENGINEERING,ADD,OWNER,ENGINEERING,BJONES"},
      {"list separators", u"a*b]c"},
      {"CR LF", u"ENGINEERING\r\n00001,X"},
      {"group name at the limit", std::u16string(80, u'G')},
      {"group name one past", std::u16string(81, u'G')},
      {"multibyte at the group cut", std::u16string(79, u'G') + eAcute},
      {"user name at the limit", std::u16string(50, u'U')},
      {"user name one past", std::u16string(51, u'U')},
      {"multibyte at the user cut", std::u16string(49, u'U') + eAcute},
      {"empty", u""},
  };
}

}  // namespace zqtest

#endif  // ZQGROUPS_TESTS_HARNESS_HOSTILE_INPUTS_H_
