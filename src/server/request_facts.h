// RequestFacts: whether the change a logged request asked for is in the
// directory, read from the facts themselves. Repair uses it to settle a
// request whose writes' outcome was never known (a time-out, a connection
// lost after a write was sent, a server stopped part-way).
#ifndef ZQGROUPS_SERVER_REQUEST_FACTS_H_
#define ZQGROUPS_SERVER_REQUEST_FACTS_H_

#include <string>

#include "server/change_log.h"
#include "server/group_store.h"

namespace zqgroups::server {

enum class FactState {
  kPresent,  // the directory holds what the request asked for
  kAbsent,   // it does not
  kUnknown,  // the facts cannot tell (a rename, a move, a record not read)
};

// What the directory says of `entry`'s change: kUnknown as well when a
// later request named one of its groups (the facts may be that one's).
// Returns 0 or the directory's code (then `*state` is kUnknown).
int ChangeInDirectory(GroupStore* store, ChangeLog* log, const LogEntry& entry, FactState* state);

// The outcome a request is closed with once its facts are known: 1 when
// present, 30102 when absent, and "may be partly applied" when unknown.
Outcome SettledOutcome(long number, FactState state);

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_REQUEST_FACTS_H_
