// The change requests of a group, the requester's access, and the queries of
// the change log: everything a group sends to the administration server.
#include <algorithm>

#include "changerequest/change_request_client.h"
#include "changerequest/records.h"
#include "changerequest/requester_token.h"
#include "directory/narrow_text.h"
#include "groups/group_impl.h"
#include "platform/env.h"
#include "text/conversion.h"
#include "text/utc_time.h"
#include "workers/worker_impl.h"

namespace zqgroups {
namespace {

// The organisation's network domain, part of every integrity key.
constexpr char kNetworkDomain[] = "kestra.example";

constexpr size_t kTextLimit = 255;
constexpr char kNoPrivilege[] = "Insufficient privilege or group protection violation.";

struct MemberChange {
  const char* parameterName;
  RequestKind add;
  RequestKind remove;
  const char* addName;
  const char* deleteName;
  long alreadyCode;
  const char* alreadyText;
};

const MemberChange& Change(PersonRelation relation, bool adding) {
  static const MemberChange kAdd[] = {
      {"InContactUserName", RequestKind::kAddContact, RequestKind::kDeleteContact, "AddContact", "DeleteContact", kStatusAlreadyContact,
       " is already a contact of "},
      {"InDirectMemberUserName", RequestKind::kAddMember, RequestKind::kDeleteMember, "AddDirectMember", "DeleteDirectMember",
       kStatusAlreadyDirectMember, " is already a direct member of "},
      {},
      {"InOwnerUserName", RequestKind::kAddOwner, RequestKind::kDeleteOwner, "AddOwner", "DeleteOwner", kStatusAlreadyOwner,
       " is already an owner of "},
  };
  static const MemberChange kDeleteOwner = {"InOwnertUserName", RequestKind::kAddOwner,
                                            RequestKind::kDeleteOwner, "AddOwner", "DeleteOwner",
                                            kStatusAlreadyOwner, " is already an owner of "};
  if (!adding && relation == PersonRelation::kOwner) return kDeleteOwner;
  return kAdd[static_cast<int>(relation)];
}

// A requester name must not be able to add fields to a record.
bool IsRecordSafe(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

}  // namespace

bool GroupImpl::ConvertGroupName(const WString& name, const char* parameterName, long failureCode,
                                 std::string* narrow, std::string* upper) {
  if (!directory_.ConvertArgument(name, parameterName, failureCode, narrow, kGroupNameLimit)) return false;
  *upper = AsciiUpper(CutUtf8(*narrow, kGroupNameLimit));
  return true;
}

std::string GroupImpl::Token() const { return MakeRequesterToken(requesterName_); }

long GroupImpl::SendIfAllowed(RequestKind kind, const std::string& record, const char* usageName,
                              const char* className, bool refuseWithStatus) {
  if (const long valid = IsValidGroup(); valid != 1) return valid;
  if (const long allowed = CheckRights(Row(kind).rights, refuseWithStatus); allowed != 1) return allowed;
  return SendChange(record, usageName, className);
}

bool GroupImpl::HasAccess(bool resetStatus) {
  if (accessGranted_) return true;
  if (resetStatus) directory_.ResetErrorStatus();
  return false;
}

long GroupImpl::CheckRights(std::span<const Right> rights, bool refuse) {
  long result = 0;
  for (Right right : rights) {
    switch (right) {
      case Right::kAdministrator:
        result = IsAdministrator(requesterNameWide_);
        break;
      case Right::kOwner:
        result = IsValidGroupMember(PersonRelation::kOwner, requesterNameWide_);
        break;
      case Right::kContact:
        result = IsValidGroupMember(PersonRelation::kContact, requesterNameWide_);
        break;
      case Right::kPublic:
        result = IsPublicGroup();
        break;
    }
    if (result == 1) return 1;
  }
  if (refuse) directory_.SetErrorStatus(kStatusNoPrivilege, kNoPrivilege);
  return result;
}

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
  preparedRecord_.clear();
  if (checkOnly_) {
    preparedRecord_ = record;
    directory_.ResetErrorStatus();
    return 1;
  }
  ChangeRequestClient client(directory_.env(), directory_.domain_name().c_str(), directory_.admin_port(), directory_.RequestTimeOutMilliseconds());
  const long result = client.SendRequest(record);
  directory_.SetErrorStatus(client.GetStatusCode(), client.GetStatusText());
  ReportUsage(className, usageName, CutUtf8(group_name(), kGroupNameLimit));
  return result;
}

long GroupImpl::AddMember(PersonRelation relation, const WString& userName) {
  const MemberChange& change = Change(relation, true);
  directory_.ResetErrorStatus();
  std::string narrow;
  if (!directory_.ConvertArgument(userName, change.parameterName, kStatusConversion, &narrow,
                       kUserNameLimit)) {
    return 0;
  }
  const std::string user = AsciiUpper(CutUtf8(narrow, kUserNameLimit));
  if (long result; !CheckWorker(userName, &result)) return result;
  if (IsValidGroupMember(relation, userName) == 1) {
    directory_.SetErrorStatus(change.alreadyCode, user + change.alreadyText + group_name() + ".");
    return 0;
  }
  if (!HasAccess()) return kStatusNoAccess;
  const std::string token = Token();
  return SendIfAllowed(
      change.add, ChangeRecord(change.add, {requesterName_, token}, {group_name(), user}),
      change.addName, relation == PersonRelation::kContact ? "ZQGroupUP" : "ZQGroupUM");
}

long GroupImpl::AddMemberUntil(const WString& userName, const WString& until) {
  const MemberChange& change = Change(PersonRelation::kDirectMember, true);
  directory_.ResetErrorStatus();
  std::string narrow, narrowUntil;
  if (!directory_.ConvertArgument(userName, change.parameterName, kStatusConversion, &narrow,
                                  kUserNameLimit) ||
      !directory_.ConvertArgument(until, "InUntil", kStatusConversion, &narrowUntil, kTextLimit)) {
    return 0;
  }
  int64_t end = 0;
  if (!ParseEndTime(narrowUntil, &end)) {
    directory_.SetErrorStatus(kStatusEndNotValid, narrowUntil +
                                                      " is not a valid end of membership: give "
                                                      "YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC).");
    return 0;
  }
  if (end <= directory_.env()->NowSeconds()) {
    directory_.SetErrorStatus(kStatusEndNotValid, IsoTime(end) + " has passed.");
    return 0;
  }
  const std::string user = AsciiUpper(CutUtf8(narrow, kUserNameLimit));
  if (long result; !CheckWorker(userName, &result)) return result;
  if (!HasAccess()) return kStatusNoAccess;
  const std::string token = Token();
  return SendIfAllowed(RequestKind::kAddMemberUntil,
                       ChangeRecord(RequestKind::kAddMemberUntil, {requesterName_, token},
                                    {group_name(), user, GeneralizedTime(end)}),
                       change.addName);
}

long GroupImpl::DeleteMember(PersonRelation relation, const WString& userName) {
  const MemberChange& change = Change(relation, false);
  directory_.ResetErrorStatus();
  if (long result; !CheckWorker(userName, &result)) return result;
  if (const long member = IsValidGroupMember(relation, userName); member != 1) return member;
  std::string narrow;
  if (!directory_.ConvertArgument(userName, change.parameterName, kStatusConversion, &narrow,
                       kUserNameLimit)) {
    return 0;
  }
  const std::string user = AsciiUpper(CutUtf8(narrow, kUserNameLimit));
  if (!HasAccess()) return kStatusNoAccess;
  const std::string token = Token();
  return SendIfAllowed(
      change.remove, ChangeRecord(change.remove, {requesterName_, token}, {group_name(), user}),
      change.deleteName);
}

long GroupImpl::AddSubGroup(const WString& name) {
  directory_.ResetErrorStatus();
  std::string narrow, subGroup;
  if (!ConvertGroupName(name, "InSubGroupName", kStatusConversion, &narrow, &subGroup)) return 0;
  if (subGroup == group_name()) {
    directory_.SetErrorStatus(kStatusOwnSubGroup, subGroup + " can't be a subgroup.");
    return 0;
  }
  const WString dn = LookupGroupDN(name);
  if (dn.empty()) return 0;
  if (IsValidEventualSuperGroupDN(dn) == 1) {
    directory_.SetErrorStatus(kStatusIsSuperGroup, subGroup + " is a supergroup of " + group_name() + " .");
    return 0;
  }
  if (IsValidGroupSubGroupDN(dn) == 1) {
    directory_.SetErrorStatus(kStatusAlreadySubGroup,
                   subGroup + " is already a subgroup of " + group_name() + " .");
    return 0;
  }
  if (!accessGranted_) {
    WorkerImpl worker(directory_.env());
    worker.directory().ShareDirectory(directory_);
    if (const long selected = worker.SetDomain(directory_.GetDomain()); selected != 1) {
      directory_.SetErrorStatus(worker.directory().GetErrorStatusCode(), worker.directory().error_status_text());
      return selected;
    }
    directory_.ResetErrorStatus();
    return kStatusNoAccess;
  }
  const std::string token = Token();
  return SendIfAllowed(
      RequestKind::kAddSubGroup,
      ChangeRecord(RequestKind::kAddSubGroup, {requesterName_, token}, {group_name(), subGroup}),
      "AddSubGroup");
}

long GroupImpl::RemoveSubGroup(const WString& name) {
  directory_.ResetErrorStatus();
  std::string narrow, subGroup;
  if (!ConvertGroupName(name, "InSubGroupName", kStatusArgumentConversion, &narrow, &subGroup))
    return 0;
  const WString dn = LookupGroupDN(name);
  if (dn.empty()) return 0;
  if (IsValidGroupSubGroupDN(dn) != 1) {
    directory_.SetErrorStatus(kStatusNotSubGroup, subGroup + " is not a subgroup of " + group_name() + " .");
    return 0;
  }
  if (!HasAccess()) return kStatusNoAccess;
  const std::string token = Token();
  return SendIfAllowed(
      RequestKind::kRemoveSubGroup,
      ChangeRecord(RequestKind::kRemoveSubGroup, {requesterName_, token}, {group_name(), subGroup}),
      "RemoveSubGroup");
}

long GroupImpl::DeleteSubGroup(const WString& name) {
  directory_.ResetErrorStatus();
  std::string narrow, subGroup;
  if (!ConvertGroupName(name, "InSubGroupName", kStatusArgumentConversion, &narrow, &subGroup))
    return 0;
  const std::string savedName = group_name();
  const WString savedWideName = GetGroupName();
  const WString dn = LookupGroupDN(name);
  if (!HasAccess()) return kStatusNoAccess;
  if (dn.empty()) return 0;

  // Asks whether the requester owns the named sub-group, naming it on this
  // object for the moment of the question.
  auto ownsSubGroup = [&](bool* fewerThanTwoParents) {
    SetGroupNameOnly(name);
    const bool owns = IsValidGroupMember(PersonRelation::kOwner, requesterNameWide_) == 1;
    if (!owns && fewerThanTwoParents != nullptr) {
      *fewerThanTwoParents = GetLinkedGroups(GroupLink::kSuperGroup).size() < 2;
    }
    SetGroupNameOnly(savedWideName);
    return owns;
  };

  std::string record;
  const std::string token = Token();
  if (!savedName.empty()) {
    if (IsValidGroupSubGroupDN(dn) != 1) {
      std::string wideName;
      directory_.ConvertArgument(savedWideName, "InGroupName", kStatusArgumentConversion, &wideName);
      directory_.SetErrorStatus(kStatusNotSubGroup, narrow + " is not a subgroup of " + wideName + " .");
      return 0;
    }
    if (const long valid = IsValidGroup(); valid != 1) return valid;
    if (IsAdministrator(requesterNameWide_) != 1) {
      bool fewerThanTwoParents = false;
      const bool ownsSub = ownsSubGroup(&fewerThanTwoParents);
      if (!ownsSub && fewerThanTwoParents) {
        directory_.SetErrorStatus(kStatusNoPrivilege, kNoPrivilege);
        return 0;
      }
      if (IsValidGroupMember(PersonRelation::kOwner, requesterNameWide_) != 1 && !ownsSub) {
        const long contact = IsValidGroupMember(PersonRelation::kContact, requesterNameWide_);
        if (contact != 1) return contact;
      }
    }
    record = ChangeRecord(RequestKind::kDeleteGroup, {requesterName_, token}, {savedName, subGroup});
  } else {
    if (IsAdministrator(requesterNameWide_) != 1 && !ownsSubGroup(nullptr)) {
      directory_.SetErrorStatus(kStatusNoPrivilege, kNoPrivilege);
      return 0;
    }
    record = ChangeRecord(RequestKind::kDeleteGroup, {requesterName_, token}, {"", subGroup});
  }
  return SendChange(record, "DeleteSubGroup");
}

long GroupImpl::CreateSubGroup(const WString& name, const WString& unit) {
  directory_.ResetErrorStatus();
  if (const long valid = IsValidNewGroupName(name); valid != 1) return valid;
  std::string narrowName, newGroup, narrowUnit;
  if (!ConvertGroupName(name, "InSubGroupName", kStatusConversion, &narrowName, &newGroup) ||
      !directory_.ConvertArgument(unit, "InOrganizationalUnit", kStatusConversion, &narrowUnit)) {
    return 0;
  }
  narrowUnit = std::string(CutUtf8(narrowUnit, kTextLimit));
  if (!HasAccess()) return kStatusNoAccess;
  if (!EqualsIgnoreAsciiCase(narrowUnit, kDefaultUnit)) {
    GroupImpl administrators(directory_.env());
    administrators.directory().ShareDirectory(directory_);
    administrators.SetGroupName(u"ZQ_GROUPS_ADMINISTRATORS");
    if (administrators.IsValidGroupMember(PersonRelation::kEventualMember, requesterNameWide_) !=
        1) {
      directory_.SetErrorStatus(kStatusUnitNotValid, narrowUnit + " is an invalid organizational unit.");
      return 0;
    }
  }
  if (!group_name().empty()) {
    if (const long valid = IsValidGroup(); valid != 1) return valid;
    const long allowed = CheckRights(Row(RequestKind::kCreateGroup).rights);
    if (allowed != 1) return allowed;
  }
  const std::string token = Token();
  return SendChange(ChangeRecord(RequestKind::kCreateGroup, {requesterName_, token},
                                  {group_name(), newGroup, narrowUnit}),
                    "CreateSubGroup");
}

long GroupImpl::ModifyGroup(const WString& newName, const WString& displayName,
                            const WString& companyNumber, const WString& unit) {
  std::string narrowName, name, company, narrowUnit, display;
  if (!ConvertGroupName(newName, "InNewGroupName", kStatusArgumentConversion, &narrowName, &name)) {
    return 0;
  }
  if (!name.empty()) {
    if (const long valid = IsValidNewGroupName(newName); valid != 1) return valid;
  }
  if (!directory_.ConvertArgument(companyNumber, "InNewCompanyNumber", kStatusArgumentConversion, &company)) {
    return 0;
  }
  if (!company.empty()) {
    if (const long valid = IsValidCompanyNumber(companyNumber); valid != 1) return valid;
  }
  if (!HasAccess(false)) return kStatusNoAccess;
  if (!directory_.ConvertArgument(unit, "InNewOrganizationalUnit", kStatusArgumentConversion, &narrowUnit)) {
    return 0;
  }
  if (!narrowUnit.empty() && !EqualsIgnoreAsciiCase(narrowUnit, kDefaultUnit) &&
      IsAdministrator(requesterNameWide_) != 1) {
    directory_.SetErrorStatus(kStatusUnitNotValid, narrowUnit + " is an invalid organizational unit.");
    return 0;
  }
  if (!directory_.ConvertArgument(displayName, "InNewOutlookDisplayName", kStatusArgumentConversion,
                       &display)) {
    return 0;
  }
  const std::string token = Token();
  return SendIfAllowed(RequestKind::kModifyGroup,
                       ChangeRecord(RequestKind::kModifyGroup, {requesterName_, token},
                                    {group_name(), name, display, company, narrowUnit}),
                       "ModifyGroup");
}

long GroupImpl::SetDescription(const WString& description) {
  directory_.ResetErrorStatus();
  std::string text;
  if (!directory_.ConvertArgument(description, "InDescription", kStatusArgumentConversion, &text)) return 0;
  if (!HasAccess()) return kStatusNoAccess;
  const std::string token = Token();
  return SendIfAllowed(RequestKind::kSetDescription,
                       ChangeRecord(RequestKind::kSetDescription, {requesterName_, token}, {group_name(), text}),
                       "SetDescription");
}

long GroupImpl::SetGenericAttributeValue(const WString& attribute, const WString& value) {
  std::string name, text;
  if (!directory_.ConvertArgument(attribute, "InAttribute", kStatusArgumentConversion, &name) ||
      !directory_.ConvertArgument(value, "InAttributeValue", kStatusArgumentConversion, &text)) {
    return 0;
  }
  // Like every change, this one needs a requester whose access was verified.
  if (!HasAccess(false)) return kStatusNoAccess;
  const std::string token = Token();
  // A refusal here keeps the owner check's own status.
  return SendIfAllowed(RequestKind::kSetGenericAttribute,
                       ChangeRecord(RequestKind::kSetGenericAttribute, {requesterName_, token},
                                    {group_name(), name, text}),
                       "SetGenericAttributeValue", "ZQGroupUM", false);
}

long GroupImpl::SendFlag(RequestKind kind, const char* usageName, bool resetStatus) {
  if (resetStatus) directory_.ResetErrorStatus();
  if (!HasAccess(resetStatus)) return kStatusNoAccess;
  const std::string token = Token();
  return SendIfAllowed(kind, ChangeRecord(kind, {requesterName_, token}, {group_name()}), usageName);
}

long GroupImpl::SetMailAliasedFlag() {
  return SendFlag(RequestKind::kSetMailAliased, "SetMailAliasedFlag", true);
}

long GroupImpl::ClearMailAliasedFlag() {
  return SendFlag(RequestKind::kClearMailAliased, "ClearMailAliasedFlag", true);
}

long GroupImpl::SetExchangeSynchronization() {
  return SendFlag(RequestKind::kSetExchangeSync, "SetExchangeSynchronization", true);
}

long GroupImpl::ClearExchangeSynchronization() {
  return SendFlag(RequestKind::kClearExchangeSync, "ClearExchangeSynchronization", false);
}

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
  std::string name = AsciiUpper(CutUtf8(narrow, kUserNameLimit));
  accessGranted_ = false;
  if (!IsRecordSafe(name)) {
    requesterName_.clear();
    requesterNameWide_.clear();
    directory_.SetErrorStatus(kStatusUserNotValid, "Specified username is not valid. ");
    return 0;
  }
  requesterName_ = std::move(name);
  unicode::ToUtf16(requesterName_, &requesterNameWide_);
  return 1;
}

