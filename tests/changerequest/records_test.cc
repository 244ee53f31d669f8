#include "changerequest/records.h"

#include <gtest/gtest.h>

#include <string>

namespace zqgroups {
namespace {

TEST(Records, ExactFormats) {
  const Requester r{"ADMIN1", "0123456789abcdef0123456789abcdef00"};
  const std::string t = "ADMIN1,0123456789abcdef0123456789abcdef00,";
  struct Case {
    std::string record;
    std::string expected;
  } cases[] = {
      {MemberRecord(r, "ADD", "CONTACT", "G1", "USER"), "00001," + t + "ADD,CONTACT,G1,USER"},
      {MemberRecord(r, "DELETE", "OWNER", "G1", "USER"), "00001," + t + "DELETE,OWNER,G1,USER"},
      {MemberRecord(r, "REMOVE", "GROUP", "G1", "SUB"), "00001," + t + "REMOVE,GROUP,G1,SUB"},
      {MemberUntilRecord(r, "G1", "USER", "20261231235959Z"),
       "00001," + t + "ADD,MEMBER_UNTIL,G1,USER,20261231235959Z"},
      {DeleteGroupRecord(r, "OLD"), "00001," + t + "DELETE,GROUP, ,OLD"},
      {CreateGroupRecord(r, "G1", "NEW", "zqgroups"),
       "00001," + t + "CREATE,GROUP,G1,NEW,zqgroups"},
      {CreateGroupRecord(r, "", "NEW", "zqgroups"), "00001," + t + "CREATE,GROUP, ,NEW,zqgroups"},
      {ModifyGroupRecord(r, "G1", "G2", "", "", ""), "00001," + t + "MODIFY,GROUP,G1,G2 , , ,"},
      {ModifyGroupRecord(r, "G1", "", "", "0012", ""), "00001," + t + "MODIFY,GROUP,G1, , ,0012 ,"},
      {FlagRecord(r, "SET", "MAIL_ALIASED", "G1"), "00001," + t + "SET,MAIL_ALIASED,G1"},
      {FlagRecord(r, "CLEAR", "EXCH_SYNCH", "G1"), "00001," + t + "CLEAR,EXCH_SYNCH,G1"},
      {GenericAttributeRecord(r, "G1", "mail", "a,b"),
       "00001," + t + "SET,GENERIC_ATTRIBUTE,G1,mail,a,b"},
      {DescriptionRecord(r, "G1", "Text, with commas"),
       "00003," + t + "SET,DESCRIPTION,G1,Text, with commas"},
      {ChangeLogEntryQuery(42), "00002,GET,CHANGELOG,42"},
      {GroupChangeLogQuery("G1"), "00002,GET,GROUP,G1"},
      {ChangeStatusQuery(-7), "00002,GET,CHANGE,-7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.record, c.expected);
  }
}

TEST(Records, ModifyRecordsAlwaysHaveTenFields) {
  const Requester r{"A", "T"};
  for (const std::string& record :
       {ModifyGroupRecord(r, "G", "", "", "", ""), ModifyGroupRecord(r, "G", "N", "D", "C", "U")}) {
    EXPECT_EQ(std::count(record.begin(), record.end(), ','), 9) << record;
  }
}

}  // namespace
}  // namespace zqgroups
