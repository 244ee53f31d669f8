/*
 * Answers the yes/no questions asked about groups and users against the directory, each check
 * leaving a status code and text that describe its answer. Checks return 1 or 0 (or a DN or a
 * count), set the status through SetStatus, and pass directory error codes through Failed, which
 * maps them to a connection, timeout or general error status. Group and worker names are resolved
 * through FindGroup and WorkerDN, which keep every successful answer, an empty DN for a name not
 * found included, in groups_ and users_ for the life of the object. Membership-style checks search
 * for a group entry whose attribute equals a given DN.
 */
#include "server/server_reads.h"

#include "directory/filter.h"
#include "directory/ldap_status.h"
#include "directory/narrow_text.h"
#include "directory/status_codes.h"

namespace zqgroups::server {
void ServerReads::SetStatus(long code, const std::string& text) {
  code_ = code;
  text_ = text;
}

void ServerReads::ResetStatus() { SetStatus(kStatusSuccess, ""); }

// Returns the code unchanged so callers can test it, and leaves the status alone for 0; an
// unreachable directory maps to the no-connection status, the LDAP timeout code to the timeout
// status, and any other code to a general error carrying the code and the session's message.
int ServerReads::Failed(int code) {
  if (code == 0) return 0;
  const long status = IsUnreachable(code) ? kStatusNoConnection : code == kLdapTimeout ? kStatusTimeout : kStatusLdapError;
  SetStatus(status, "The directory could not be read: " + std::to_string(code) + " " + store_->session().message() + ".");
  return code;
}

// A failed lookup is not cached, but one that succeeded with an empty DN is, so a name not found
// stays not found for this object.
int ServerReads::FindGroup(const std::string& name, std::string* dn) {
  if (const auto known = groups_.find(name); known != groups_.end()) {
    *dn = known->second;
    return 0;
  }
  if (const int code = Failed(store_->FindGroup(name, dn)); code != 0) return code;
  groups_[name] = *dn;
  return 0;
}

// Never reads the directory, and treats a cached not-found entry like a name never looked up.
bool ServerReads::RememberedGroup(const std::string& name, std::string* dn) const {
  const auto known = groups_.find(name);
  if (known == groups_.end() || known->second.empty()) return false;
  *dn = known->second;
  return true;
}

// Same caching as FindGroup, keyed by the name exactly as passed.
int ServerReads::WorkerDN(const std::string& name, std::string* dn) {
  if (const auto known = users_.find(name); known != users_.end()) {
    *dn = known->second;
    return 0;
  }
  if (const int code = Failed(store_->FindWorker(name, dn)); code != 0) return code;
  users_[name] = *dn;
  return 0;
}

// Empty and overlong names are refused before any lookup; the name is looked up as given, without
// the upper-casing IsValidWorker applies.
bool ServerReads::UserDN(const std::string& user, std::string* dn) {
  if (user.empty()) {
    SetStatus(kStatusNoUserName, "No username specified.");
    return false;
  }
  if (user.size() > kUserNameCheckLimit) {
    SetStatus(kStatusUserNotValid, "Specified username is not valid.");
    return false;
  }
  if (WorkerDN(user, dn) != 0) return false;
  if (dn->empty()) SetStatus(kStatusUserNotValid, user + " is not a valid username.");
  return !dn->empty();
}

bool ServerReads::CheckGroupName(const std::string& group) {
  if (group.empty()) {
    SetStatus(kStatusNoGroupName, "No group name specified.");
    return false;
  }
  if (group.size() > kGroupNameLimit) {
    SetStatus(kStatusGroupNotValid, "Specified group name is not valid.");
    return false;
  }
  return true;
}

// Asks for attribute "1.1", which in LDAP requests no attributes, since only whether any entry
// matched matters; lists is set even when the search failed, and the returned code tells callers
// to ignore it.
int ServerReads::Lists(const std::string& group, const char* attribute, const std::string& value, bool* lists) {
  std::vector<DirectoryEntry> entries;
  const int code = store_->session().Search(store_->base_dn(),
                                            filter::And({filter::Group(group), filter::Equals(attribute, value)}),
                                            {"1.1"}, &entries);
  *lists = !entries.empty();
  return Failed(code);
}

long ServerReads::IsValidWorker(const std::string& user) {
  // The name is cut to kUserNameLimit and upper-cased before lookup, so it is cached under that
  // upper-case form.
  const std::string name = AsciiUpper(CutUtf8(user, kUserNameLimit));
  std::string dn;
  if (WorkerDN(name, &dn) != 0) return 0;
  if (dn.empty()) {
    SetStatus(kStatusUserNotValid, name + " is not a valid username.");
    return 0;
  }
  ResetStatus();
  return 1;
}

long ServerReads::IsValidGroup(const std::string& group) {
  if (!CheckGroupName(group)) return 0;
  std::string dn;
  if (FindGroup(group, &dn) != 0) return 0;
  if (dn.empty()) {
    SetStatus(kStatusGroupNotValid, group + " is not a valid group.");
    return 0;
  }
  ResetStatus();
  return 1;
}

long ServerReads::IsRelated(PersonRelation relation, const std::string& group, const std::string& user) {
  if (!CheckGroupName(group)) return 0;
  std::string dn;
  if (!UserDN(user, &dn)) return 0;
  bool lists = false;
  if (Lists(group, RelationAttribute(relation), dn, &lists) != 0) return 0;
  if (!lists) {
    // The message names the user cut to kUserNameCheckLimit.
    const auto [code, text] = NotRelatedStatus(relation, CutUtf8(user, kUserNameCheckLimit), group);
    SetStatus(code, text);
    return 0;
  }
  ResetStatus();
  return 1;
}

long ServerReads::IsAdministrator(const std::string& user) {
  std::string dn;
  if (!UserDN(user, &dn)) return 0;
  bool lists = false;
  // A user is an administrator when the administrators group lists the user's DN among its
  // eventual members.
  if (Lists(kAdministratorsGroup, kEventualMember, dn, &lists) != 0) return 0;
  if (!lists) {
    SetStatus(kStatusNotAdministrator, std::string(CutUtf8(user, kUserNameLimit)) + " is not an administrator.");
    return 0;
  }
  ResetStatus();
  return 1;
}

long ServerReads::IsPublicGroup(const std::string& group) {
  if (!CheckGroupName(group)) return 0;
  // The group's own contacts, read now: a group whose contacts cannot be
  // read is not taken to be public.
  std::vector<DirectoryEntry> entries;
  const int code = store_->session().Search(store_->base_dn(), filter::Group(group), {"contactusername"}, &entries);
  if (Failed(code) != 0) return 0;
  // Any value of contactusername, whatever the case of the attribute name, makes the group
  // non-public.
  for (const DirectoryEntry& entry : entries) {
    for (const auto& [attribute, values] : entry.attributes) {
      if (EqualsIgnoreAsciiCase(attribute, "contactusername") && !values.empty()) {
        SetStatus(kStatusNotPublic, group + " is not a public group.");
        return 0;
      }
    }
  }
  ResetStatus();
  return 1;
}

std::string ServerReads::GroupDN(const std::string& name) {
  const std::string upper = AsciiUpper(name);
  // Every failure returns an empty string with the status set, so callers test the result for
  // emptiness.
  if (upper.empty()) {
    SetStatus(kStatusNoGroupName, "No group name specified.");
    return "";
  }
  if (upper.size() > kGroupNameLimit) {
    SetStatus(kStatusGroupNotValid, "Specified group name is not valid.");
    return "";
  }
  std::string dn;
  if (FindGroup(upper, &dn) != 0) return "";
  if (dn.empty()) {
    SetStatus(kStatusGroupNotValid, upper + " is not a valid group name.");
    return "";
  }
  ResetStatus();
  return dn;
}

long ServerReads::IsLinked(GroupLink link, const std::string& group, const std::string& dn) {
  // kSubGroup reads the group's subgroup attribute and any other link its supergroup attribute;
  // the two failures set different statuses.
  const bool sub = link == GroupLink::kSubGroup;
  bool lists = false;
  if (Lists(group, sub ? kSubGroup : kSuperGroup, dn, &lists) != 0) return 0;
  if (!lists) {
    if (sub) {
      SetStatus(kStatusResultConversion, " This is an invalid subgroup.");
    } else {
      SetStatus(kStatusNotSuperGroup, " This is an invalid Super subgroup.");
    }
    return 0;
  }
  ResetStatus();
  return 1;
}

long ServerReads::IsEventualSuperGroup(const std::string& group, const std::string& dn) {
  std::string groupDN;
  if (FindGroup(group, &groupDN) != 0) return 0;
  DnSet above;
  if (!groupDN.empty()) {
    // The closure over supergroup links, so dn may be a parent, grandparent or higher; an unknown
    // group leaves the set empty and is answered not valid rather than as an error.
    if (Failed(store_->Closure({groupDN}, kSuperGroup, &above)) != 0) return 0;
  }
  if (above.count(dn) == 0) {
    SetStatus(kStatusArgumentConversion, "This is not a valid eventual super group.");
    return 0;
  }
  ResetStatus();
  return 1;
}

// Counts only direct parents; 0 also comes back for an unknown group or a failed read, the latter
// with the status set by Failed.
size_t ServerReads::SuperGroupCount(const std::string& group) {
  std::string dn;
  if (FindGroup(group, &dn) != 0 || dn.empty()) return 0;
  std::vector<std::string> parents;
  if (Failed(store_->ReadValues(dn, kSuperGroup, &parents)) != 0) return 0;
  return parents.size();
}

long ServerReads::IsValidNewGroupName(const std::string& name) {
  // Keeps up to one character more than kGroupNameLimit, so an overlong name still fails the size
  // check below instead of being shortened into an acceptable one.
  const std::string upper = AsciiUpper(CutUtf8(name, kGroupNameLimit + 1));
  if (upper.empty()) {
    SetStatus(kStatusNoGroupName, "No group name specified.");
    return 0;
  }
  if (upper.size() > kGroupNameLimit) {
    SetStatus(kStatusGroupNotValid, "Specified group name is not valid.");
    return 0;
  }
  const std::string invalid = upper + " is not a valid new group name.";
  if (!IsWellFormedGroupName(upper)) {
    SetStatus(kStatusNewNameNotValid, invalid);
    return 0;
  }
  // A name is free only when the directory says so.
  std::string dn;
  // Goes to the store directly, bypassing groups_, and does not cache the answer.
  if (Failed(store_->FindGroup(upper, &dn)) != 0) return 0;
  if (!dn.empty()) {
    SetStatus(kStatusNewNameNotValid, invalid);
    return 0;
  }
  return 1;
}

long ServerReads::IsValidCompanyNumber(const std::string& number) {
  const char kInvalid[] = "Specified SAP Company Number is invalid.";
  // The status is set to invalid up front, so every early return, a failed search included, leaves
  // that answer.
  SetStatus(kStatusCompanyNotValid, kInvalid);
  if (number.empty() || number.size() > 4) return 0;
  // Left-pads to four digits: "12" gives "00012", and substr(1) keeps "0012"; "1234" gives
  // "0001234", and substr(3) keeps "1234".
  const std::string padded = ("000" + number).substr(number.size() - 1);
  std::vector<DirectoryEntry> entries;
  const int code = store_->session().Search(store_->base_dn(), filter::OfClass("groupOfNames", "cn", "Companies"),
                                            {"member"}, &entries);
  if (code != 0) return 0;  // the answer is still "invalid"
  for (const DirectoryEntry& entry : entries) {
    for (const auto& [attribute, values] : entry.attributes) {
      if (!EqualsIgnoreAsciiCase(attribute, "member")) continue;
      for (const std::string& value : values) {
        // A member value matches when its first four characters equal the padded number.
        if (value.size() >= 4 && value.compare(0, 4, padded) == 0) {
          ResetStatus();
          return 1;
        }
      }
    }
  }
  return 0;
}

// Both arguments are ignored, and the no-access status is returned for every call.
long ServerReads::NoAccess(bool, bool) {
  // The server's requesters proved themselves with their token.
  return kStatusNoAccess;
}

// Delegates to env_.
int64_t ServerReads::NowSeconds() { return env_->NowSeconds(); }

}  // namespace zqgroups::server