const WString& GroupImpl::GetPreparedRecord() {
  preparedRecordResult_.clear();
  unicode::ToUtf16(preparedRecord_, &preparedRecordResult_);
  return preparedRecordResult_;
}

bool GroupImpl::GrantAccess(std::string_view requester) {
  WString wide;
  std::string name = AsciiUpper(CutUtf8(requester, kUserNameLimit));
  accessGranted_ = false;
  if (name.empty() || !IsRecordSafe(name) || !unicode::ToUtf16(name, &wide)) {
    directory_.SetErrorStatus(kStatusUserNotValid, "Specified username is not valid. ");
    return false;
  }
  requesterName_ = std::move(name);
  requesterNameWide_ = std::move(wide);
  accessGranted_ = true;
  return true;
}

long GroupImpl::VerifyIntegrityKey(const WString& key) {
  directory_.ResetErrorStatus();
  std::string narrow;
  if (!directory_.ConvertArgument(key, "InIntegrityKey", kStatusArgumentConversion, &narrow, 32)) return 0;
  const std::string input =
      "Integrity Username=\"" + requesterName_ + "\" key=\"" + kNetworkDomain + "\"";
  char digest[33];
  Md5Hex(input.c_str(), static_cast<int32_t>(input.size()), digest);
  if (narrow == digest) {
    accessGranted_ = true;
    return 1;
  }
  return VerifyPassword(key);
}

