// The records sent to the administration server: one line of comma-separated
// fields, no terminator. Field values go in as they are.
#ifndef ZQGROUPS_CHANGEREQUEST_RECORDS_H_
#define ZQGROUPS_CHANGEREQUEST_RECORDS_H_

#include <string>
#include <string_view>

namespace zqgroups {

// The requester and its token, first fields of every change record.
struct Requester {
  std::string_view name;
  std::string_view token;
};

// "00001,REQ,TOKEN,ACTION,OBJECT,GROUP,VALUE": ACTION ADD, DELETE or REMOVE;
// OBJECT CONTACT, MEMBER, OWNER or GROUP.
std::string MemberRecord(const Requester& requester, std::string_view action,
                         std::string_view object, std::string_view group, std::string_view value);
// "00001,REQ,TOKEN,ADD,MEMBER_UNTIL,GROUP,USER,TIME": adds a direct member
// whose membership ends at TIME (generalized time, UTC:
// "20261231235959Z"), or sets the end of one who is a member already.
std::string MemberUntilRecord(const Requester& requester, std::string_view group,
                              std::string_view user, std::string_view until);
// "00001,REQ,TOKEN,DELETE,GROUP, ,GROUP": deletes a group that has no parent
// named.
std::string DeleteGroupRecord(const Requester& requester, std::string_view group);
// "00001,REQ,TOKEN,CREATE,GROUP,PARENT,NEW,UNIT"; an empty parent is sent as
// a single space.
std::string CreateGroupRecord(const Requester& requester, std::string_view parent,
                              std::string_view newGroup, std::string_view unit);
// "00001,REQ,TOKEN,MODIFY,GROUP,GROUP,NAME ,DISPLAY ,COMPANY ,UNIT".
std::string ModifyGroupRecord(const Requester& requester, std::string_view group,
                              std::string_view newName, std::string_view displayName,
                              std::string_view companyNumber, std::string_view unit);
// "00001,REQ,TOKEN,ACTION,FLAG,GROUP": ACTION SET or CLEAR, FLAG
// MAIL_ALIASED or EXCH_SYNCH.
std::string FlagRecord(const Requester& requester, std::string_view action, std::string_view flag,
                       std::string_view group);
// "00001,REQ,TOKEN,SET,GENERIC_ATTRIBUTE,GROUP,ATTRIBUTE,VALUE".
std::string GenericAttributeRecord(const Requester& requester, std::string_view group,
                                   std::string_view attribute, std::string_view value);
// "00003,REQ,TOKEN,SET,DESCRIPTION,GROUP,DESCRIPTION".
std::string DescriptionRecord(const Requester& requester, std::string_view group,
                              std::string_view description);

// Queries: "00002,GET,CHANGELOG,N", "00002,GET,GROUP,GROUP",
// "00002,GET,CHANGE,N".
std::string ChangeLogEntryQuery(long number);
std::string GroupChangeLogQuery(std::string_view group);
std::string ChangeStatusQuery(long number);

}  // namespace zqgroups

#endif  // ZQGROUPS_CHANGEREQUEST_RECORDS_H_
