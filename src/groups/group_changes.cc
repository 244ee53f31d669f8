// The change requests of a group, the requester's access, and the queries of
// the change log: everything a group sends to the administration server.
#include <algorithm>

#include "changerequest/change_request_client.h"
#include "changerequest/records.h"
#include "changerequest/requester_token.h"
#include "directory/narrow_text.h"
#include "changerules/change_rules.h"
#include "groups/group_impl.h"
#include "groups/group_reads.h"
#include "platform/env.h"
#include "text/conversion.h"
#include "text/utc_time.h"
#include "workers/worker_impl.h"

namespace zqgroups {
namespace {

// The organisation's network domain, part of every integrity key.
constexpr char kNetworkDomain[] = "kestra.example";

// Byte limit for the membership end passed to AddMemberUntil.
constexpr size_t kTextLimit = 255;

// What the library calls a person change: its argument and usage names.
struct MemberChange {
  // The argument name reported when the user name cannot be converted; used by the adding calls
  // only, since DeleteMember names its argument itself.
  const char* parameterName;
  // The request kinds sent for adding and for removing.
  RequestKind add;
  RequestKind remove;
  // Usage names reported with each sent request.
  const char* addName;
  const char* deleteName;
};

// Picks the entry for a relation and direction. kChanges is indexed by the relation's underlying
// value, so its order must follow PersonRelation's. Deleting an owner takes kDeleteOwner, whose
// argument name differs from the owner entry's.
const MemberChange& Change(PersonRelation relation, bool adding) {
  static const MemberChange kChanges[] = {
      {"InContactUserName", RequestKind::kAddContact, RequestKind::kDeleteContact, "AddContact", "DeleteContact"},
      {"InDirectMemberUserName", RequestKind::kAddMember, RequestKind::kDeleteMember, "AddDirectMember",
       "DeleteDirectMember"},
      {},
      {"InOwnerUserName", RequestKind::kAddOwner, RequestKind::kDeleteOwner, "AddOwner", "DeleteOwner"},
  };
  static const MemberChange kDeleteOwner = {"InOwnertUserName", RequestKind::kAddOwner,
                                            RequestKind::kDeleteOwner, "AddOwner", "DeleteOwner"};
  if (!adding && relation == PersonRelation::kOwner) return kDeleteOwner;
  return kChanges[static_cast<int>(relation)];
}

}  // namespace

// Converts a group name under the given argument name and failure code, limited to
// kGroupNameLimit, and also yields its ASCII upper-case form cut to that many bytes.
bool GroupImpl::ConvertGroupName(const WString& name, const char* parameterName, long failureCode,
                                 std::string* narrow, std::string* upper) {
  if (!directory_.ConvertArgument(name, parameterName, failureCode, narrow, kGroupNameLimit)) return false;
  *upper = AsciiUpper(CutUtf8(*narrow, kGroupNameLimit));
  return true;
}

// The token sent with every change beside the requester name, derived from the current requester
// name.
std::string GroupImpl::Token() const { return MakeRequesterToken(requesterName_); }

// True once access was granted; otherwise optionally clears the error status before reporting
// false.
bool GroupImpl::HasAccess(bool resetStatus) {
  if (accessGranted_) return true;
  if (resetStatus) directory_.ResetErrorStatus();
  return false;
}

// Checks a user through a WorkerImpl that shares this group's directory and domain; on any result
// but 1, the worker's error code and text become the group's.
bool GroupImpl::CheckWorker(const WString& userName, long* result) {
  WorkerImpl worker(directory_.env());
  worker.directory().ShareDirectory(directory_);
  *result = worker.SetDomain(directory_.GetDomain());
  if (*result == 1) *result = worker.IsValidWorker(userName);
  if (*result == 1) return true;
  directory_.SetErrorStatus(worker.directory().GetErrorStatusCode(), worker.directory().error_status_text());
  return false;
}

long GroupImpl::SendChange(const std::string& record, const char* usageName,
                           const char* className) {
  // Cleared first so a record from an earlier dry run never outlives a real send.
  preparedRecord_.clear();
  // Dry run: the record is kept for GetPreparedRecord, nothing is sent, and 1 is returned with a
  // cleared status.
  if (checkOnly_) {
    preparedRecord_ = record;
    directory_.ResetErrorStatus();
    return 1;
  }
  // Sent to the administration server of the current domain and port, bounded by the request
  // time-out. The client's status becomes the group's error status, and usage is reported whatever
  // the result.
  ChangeRequestClient client(directory_.env(), directory_.domain_name().c_str(), directory_.admin_port(), directory_.RequestTimeOutMilliseconds());
  const long result = client.SendRequest(record);
  directory_.SetErrorStatus(client.GetStatusCode(), client.GetStatusText());
  ReportUsage(className, usageName, CutUtf8(group_name(), kGroupNameLimit));
  return result;
}

template <typename Rule>
long GroupImpl::Propose(RequestKind kind, const char* usageName, const char* className, Rule rule) {
  // The rules read the directory through this group and judge the change with the current
  // requester and whether access was granted. The rule lambda fills values and returns 1 to allow
  // the change; any other code is returned without sending.
  GroupReads reads(this);
  ChangeRules rules(&reads, group_name(), requesterName_, accessGranted_);
  std::vector<std::string> values;
  if (const long allowed = rule(rules, &values); allowed != 1) return allowed;
  // The record carries the kind, the requester name and its token, and the values the rule
  // produced.
  return SendChange(ChangeRecord(kind, {requesterName_, Token()}, values), usageName, className);
}

long GroupImpl::AddMember(PersonRelation relation, const WString& userName) {
  const MemberChange& change = Change(relation, true);
  directory_.ResetErrorStatus();
  std::string user;
  if (!directory_.ConvertArgument(userName, change.parameterName, kStatusConversion, &user, kUserNameLimit)) {
    return 0;
  }
  // Adding a contact reports usage under ZQGroupUP; every other change here reports under
  // ZQGroupUM.
  return Propose(change.add, change.addName, relation == PersonRelation::kContact ? "ZQGroupUP" : "ZQGroupUM",
                 [&](ChangeRules& rules, auto* record) { return rules.AddMember(relation, user, record); });
}

long GroupImpl::AddMemberUntil(const WString& userName, const WString& until) {
  const MemberChange& change = Change(PersonRelation::kDirectMember, true);
  directory_.ResetErrorStatus();
  std::string user, narrowUntil;
  if (!directory_.ConvertArgument(userName, change.parameterName, kStatusConversion, &user, kUserNameLimit) ||
      !directory_.ConvertArgument(until, "InUntil", kStatusConversion, &narrowUntil, kTextLimit)) {
    return 0;
  }
  return Propose(RequestKind::kAddMemberUntil, change.addName, "ZQGroupUM",
                 [&](ChangeRules& rules, auto* record) { return rules.AddMemberUntil(user, narrowUntil, record); });
}

long GroupImpl::DeleteMember(PersonRelation relation, const WString& userName) {
  const MemberChange& change = Change(relation, false);
  directory_.ResetErrorStatus();
  // The worker check converts the name first.
  std::string user;
  if (!directory_.ConvertArgument(userName, "InUserNameText", kStatusResultConversion, &user, kUserNameLimit)) {
    return 0;
  }
  return Propose(change.remove, change.deleteName, "ZQGroupUM",
                 [&](ChangeRules& rules, auto* record) { return rules.DeleteMember(relation, user, record); });
}

long GroupImpl::AddSubGroup(const WString& name) {
  directory_.ResetErrorStatus();
  std::string narrow, subGroup;
  if (!ConvertGroupName(name, "InSubGroupName", kStatusConversion, &narrow, &subGroup)) return 0;
  return Propose(RequestKind::kAddSubGroup, "AddSubGroup", "ZQGroupUM",
                 [&](ChangeRules& rules, auto* record) { return rules.AddSubGroup(narrow, record); });
}

long GroupImpl::RemoveSubGroup(const WString& name) {
  directory_.ResetErrorStatus();
  std::string narrow, subGroup;
  // Unlike AddSubGroup, a conversion failure here is reported as an argument-conversion error.
  if (!ConvertGroupName(name, "InSubGroupName", kStatusArgumentConversion, &narrow, &subGroup)) return 0;
  return Propose(RequestKind::kRemoveSubGroup, "RemoveSubGroup", "ZQGroupUM",
                 [&](ChangeRules& rules, auto* record) { return rules.RemoveSubGroup(narrow, record); });
}

long GroupImpl::DeleteSubGroup(const WString& name) {
  directory_.ResetErrorStatus();
  std::string narrow, subGroup;
  // Deleting a sub-group sends a group deletion request (kDeleteGroup), not the remove-sub-group
  // request that RemoveSubGroup sends.
  if (!ConvertGroupName(name, "InSubGroupName", kStatusArgumentConversion, &narrow, &subGroup)) return 0;
  return Propose(RequestKind::kDeleteGroup, "DeleteSubGroup", "ZQGroupUM",
                 [&](ChangeRules& rules, auto* record) { return rules.DeleteSubGroup(narrow, record); });
}

long GroupImpl::CreateSubGroup(const WString& name, const WString& unit) {
  directory_.ResetErrorStatus();
  std::string narrowName, newGroup, narrowUnit;
  // The new name's check converts it first.
  if (!ConvertGroupName(name, "InNewGroupName", kStatusArgumentConversion, &narrowName, &newGroup) ||
      !directory_.ConvertArgument(unit, "InOrganizationalUnit", kStatusConversion, &narrowUnit)) {
    return 0;
  }
  return Propose(RequestKind::kCreateGroup, "CreateSubGroup", "ZQGroupUM", [&](ChangeRules& rules, auto* record) {
    return rules.CreateSubGroup(narrowName, narrowUnit, record);
  });
}

long GroupImpl::ModifyGroup(const WString& newName, const WString& displayName,
                            const WString& companyNumber, const WString& unit) {
  std::string narrowName, name, company, narrowUnit, display;
  // All four conversions must succeed before the rules see any value.
  if (!ConvertGroupName(newName, "InNewGroupName", kStatusArgumentConversion, &narrowName, &name) ||
      !directory_.ConvertArgument(companyNumber, "InNewCompanyNumber", kStatusArgumentConversion, &company) ||
      !directory_.ConvertArgument(unit, "InNewOrganizationalUnit", kStatusArgumentConversion, &narrowUnit) ||
      !directory_.ConvertArgument(displayName, "InNewOutlookDisplayName", kStatusArgumentConversion, &display)) {
    return 0;
  }
  return Propose(RequestKind::kModifyGroup, "ModifyGroup", "ZQGroupUM", [&](ChangeRules& rules, auto* record) {
    return rules.ModifyGroup(narrowName, display, company, narrowUnit, record);
  });
}

long GroupImpl::SetDescription(const WString& description) {
  directory_.ResetErrorStatus();
  std::string text;
  if (!directory_.ConvertArgument(description, "InDescription", kStatusArgumentConversion, &text)) return 0;
  return Propose(RequestKind::kSetDescription, "SetDescription", "ZQGroupUM",
                 [&](ChangeRules& rules, auto* record) { return rules.SetDescription(text, record); });
}

long GroupImpl::SetGenericAttributeValue(const WString& attribute, const WString& value) {
  std::string name, text;
  if (!directory_.ConvertArgument(attribute, "InAttribute", kStatusArgumentConversion, &name) ||
      !directory_.ConvertArgument(value, "InAttributeValue", kStatusArgumentConversion, &text)) {
    return 0;
  }
  return Propose(RequestKind::kSetGenericAttribute, "SetGenericAttributeValue", "ZQGroupUM",
                 [&](ChangeRules& rules, auto* record) { return rules.SetGenericAttribute(name, text, record); });
}

// The four flag calls share this. resetStatus goes to the rules, and only
// ClearExchangeSynchronization passes false.
long GroupImpl::SendFlag(RequestKind kind, const char* usageName, bool resetStatus) {
  return Propose(kind, usageName, "ZQGroupUM",
                 [&](ChangeRules& rules, auto* record) { return rules.SetFlag(kind, resetStatus, record); });
}

long GroupImpl::SetMailAliasedFlag() { return SendFlag(RequestKind::kSetMailAliased, "SetMailAliasedFlag", true); }

long GroupImpl::ClearMailAliasedFlag() {
  return SendFlag(RequestKind::kClearMailAliased, "ClearMailAliasedFlag", true);
}

long GroupImpl::SetExchangeSynchronization() {
  return SendFlag(RequestKind::kSetExchangeSync, "SetExchangeSynchronization", true);
}

long GroupImpl::ClearExchangeSynchronization() {
  return SendFlag(RequestKind::kClearExchangeSync, "ClearExchangeSynchronization", false);
}

// Access needs both steps: an invalid requester stops here with no access; otherwise the key is
// tried as an integrity key and then as a password.
long GroupImpl::SetAccess(const WString& userName, const WString& key) {
  if (SetRequester(userName) == 0) return 0;
  return VerifyIntegrityKey(key);
}

long GroupImpl::SetRequester(const WString& userName) {
  std::string narrow;
  if (!directory_.ConvertArgument(userName, "InUserNameText", kStatusResultConversion, &narrow,
                       kUserNameLimit)) {
    return 0;  // the previous requester and its access stay
  }
  // The requester is stored upper-cased and cut to kUserNameLimit bytes, so abc becomes ABC.
  std::string name = AsciiUpper(CutUtf8(narrow, kUserNameLimit));
  // Access is withdrawn for any converted name, valid or not, so a new requester must prove itself
  // again.
  accessGranted_ = false;
  // A name that may not be placed in a record clears the requester entirely.
  if (!IsRecordSafeName(name)) {
    requesterName_.clear();
    requesterNameWide_.clear();
    directory_.SetErrorStatus(kStatusUserNotValid, "Specified username is not valid. ");
    return 0;
  }
  requesterName_ = std::move(name);
  unicode::ToUtf16(requesterName_, &requesterNameWide_);
  return 1;
}

// Returns the last prepared record in UTF-16, in a member that each call rewrites; it is empty
// after any real send.
const WString& GroupImpl::GetPreparedRecord() {
  preparedRecordResult_.clear();
  unicode::ToUtf16(preparedRecord_, &preparedRecordResult_);
  return preparedRecordResult_;
}

long GroupImpl::VerifyIntegrityKey(const WString& key) {
  directory_.ResetErrorStatus();
  std::string narrow;
  // Converted with a limit of 32, the number of hex digits in an MD5 digest.
  if (!directory_.ConvertArgument(key, "InIntegrityKey", kStatusArgumentConversion, &narrow, 32)) return 0;
  // For requester ABC the digest is taken over Integrity Username="ABC" key="kestra.example";
  // digest holds the 32 hex characters and a terminating NUL.
  const std::string input =
      "Integrity Username=\"" + requesterName_ + "\" key=\"" + kNetworkDomain + "\"";
  char digest[33];
  Md5Hex(input.c_str(), static_cast<int32_t>(input.size()), digest);
  if (narrow == digest) {
    accessGranted_ = true;
    return 1;
  }
  // A key that is not the digest is tried as the requester's directory password.
  return VerifyPassword(key);
}

long GroupImpl::VerifyPassword(const WString& password) {
  std::string narrow;
  if (!directory_.ConvertArgument(password, "InPassWord", kStatusResultConversion, &narrow, 126)) return 0;
  // Withdrawn before any check, so that every failing path below leaves no access.
  accessGranted_ = false;
  std::string logon;
  if (directory_.env()->LogonName(&logon)) logon = std::string(CutUtf8(logon, 50));
  // The process's own user is not thereby verified: no access without a
  // key or a directory password.
  if (!logon.empty() && (EqualsIgnoreAsciiCase(logon, requesterName_) || requesterName_.empty())) {
    // With no requester set, the logon name becomes the requester as it stands, not upper-cased,
    // and the call still fails.
    if (requesterName_.empty()) {
      requesterName_ = logon;
      WString wide;
      if (!directory_.ConvertResult(logon, "mwUserName", kStatusResultConversion, &wide)) return 0;
      requesterNameWide_ = wide;
    }
    directory_.SetErrorStatus(kStatusCredentialsNotValid, "Username/Password combination is not valid.");
    return 0;
  }
  // Otherwise the requester's entry is found through a WorkerImpl sharing this group's directory
  // and domain, and the password is checked against that entry's DN; only a result of 1 grants
  // access.
  WorkerImpl worker(directory_.env());
  worker.directory().ShareDirectory(directory_);
  if (worker.SetDomain(directory_.GetDomain()) != 1) {
    directory_.SetErrorStatus(worker.directory().GetErrorStatusCode(), worker.directory().error_status_text());
    return 0;
  }
  const WString dn = worker.GetWorkerDN(requesterNameWide_);
  // An unknown requester has no entry, so the DN is empty.
  if (dn.empty()) {
    directory_.SetErrorStatus(kStatusUserNotValid, "Specified username is not valid. ");
    return 0;
  }
  std::string narrowDN;
  if (!directory_.ConvertArgument(dn, "WorkerDN", kStatusArgumentConversion, &narrowDN)) return 0;
  const long verified = directory_.VerifyCredentials(narrowDN, narrow);
  if (verified == 1) accessGranted_ = true;
  return verified;
}

// Asks the current domain's administration server for log entry number; the returned reference is
// to a member that the status-text query also writes.
const WString& GroupImpl::GetChangeLogEntry(long number) {
  ChangeRequestClient client(directory_.env(), directory_.domain_name().c_str(), directory_.admin_port(), directory_.RequestTimeOutMilliseconds());
  const long result = client.SendRequest(QueryRecord(RequestKind::kGetChangeLogEntry, std::to_string(number)));
  // On failure the send result becomes the change status code, and the entry and its text are left
  // empty.
  if (result != 1) {
    changeStatusCode_ = result;
    changeStatusText_.clear();
    directory_.SetErrorStatus(client.GetStatusCode(), client.GetStatusText());
    changeLogEntry_.clear();
    return changeLogEntry_;
  }
  changeStatusCode_ = client.GetStatusCode();
  changeStatusText_ = client.GetStatusText();
  directory_.SetErrorStatus(kStatusSuccess, "Successfully retrieve change log entry.");
  // On success the reply's status text is the log entry itself, converted to UTF-16.
  directory_.ConvertResult(changeStatusText_, "ChangeRequestStatusText", kStatusResultConversion,
                &changeLogEntry_);
  return changeLogEntry_;
}

// Returns nothing without a valid group name. Otherwise it adds one entry per reply line, stopping
// at the first line that fails to convert and keeping the lines already added.
const WStringList& GroupImpl::GetGroupChangeLogs() {
  ChangeRequestClient client(directory_.env(), directory_.domain_name().c_str(), directory_.admin_port(), directory_.RequestTimeOutMilliseconds());
  groupChangeLogs_.clear();
  if (!CheckGroupName()) return groupChangeLogs_;
  for (const std::string& line : client.SendListRequest(QueryRecord(RequestKind::kGetGroupChangeLog, group_name()))) {
    WString wide;
    if (!directory_.ConvertResult(line, "GroupChangeLog", kStatusResultConversion, &wide, 2048, 4096)) {
      return groupChangeLogs_;
    }
    groupChangeLogs_.push_back(std::move(wide));
  }
  // The client's status is copied only when every line converted.
  directory_.SetErrorStatus(client.GetStatusCode(), client.GetStatusText());
  return groupChangeLogs_;
}

// Both status getters run this anew on each call. Success stores the reply's code and text.
// Failure stores the send result as the code with a fixed text, and copies the client's status
// into the group's error status.
void GroupImpl::RunStatusQuery(long number) {
  // Change requests are tracked by the default administration server.
  ChangeRequestClient client(directory_.env(), nullptr, kDefaultAdminPort, directory_.RequestTimeOutMilliseconds());
  const long result = client.SendRequest(QueryRecord(RequestKind::kGetChangeStatus, std::to_string(number)));
  if (result == 1) {
    changeStatusCode_ = client.GetStatusCode();
    changeStatusText_ = client.GetStatusText();
    directory_.SetErrorStatus(kStatusSuccess, "Successfully retrieve change request status.");
  } else {
    changeStatusCode_ = result;
    changeStatusText_ = "Failed to retrieve change request status.";
    directory_.SetErrorStatus(client.GetStatusCode(), client.GetStatusText());
  }
}

long GroupImpl::GetChangeRequestStatusCode(long number) {
  RunStatusQuery(number);
  return changeStatusCode_;
}

const WString& GroupImpl::GetChangeRequestStatusText(long number) {
  RunStatusQuery(number);
  // The text is converted into changeLogEntry_, the same member GetChangeLogEntry returns, so one
  // call overwrites the other's result; on failure the directory's error text is returned instead.
  if (!directory_.ConvertResult(changeStatusText_, "ErrorStatusText", kStatusConversion, &changeLogEntry_)) {
    return directory_.error_text_result();
  }
  return changeLogEntry_;
}

}  // namespace zqgroups
