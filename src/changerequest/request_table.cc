/*
 * Holds the constexpr table of every request and the lookups over it. Row indexes the table
 * directly by RequestKind, which the static_asserts secure through the row count and order.
 * FindRequest and KnownWord scan the rows in order, matching the record kind with the verb, the
 * object or both. Rows share the rights arrays below; each array lists the rules in the order they
 * are asked.
 */
#include "changerequest/request_table.h"

#include <algorithm>
#include <iterator>

namespace zqgroups {
namespace {

using F = RequestFamily;
using K = RequestKind;
using P = RequestPerson;
using R = Right;

// Rights for owner-level changes, which most attribute and contact rows use.
constexpr Right kOwnerRights[] = {R::kAdministrator, R::kOwner};
constexpr Right kMemberRights[] = {R::kAdministrator, R::kOwner, R::kContact};
// Linking groups is also open when the group is public.
constexpr Right kLinkRights[] = {R::kPublic, R::kAdministrator, R::kOwner, R::kContact};
// Besides these, the owner of the group to delete may delete it.
constexpr Right kDeleteRights[] = {R::kAdministrator, R::kOwner, R::kContact};
constexpr Right kCreateRights[] = {R::kAdministrator, R::kPublic, R::kOwner};

// These are groupValues masks. kFirst means only value 0 names a group, as in ADD MEMBER (group,
// user). kBoth means values 0 and 1 do, as in ADD GROUP (parent, child).
constexpr uint8_t kFirst = 0b01;
constexpr uint8_t kBoth = 0b11;

// Columns: kind, record kind, verb, object, value count, blankEnded, group bits, family, person,
// adds, rights. Query rows have no group values and no rights.
constexpr RequestRow kRows[] = {
    {K::kAddContact, "00001", "ADD", "CONTACT", 2, false, kFirst, F::kPerson, P::kContact, true, kOwnerRights},
    {K::kAddMember, "00001", "ADD", "MEMBER", 2, false, kFirst, F::kPerson, P::kMember, true, kMemberRights},
    {K::kAddOwner, "00001", "ADD", "OWNER", 2, false, kFirst, F::kPerson, P::kOwner, true, kOwnerRights},
    {K::kAddSubGroup, "00001", "ADD", "GROUP", 2, false, kBoth, F::kLink, P::kNone, true, kLinkRights},
    {K::kAddMemberUntil, "00001", "ADD", "MEMBER_UNTIL", 3, false, kFirst, F::kPerson, P::kMember, true,
     kMemberRights},
    {K::kDeleteContact, "00001", "DELETE", "CONTACT", 2, false, kFirst, F::kPerson, P::kContact, false,
     kOwnerRights},
    {K::kDeleteMember, "00001", "DELETE", "MEMBER", 2, false, kFirst, F::kPerson, P::kMember, false,
     kMemberRights},
    {K::kDeleteOwner, "00001", "DELETE", "OWNER", 2, false, kFirst, F::kPerson, P::kOwner, false, kOwnerRights},
    {K::kDeleteGroup, "00001", "DELETE", "GROUP", 2, false, kBoth, F::kLink, P::kNone, false, kDeleteRights},
    {K::kRemoveSubGroup, "00001", "REMOVE", "GROUP", 2, false, kBoth, F::kLink, P::kNone, false, kLinkRights},
    {K::kCreateGroup, "00001", "CREATE", "GROUP", 3, false, kBoth, F::kCreate, P::kNone, true, kCreateRights},
    {K::kModifyGroup, "00001", "MODIFY", "GROUP", 5, true, kBoth, F::kModify, P::kNone, false, kOwnerRights},
    {K::kSetMailAliased, "00001", "SET", "MAIL_ALIASED", 1, false, kFirst, F::kAttribute, P::kNone, true,
     kOwnerRights},
    {K::kClearMailAliased, "00001", "CLEAR", "MAIL_ALIASED", 1, false, kFirst, F::kAttribute, P::kNone, false,
     kOwnerRights},
    {K::kSetExchangeSync, "00001", "SET", "EXCH_SYNCH", 1, false, kFirst, F::kAttribute, P::kNone, true,
     kOwnerRights},
    {K::kClearExchangeSync, "00001", "CLEAR", "EXCH_SYNCH", 1, false, kFirst, F::kAttribute, P::kNone, false,
     kOwnerRights},
    {K::kSetGenericAttribute, "00001", "SET", "GENERIC_ATTRIBUTE", 3, false, kFirst, F::kAttribute, P::kNone,
     true, kOwnerRights},
    {K::kSetDescription, "00003", "SET", "DESCRIPTION", 2, false, kFirst, F::kAttribute, P::kNone, true,
     kOwnerRights},
    {K::kGetChangeLogEntry, "00002", "GET", "CHANGELOG", 1, false, 0, F::kQuery, P::kNone, false, {}},
    {K::kGetChangeStatus, "00002", "GET", "CHANGE", 1, false, 0, F::kQuery, P::kNone, false, {}},
    {K::kGetGroupChangeLog, "00002", "GET", "GROUP", 1, false, 0, F::kQuery, P::kNone, false, {}},
};

// Adding a RequestKind without a row, or a row without a kind, fails the build.
static_assert(std::size(kRows) == kRequestKinds);

// Checked at compile time, so a row out of place breaks the build instead of making Row return the
// wrong request.
constexpr bool InKindOrder() {
  for (size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<size_t>(kRows[i].kind) != i) return false;
  }
  return true;
}
static_assert(InKindOrder(), "rows are in the order of RequestKind");

}  // namespace

std::span<const RequestRow> RequestRows() { return kRows; }

// This constant-time lookup relies on InKindOrder.
const RequestRow& Row(RequestKind kind) { return kRows[static_cast<size_t>(kind)]; }

// For example, "00001","ADD","GROUP" gives kAddSubGroup's row and "00002","GET","GROUP" gives
// kGetGroupChangeLog's row. Any other combination gives nullptr.
const RequestRow* FindRequest(std::string_view recordKind, std::string_view verb, std::string_view object) {
  for (const RequestRow& row : kRows) {
    if (row.recordKind == recordKind && row.verb == verb && row.object == object) return &row;
  }
  return nullptr;
}

// With object false, the word is compared to verbs. RecordReader uses this to reject a verb before
// the object has arrived.
bool KnownWord(std::string_view recordKind, std::string_view word, bool object) {
  return std::any_of(std::begin(kRows), std::end(kRows), [&](const RequestRow& row) {
    return row.recordKind == recordKind && word == (object ? row.object : row.verb);
  });
}

}  // namespace zqgroups
