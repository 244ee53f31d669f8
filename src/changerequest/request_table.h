// The requests the administration server knows: one row each. The record
// formats, the server's reader, the library's change operations, the
// server's checks and writes, and the tool's reading of the change log all
// go by this table; nothing else compares a verb or an object.
//
// Adding a request: a row here, its check (the library's change operation,
// which the server runs too) and its apply (the server's writes, in the
// applier's table of the same order).
#ifndef ZQGROUPS_CHANGEREQUEST_REQUEST_TABLE_H_
#define ZQGROUPS_CHANGEREQUEST_REQUEST_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zqgroups {

// In the order of the rows.
enum class RequestKind : uint8_t {
  kAddContact,
  kAddMember,
  kAddOwner,
  kAddSubGroup,
  kAddMemberUntil,
  kDeleteContact,
  kDeleteMember,
  kDeleteOwner,
  kDeleteGroup,
  kRemoveSubGroup,
  kCreateGroup,
  kModifyGroup,
  kSetMailAliased,
  kClearMailAliased,
  kSetExchangeSync,
  kClearExchangeSync,
  kSetGenericAttribute,
  kSetDescription,
  kGetChangeLogEntry,
  kGetChangeStatus,
  kGetGroupChangeLog,
};
inline constexpr size_t kRequestKinds = 21;

// What a change does to a group, for the server's writes.
enum class RequestFamily : uint8_t {
  kPerson,     // a member, owner or contact of a group (value 1 the user)
  kLink,       // a link between two groups (value 0 the parent, 1 the child)
  kCreate,     // a new group (parent, name, unit)
  kModify,     // rename, move and settings of a group
  kAttribute,  // one attribute of a group
  kQuery,      // no change: a question about the change log
};

// The relation a person request changes.
enum class RequestPerson : uint8_t { kNone, kContact, kMember, kOwner };

// Rights that allow a change, tried in order: being an administrator, an
// owner or a contact of the group, or the group being public (no contacts).
enum class Right : uint8_t { kAdministrator, kOwner, kContact, kPublic };

struct RequestRow {
  RequestKind kind;
  std::string_view recordKind;  // "00001" change, "00002" query, "00003" description
  std::string_view verb;
  std::string_view object;
  // The fields after the object; the last takes the rest of the record.
  size_t values;
  // With `blankEnded`, every value but the first and the last ends in a
  // blank (MODIFY: the display name and the unit may hold commas).
  bool blankEnded;
  // Bit i: value i names a group (an empty one names none).
  uint8_t groupValues;
  RequestFamily family;
  RequestPerson person;
  bool adds;  // ADD, CREATE and SET: something is added or switched on
  // Who may make the change, in the order the rules ask.
  std::span<const Right> rights;

  bool is_change() const { return family != RequestFamily::kQuery; }
  bool names_group(size_t value) const { return value < 8 && (groupValues >> value & 1) != 0; }
};

std::span<const RequestRow> RequestRows();
const RequestRow& Row(RequestKind kind);
// The row of a record's kind, verb and object; nullptr for none.
const RequestRow* FindRequest(std::string_view recordKind, std::string_view verb, std::string_view object);
// Whether some row of `recordKind` has this verb (or, with `object` set,
// this object).
bool KnownWord(std::string_view recordKind, std::string_view word, bool object);

}  // namespace zqgroups

#endif  // ZQGROUPS_CHANGEREQUEST_REQUEST_TABLE_H_
