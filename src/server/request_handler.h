// RequestHandler: one record in, one reply out. Owns one directory
// connection; used by one thread at a time.
#ifndef ZQGROUPS_SERVER_REQUEST_HANDLER_H_
#define ZQGROUPS_SERVER_REQUEST_HANDLER_H_

#include <string>
#include <string_view>

#include "directory/directory_session.h"
#include "server/change_applier.h"
#include "server/change_log.h"
#include "server/group_store.h"

namespace zqgroups::server {

// The one-line reply "RESULT,STATUS,TEXT," - the text without commas or line
// ends, never empty.
std::string FormatReply(const Outcome& outcome);

class RequestHandler {
 public:
  RequestHandler(DirectorySession::Options directory, const std::string& baseDN,
                 ApplierShared* shared);

  // The reply to the complete record `text`. `summary` gets what the
  // server's log says of it: request number, requester, verb and object,
  // outcome; never the token.
  std::string Handle(std::string_view text, std::string* summary);

  // Start-up work: the change log's entries exist, and requests that a
  // stopped server left pending are finished: the eventual members of the
  // groups they named are computed afresh and the request is closed as
  // interrupted. Returns 0 or the directory's code.
  int Recover(std::string* report);

 private:
  std::string HandleQuery(const ParsedRecord& record, std::string* summary);
  Outcome HandleChange(const ParsedRecord& record, long* number);

  DirectorySession session_;
  GroupStore store_;
  ChangeLog log_;
  ChangeApplier applier_;
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_REQUEST_HANDLER_H_
