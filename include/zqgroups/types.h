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

#endif  // ZQGROUPS_TYPES_H_
