#include "changerequest/records.h"

#include <initializer_list>

namespace zqgroups {
namespace {

std::string Join(std::initializer_list<std::string_view> fields) {
  std::string record;
  for (std::string_view field : fields) {
    if (!record.empty()) record += ',';
    record += field;
  }
  return record;
}

}  // namespace

std::string MemberRecord(const Requester& requester, std::string_view action,
                         std::string_view object, std::string_view group, std::string_view value) {
  return Join({"00001", requester.name, requester.token, action, object, group, value});
}

std::string DeleteGroupRecord(const Requester& requester, std::string_view group) {
  return Join({"00001", requester.name, requester.token, "DELETE", "GROUP", " ", group});
}

std::string MemberUntilRecord(const Requester& requester, std::string_view group,
                              std::string_view user, std::string_view until) {
  return Join({"00001", requester.name, requester.token, "ADD", "MEMBER_UNTIL", group, user, until});
}

std::string CreateGroupRecord(const Requester& requester, std::string_view parent,
                              std::string_view newGroup, std::string_view unit) {
  return Join({"00001", requester.name, requester.token, "CREATE", "GROUP",
               parent.empty() ? " " : parent, newGroup, unit});
}

std::string ModifyGroupRecord(const Requester& requester, std::string_view group,
                              std::string_view newName, std::string_view displayName,
                              std::string_view companyNumber, std::string_view unit) {
  return Join({"00001", requester.name, requester.token, "MODIFY", "GROUP", group,
               std::string(newName) + " ", std::string(displayName) + " ",
               std::string(companyNumber) + " ", unit});
}

std::string FlagRecord(const Requester& requester, std::string_view action, std::string_view flag,
                       std::string_view group) {
  return Join({"00001", requester.name, requester.token, action, flag, group});
}

std::string GenericAttributeRecord(const Requester& requester, std::string_view group,
                                   std::string_view attribute, std::string_view value) {
  return Join({"00001", requester.name, requester.token, "SET", "GENERIC_ATTRIBUTE", group,
               attribute, value});
}

std::string DescriptionRecord(const Requester& requester, std::string_view group,
                              std::string_view description) {
  return Join({"00003", requester.name, requester.token, "SET", "DESCRIPTION", group, description});
}

std::string ChangeLogEntryQuery(long number) {
  return "00002,GET,CHANGELOG," + std::to_string(number);
}

std::string GroupChangeLogQuery(std::string_view group) {
  return "00002,GET,GROUP," + std::string(group);
}

std::string ChangeStatusQuery(long number) { return "00002,GET,CHANGE," + std::to_string(number); }

}  // namespace zqgroups
