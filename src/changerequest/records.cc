/*
 * Builds the one-line records sent to the administration server from the request table. Format
 * writes the kind, requester, token, verb and object from Row(kind), then each value, adjusting
 * blanks as the row requires. QueryRecord builds the shorter query layout, which has no requester
 * or token, and IsRecordSafeName lets callers check a requester before it goes into a record.
 */
#include "changerequest/records.h"

#include <algorithm>

namespace zqgroups {

namespace {

template <typename Values>
std::string Format(RequestKind kind, const Requester& requester, const Values& values) {
  const RequestRow& row = Row(kind);
  std::string record = std::string(row.recordKind) + "," + std::string(requester.name) + "," +
                       std::string(requester.token) + "," + std::string(row.verb) + "," +
                       std::string(row.object);
  size_t i = 0;
  for (std::string_view value : values) {
    record += ',';
    // Middle means neither the first nor the last of the row's values. For MODIFY's 5 values,
    // indices 1 to 3 each gain a trailing blank: "GROUP,NAME ,DISPLAY ,COMPANY ,UNIT".
    const bool middle = i > 0 && i + 1 < row.values;
    if (row.blankEnded && middle) {
      record.append(value).push_back(' ');
    } else if (value.empty() && row.names_group(i)) {
      record += ' ';
    } else {
      record += value;
    }
    ++i;
  }
  return record;
}

}  // namespace

std::string ChangeRecord(RequestKind kind, const Requester& requester,
                         std::initializer_list<std::string_view> values) {
  return Format(kind, requester, values);
}

std::string ChangeRecord(RequestKind kind, const Requester& requester, const std::vector<std::string>& values) {
  return Format(kind, requester, values);
}

bool IsRecordSafeName(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    // A comma would add a field; bytes below 0x20 and 0x7f are refused too.
    return c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

std::string QueryRecord(RequestKind kind, std::string_view value) {
  const RequestRow& row = Row(kind);
  return std::string(row.recordKind) + "," + std::string(row.verb) + "," + std::string(row.object) + "," +
         std::string(value);
}

}  // namespace zqgroups