long GroupImpl::VerifyPassword(const WString& password) {
  std::string narrow;
  if (!directory_.ConvertArgument(password, "InPassWord", kStatusResultConversion, &narrow, 126)) return 0;
  accessGranted_ = false;
  std::string logon;
  if (directory_.env()->LogonName(&logon)) logon = std::string(CutUtf8(logon, 50));
  // The process's own user is not thereby verified: no access without a
  // key or a directory password.
  if (!logon.empty() && (EqualsIgnoreAsciiCase(logon, requesterName_) || requesterName_.empty())) {
    if (requesterName_.empty()) {
      requesterName_ = logon;
      WString wide;
      if (!directory_.ConvertResult(logon, "mwUserName", kStatusResultConversion, &wide)) return 0;
      requesterNameWide_ = wide;
    }
    directory_.SetErrorStatus(kStatusCredentialsNotValid, "Username/Password combination is not valid.");
    return 0;
  }
  WorkerImpl worker(directory_.env());
  worker.directory().ShareDirectory(directory_);
  if (worker.SetDomain(directory_.GetDomain()) != 1) {
    directory_.SetErrorStatus(worker.directory().GetErrorStatusCode(), worker.directory().error_status_text());
    return 0;
  }
  const WString dn = worker.GetWorkerDN(requesterNameWide_);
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

const WString& GroupImpl::GetChangeLogEntry(long number) {
  ChangeRequestClient client(directory_.env(), directory_.domain_name().c_str(), directory_.admin_port(), directory_.RequestTimeOutMilliseconds());
  const long result = client.SendRequest(QueryRecord(RequestKind::kGetChangeLogEntry, std::to_string(number)));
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
  directory_.ConvertResult(changeStatusText_, "ChangeRequestStatusText", kStatusResultConversion,
                &changeLogEntry_);
  return changeLogEntry_;
}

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
  directory_.SetErrorStatus(client.GetStatusCode(), client.GetStatusText());
  return groupChangeLogs_;
}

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
  if (!directory_.ConvertResult(changeStatusText_, "ErrorStatusText", kStatusConversion, &changeLogEntry_)) {
    return directory_.error_text_result();
  }
  return changeLogEntry_;
}

}  // namespace zqgroups
