// Handles for lists: each holds the name it is listed with and nothing
// more until a call on it needs the directory (see HandleState). Declared
// here, below the handles, for every layer that builds lists; defined with
// each handle.
#ifndef ZQGROUPS_DIRECTORY_LISTED_HANDLES_H_
#define ZQGROUPS_DIRECTORY_LISTED_HANDLES_H_

#include <zqgroups/CZQGroupUM.h>
#include <zqgroups/CZQWorkerUM.h>

namespace zqgroups {

// A group named `name` as SetGroupNameOnly names it.
CZQGroupUM ListedGroup(WString name);
// A worker named `name` as SetUserNameOnly names it.
CZQWorkerUM ListedWorker(WString name);

}  // namespace zqgroups

#endif  // ZQGROUPS_DIRECTORY_LISTED_HANDLES_H_
