// The records sent to the administration server: one line of comma-separated
// fields, no terminator. Field values go in as they are.
#ifndef ZQGROUPS_CHANGEREQUEST_RECORDS_H_
#define ZQGROUPS_CHANGEREQUEST_RECORDS_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "changerequest/request_table.h"

namespace zqgroups {

// The requester and its token, first fields of every change record.
struct Requester {
  std::string_view name;
  std::string_view token;
};

// The record of change `kind` by `requester`: "KIND,REQ,TOKEN,VERB,OBJECT"
// and then `values`, as many as the request's row has, in its order. A
// group value left empty (no parent named) is sent as a single blank; the
// middle values of a MODIFY record each end in a blank:
//   00001,REQ,TOKEN,ADD,MEMBER,GROUP,USER
//   00001,REQ,TOKEN,ADD,MEMBER_UNTIL,GROUP,USER,TIME   (TIME "20261231235959Z", UTC)
//   00001,REQ,TOKEN,DELETE,GROUP, ,GROUP               (a group with no parent named)
//   00001,REQ,TOKEN,CREATE,GROUP,PARENT,NEW,UNIT
//   00001,REQ,TOKEN,MODIFY,GROUP,GROUP,NAME ,DISPLAY ,COMPANY ,UNIT
//   00001,REQ,TOKEN,SET,MAIL_ALIASED,GROUP
//   00001,REQ,TOKEN,SET,GENERIC_ATTRIBUTE,GROUP,ATTRIBUTE,VALUE
//   00003,REQ,TOKEN,SET,DESCRIPTION,GROUP,DESCRIPTION
std::string ChangeRecord(RequestKind kind, const Requester& requester,
                         std::initializer_list<std::string_view> values);
std::string ChangeRecord(RequestKind kind, const Requester& requester, const std::vector<std::string>& values);
// Whether `name` can stand in a record as a requester without adding
// fields to it: no commas, no control characters.
bool IsRecordSafeName(std::string_view name);

// The query `kind` about `value`: "00002,GET,CHANGELOG,N",
// "00002,GET,GROUP,GROUP", "00002,GET,CHANGE,N".
std::string QueryRecord(RequestKind kind, std::string_view value);

}  // namespace zqgroups

#endif  // ZQGROUPS_CHANGEREQUEST_RECORDS_H_
