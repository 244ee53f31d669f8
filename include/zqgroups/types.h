// Value types shared by the zqgroups public interface.
#ifndef ZQGROUPS_TYPES_H_
#define ZQGROUPS_TYPES_H_

#include <string>
#include <vector>

class CZQGroupUM;
class CZQWorkerUM;

// Wide text of the interface: UTF-16 code units.
using WString = std::u16string;
using WStringList = std::vector<WString>;
using GroupList = std::vector<CZQGroupUM>;
using WorkerList = std::vector<CZQWorkerUM>;

// A direct membership that ends: the member's user name and the end, UTC,
// as ISO 8601 ("2026-12-31T23:59:59Z").
struct MemberEnd {
  WString userName;
  WString until;
};
using MemberEndList = std::vector<MemberEnd>;

#endif  // ZQGROUPS_TYPES_H_
