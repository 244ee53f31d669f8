/*
 * Checks the exact text that ChangeRecord and QueryRecord produce, and that every row of the
 * request table round-trips through ParseRecord and RecordReader. Change records carry header
 * 00001 (00003 for DESCRIPTION) followed by requester, token, verb, object and values. Queries
 * carry header 00002 and one value. The round-trip test walks RequestRows and picks its values
 * from each row's count, so a row added to the table is tested without a new case.
 */
#include "changerequest/records.h"

#include "changerequest/record_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zqgroups {
namespace {

using K = RequestKind;

// An empty group is written as one space. The second to fourth MODIFY values each get a trailing
// space, empty or not, while the fifth is written as given. Values with commas are written without
// escaping.
TEST(Records, ExactFormats) {
  const Requester r{"ADMIN1", "0123456789abcdef0123456789abcdef00"};
  // The requester and token each go in unchanged and are followed by a comma, and t is that shared
  // prefix.
  const std::string t = "ADMIN1,0123456789abcdef0123456789abcdef00,";
  struct Case {
    std::string record;
    std::string expected;
  } cases[] = {
      {ChangeRecord(K::kAddContact, r, {"G1", "USER"}), "00001," + t + "ADD,CONTACT,G1,USER"},
      {ChangeRecord(K::kDeleteOwner, r, {"G1", "USER"}), "00001," + t + "DELETE,OWNER,G1,USER"},
      {ChangeRecord(K::kRemoveSubGroup, r, {"G1", "SUB"}), "00001," + t + "REMOVE,GROUP,G1,SUB"},
      {ChangeRecord(K::kAddMemberUntil, r, {"G1", "USER", "20261231235959Z"}),
       "00001," + t + "ADD,MEMBER_UNTIL,G1,USER,20261231235959Z"},
      {ChangeRecord(K::kDeleteGroup, r, {"", "OLD"}), "00001," + t + "DELETE,GROUP, ,OLD"},
      {ChangeRecord(K::kCreateGroup, r, {"G1", "NEW", "zqgroups"}),
       "00001," + t + "CREATE,GROUP,G1,NEW,zqgroups"},
      {ChangeRecord(K::kCreateGroup, r, {"", "NEW", "zqgroups"}), "00001," + t + "CREATE,GROUP, ,NEW,zqgroups"},
      {ChangeRecord(K::kModifyGroup, r, {"G1", "G2", "", "", ""}), "00001," + t + "MODIFY,GROUP,G1,G2 , , ,"},
      {ChangeRecord(K::kModifyGroup, r, {"G1", "", "", "0012", ""}), "00001," + t + "MODIFY,GROUP,G1, , ,0012 ,"},
      {ChangeRecord(K::kSetMailAliased, r, {"G1"}), "00001," + t + "SET,MAIL_ALIASED,G1"},
      {ChangeRecord(K::kClearExchangeSync, r, {"G1"}), "00001," + t + "CLEAR,EXCH_SYNCH,G1"},
      {ChangeRecord(K::kSetGenericAttribute, r, {"G1", "mail", "a,b"}),
       "00001," + t + "SET,GENERIC_ATTRIBUTE,G1,mail,a,b"},
      {ChangeRecord(K::kSetDescription, r, {"G1", "Text, with commas"}),
       "00003," + t + "SET,DESCRIPTION,G1,Text, with commas"},
      {QueryRecord(K::kGetChangeLogEntry, "42"), "00002,GET,CHANGELOG,42"},
      {QueryRecord(K::kGetGroupChangeLog, "G1"), "00002,GET,GROUP,G1"},
      {QueryRecord(K::kGetChangeStatus, "-7"), "00002,GET,CHANGE,-7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.record, c.expected);
  }
}

// Nine commas mean ten fields: header, requester, token, verb, object and five values, whether the
// values are empty or filled.
TEST(Records, ModifyRecordsAlwaysHaveTenFields) {
  const Requester r{"A", "T"};
  for (const std::string& record :
       {ChangeRecord(K::kModifyGroup, r, {"G", "", "", "", ""}), ChangeRecord(K::kModifyGroup, r, {"G", "N", "D", "C", "U"})}) {
    EXPECT_EQ(std::count(record.begin(), record.end(), ','), 9) << record;
  }
}

// The table, the formats and the reader agree: each request's record is read
// back as the same request with the same values.
TEST(Records, EveryRequestReadsBackAsItself) {
  const Requester r{"ADMIN1", "TOKEN"};
  for (const RequestRow& row : RequestRows()) {
    SCOPED_TRACE(std::string(row.verb) + " " + std::string(row.object));
    const std::vector<std::string> values = {"G1", "V2", "V3", "V4", "V5, with a comma"};
    std::string record;
    std::vector<std::string> expected;
    // Queries send one value whatever the row says. Change rows send as many values as they
    // declare, and the last value always holds a comma to show that the final field keeps its
    // commas. Any other count, such as 4, fails the test so the new shape gets its own case.
    switch (row.is_change() ? row.values : 0) {
      case 0: record = QueryRecord(row.kind, "G1"); expected = {"G1"}; break;
      case 1: record = ChangeRecord(row.kind, r, {"G1"}); expected = {"G1"}; break;
      case 2: record = ChangeRecord(row.kind, r, {"G1", "V5, with a comma"}); expected = {"G1", values[4]}; break;
      case 3:
        record = ChangeRecord(row.kind, r, {"G1", "V2", "V5, with a comma"});
        expected = {"G1", "V2", values[4]};
        break;
      case 5: record = ChangeRecord(row.kind, r, {"G1", "V2", "V3", "V4", "V5, with a comma"}); expected = values; break;
      default: FAIL() << "a request with " << row.values << " values";
    }
    ParsedRecord parsed;
    std::string error;
    ASSERT_TRUE(ParseRecord(record, &parsed, &error)) << record << ": " << error;
    // Comparing addresses checks that the parser matched this very table row, not merely one with
    // the same verb and object text.
    EXPECT_EQ(parsed.row, &row);
    EXPECT_EQ(parsed.values, expected);
    RecordReader reader;
    // A whole record fed at once must read as complete, which shows the reader's field counts
    // agree with the table.
    EXPECT_EQ(reader.Feed(record), RecordReader::State::kComplete);
  }
}

}  // namespace
}  // namespace zqgroups
