// The ErrorStatus codes of the library and the name limits they guard: one
// table, shared by every operation.
#ifndef ZQGROUPS_DIRECTORY_STATUS_CODES_H_
#define ZQGROUPS_DIRECTORY_STATUS_CODES_H_

#include <cstddef>

namespace zqgroups {

inline constexpr long kStatusSuccess = 1;
inline constexpr long kStatusConversion = 4;
// Wrong password; also what a change returns without access.
inline constexpr long kStatusCredentialsNotValid = 30000;
inline constexpr long kStatusNoAccess = 30000;
inline constexpr long kStatusGroupNotValid = 30004;
inline constexpr long kStatusUserNotValid = 30005;
inline constexpr long kStatusNoConnection = 30006;
inline constexpr long kStatusPasswordNotValid = 30007;
inline constexpr long kStatusNotEventualMember = 30012;
inline constexpr long kStatusWorkerNumberNotValid = 30013;
inline constexpr long kStatusNotOwner = 30015;
inline constexpr long kStatusNoGroupName = 30016;
inline constexpr long kStatusNotPublic = 30017;
inline constexpr long kStatusNotContact = 30018;
inline constexpr long kStatusNotDirectMember = 30019;
inline constexpr long kStatusNoUserName = 30021;
inline constexpr long kStatusAlreadyContact = 30024;
inline constexpr long kStatusAlreadyOwner = 30025;
inline constexpr long kStatusAlreadyDirectMember = 30026;
inline constexpr long kStatusOwnSubGroup = 30027;
inline constexpr long kStatusIsSuperGroup = 30028;
inline constexpr long kStatusAlreadySubGroup = 30029;
inline constexpr long kStatusNewNameNotValid = 30030;
inline constexpr long kStatusUnitNotValid = 30031;
inline constexpr long kStatusCompanyNotValid = 30032;
inline constexpr long kStatusNotSubGroup = 30034;
inline constexpr long kStatusNoPrivilege = 30035;
inline constexpr long kStatusNotAdministrator = 30036;
// A worker's group checks.
inline constexpr long kStatusNotContactGroup = 30037;
inline constexpr long kStatusNotDirectGroup = 30038;
inline constexpr long kStatusNotEventualGroup = 30039;
inline constexpr long kStatusNotOwnerGroup = 30040;
inline constexpr long kStatusTimeout = 30041;
inline constexpr long kStatusLdapError = 30042;
// A one-line reply of the administration server without its three fields.
inline constexpr long kStatusIncompleteReply = 30042;
inline constexpr long kStatusDomainNotValid = 30044;
inline constexpr long kStatusArgumentConversion = 30046;
inline constexpr long kStatusResultConversion = 30047;
inline constexpr long kStatusNotSuperGroup = 30048;
// The end of a membership that cannot be read, or has passed.
inline constexpr long kStatusEndNotValid = 30049;
// Outcomes only the administration server gives.
inline constexpr long kStatusTokenNotValid = 30100;
inline constexpr long kStatusMalformedRecord = 30101;
inline constexpr long kStatusDirectoryNotWritten = 30102;
inline constexpr long kStatusNoSuchRequest = 30103;
// The server's queue is full: nothing was read into the directory; ask again.
inline constexpr long kStatusServerBusy = 30104;
// The requester is not one the sending client may name: nothing was written.
inline constexpr long kStatusRequesterNotAllowed = 30105;
// A write's outcome is not known (a time-out, a connection lost after it was
// sent): the request stays pending and repair settles it from the facts.
inline constexpr long kStatusOutcomeUnknown = 30106;

// Longest group name, in bytes (narrow) and characters (wide).
inline constexpr size_t kGroupNameLimit = 80;
// Longest user name, in characters and bytes; checks accept one byte more.
inline constexpr size_t kUserNameLimit = 50;
inline constexpr size_t kUserNameCheckLimit = 51;

}  // namespace zqgroups

#endif  // ZQGROUPS_DIRECTORY_STATUS_CODES_H_
