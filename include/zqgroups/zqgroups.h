// Umbrella header of the zqgroups library.
#ifndef ZQGROUPS_ZQGROUPS_H_
#define ZQGROUPS_ZQGROUPS_H_

#include <zqgroups/CZQGroupUM.h>
#include <zqgroups/CZQWorkerUM.h>

#endif  // ZQGROUPS_ZQGROUPS_H_
