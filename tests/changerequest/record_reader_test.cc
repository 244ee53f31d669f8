/*
 * Tests the two readers of request records. RecordReader is fed pieces as they arrive and reports
 * whether a record's fields are all in, still missing, malformed or too long. ParseRecord splits a
 * whole record into verb, object and values, plus the requester and token for change records. The
 * parse tests build their input with ChangeRecord and QueryRecord, so they check that what the
 * library writes is read back unchanged.
 */
#include "changerequest/record_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "changerequest/records.h"

namespace zqgroups {
namespace {

using K = RequestKind;

// A record counts as complete once its last expected field has begun, so "MEMBER,G" is short but
// "MEMBER,G," is done. MODIFY needs one field more than "N ,D ,C ". An unknown verb or object, a
// NUL byte, a non-numeric lead or a six-digit lead is malformed.
TEST(RecordReader, TellsWhenTheFieldsOfTheRecordAreIn) {
  using State = RecordReader::State;
  struct Case {
    std::vector<std::string> pieces;
    State state;
  } cases[] = {
      {{"0000"}, State::kNeedMore},
      {{"00001,REQ,TOK,ADD,MEMBER,G"}, State::kNeedMore},
      {{"00001,REQ,TOK,ADD,MEMBER,G,"}, State::kComplete},
      {{"00001,REQ,TOK,ADD,MEM", "BER,G,U"}, State::kComplete},
      {{"00001,REQ,TOK,SET,MAIL_ALIASED,"}, State::kComplete},
      {{"00001,REQ,TOK,MODIFY,GROUP,G,N ,D ,C "}, State::kNeedMore},
      {{"00001,REQ,TOK,MODIFY,GROUP,G,N ,D ,C ,U"}, State::kComplete},
      {{"00002,GET,CHANGE,"}, State::kComplete},
      {{"00003,REQ,TOK,SET,DESCRIPTION,G,a, b, c"}, State::kComplete},
      {{"hello,"}, State::kMalformed},
      {{"00001,REQ,TOK,FLY,"}, State::kMalformed},
      {{"00001,REQ,TOK,ADD,WINGS,"}, State::kMalformed},
      {{"00002,GET,GROUP", std::string("\0x", 2)}, State::kMalformed},
      {{"hello"}, State::kMalformed},
      {{"000012"}, State::kMalformed},
      {{std::string(3000, '0')}, State::kTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces.front());
    RecordReader reader;
    // Feeding several pieces shows that a field split across them, as in MEM|BER, is read as one
    // field.
    for (const std::string& piece : c.pieces) reader.Feed(piece);
    EXPECT_EQ(reader.state(), c.state);
  }
}

// An empty group is written as a single space and comes back as " ", not as "". Commas survive
// inside CREATE, DESCRIPTION and generic values, and even inside a middle MODIFY value. A trailing
// line end on a query is ignored.
TEST(ParseRecord, ReadsBackWhatTheLibraryWrites) {
  const Requester requester{"JSMITH", "0123"};
  struct Case {
    std::string record;
    std::string verb, object;
    std::vector<std::string> values;
  } cases[] = {
      {ChangeRecord(K::kAddMember, requester, {"G1", "BJONES"}), "ADD", "MEMBER", {"G1", "BJONES"}},
      {ChangeRecord(K::kDeleteGroup, requester, {"", "G2"}), "DELETE", "GROUP", {" ", "G2"}},
      {ChangeRecord(K::kCreateGroup, requester, {"", "NEW", "unit, with comma"}), "CREATE", "GROUP",
       {" ", "NEW", "unit, with comma"}},
      {ChangeRecord(K::kModifyGroup, requester, {"G1", "NEW", "Display, name", "42", ""}), "MODIFY", "GROUP",
       {"G1", "NEW", "Display, name", "42", ""}},
      {ChangeRecord(K::kModifyGroup, requester, {"G1", "", "", "7", ""}), "MODIFY", "GROUP", {"G1", "", "", "7", ""}},
      {ChangeRecord(K::kClearExchangeSync, requester, {"G1"}), "CLEAR", "EXCH_SYNCH", {"G1"}},
      {ChangeRecord(K::kSetGenericAttribute, requester, {"G1", "mail", "a,b"}), "SET", "GENERIC_ATTRIBUTE",
       {"G1", "mail", "a,b"}},
      {ChangeRecord(K::kSetDescription, requester, {"G1", "one, two,, three"}), "SET", "DESCRIPTION",
       {"G1", "one, two,, three"}},
      {QueryRecord(K::kGetChangeStatus, "12"), "GET", "CHANGE", {"12"}},
      {QueryRecord(K::kGetGroupChangeLog, "G1") + "\r\n", "GET", "GROUP", {"G1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    ParsedRecord parsed;
    std::string error;
    ASSERT_TRUE(ParseRecord(c.record, &parsed, &error)) << error;
    EXPECT_EQ(parsed.verb, c.verb);
    EXPECT_EQ(parsed.object, c.object);
    EXPECT_EQ(parsed.values, c.values);
    if (parsed.is_change()) {
      EXPECT_EQ(parsed.requester, "JSMITH");
      EXPECT_EQ(parsed.token, "0123");
      // The absence of the token's digits from the result shows that WithoutToken leaves no trace
      // of the token in the record.
      EXPECT_EQ(parsed.WithoutToken().find("0123"), std::string::npos);
    }
  }
}

// Each text fails for its own reason, and every refusal must come with an error text. The reasons
// are: empty input, a bare header, a missing field, header 00004, empty requester and token,
// MODIFY fields without the trailing space ChangeRecord writes, a trailing NUL, and 2100 commas.
TEST(ParseRecord, RefusesWhatIsNotARecord) {
  for (const std::string& text :
       {std::string(""), std::string("00001"), std::string("00001,R,T,ADD,MEMBER,G"),
        std::string("00004,GET,CHANGE,1"), std::string("00001,,,ADD,MEMBER,G,U"),
        std::string("00001,R,T,MODIFY,GROUP,G,N,D,C,U"), std::string("00002,GET,CHANGE,1\0", 19),
        std::string(2100, ',')}) {
    SCOPED_TRACE(text.substr(0, 40));
    ParsedRecord parsed;
    std::string error;
    EXPECT_FALSE(ParseRecord(text, &parsed, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace zqgroups
