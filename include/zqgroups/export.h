// Symbol visibility of the zqgroups shared library: the library is built with
// hidden visibility and exports only what carries this mark.
#ifndef ZQGROUPS_EXPORT_H_
#define ZQGROUPS_EXPORT_H_

#define ZQGROUPS_EXPORT __attribute__((visibility("default")))

#endif  // ZQGROUPS_EXPORT_H_
