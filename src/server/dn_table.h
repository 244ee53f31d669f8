// DnTable: DNs as small numbers, for work over a whole directory's worth of
// DNs (the consistency check). Two DNs get the same number when they are
// equal without regard to ASCII case; each is kept once, as first spelled.
#ifndef ZQGROUPS_SERVER_DN_TABLE_H_
#define ZQGROUPS_SERVER_DN_TABLE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zqgroups::server {

// A 64-bit hash of `dn` with its ASCII letters folded: the same for DNs
// equal without regard to ASCII case, and well mixed, so that the sums of
// the hashes of two sets of DNs differ when the sets do (but for a chance
// of about one in 2^64).
uint64_t FoldedDnHash(std::string_view dn);

// Not thread-safe. Numbers run from 0 in the order DNs were first added;
// Dn() views stay valid until the table is cleared or destroyed.
class DnTable {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  DnTable();

  // The number of `dn`; a new DN gets the next number.
  uint32_t Add(std::string_view dn);
  // The number of `dn`, or kNone when it was never added.
  uint32_t Find(std::string_view dn) const;
  // The same, for a caller that has FoldedDnHash(dn) already.
  uint32_t Find(std::string_view dn, uint64_t hash) const;
  std::string_view Dn(uint32_t number) const;
  // FoldedDnHash(Dn(number)).
  uint64_t Hash(uint32_t number) const { return hashes_[number]; }
  size_t size() const { return hashes_.size(); }
  void Reserve(size_t count);
  void Clear();

 private:
  // An open-addressed slot: 0 when empty, else the number plus one, beside
  // the top half of its hash so that most misses need no DN compared.
  struct Slot {
    uint32_t numberPlusOne = 0;
    uint32_t hashTop = 0;
  };
  uint32_t Lookup(std::string_view dn, uint64_t hash, size_t* slot) const;
  void Grow(size_t slots);

  std::vector<Slot> slots_;  // a power of two in size, at most half full
  std::vector<uint64_t> hashes_;
  std::vector<uint32_t> starts_;  // DN i is chars_[starts_[i], starts_[i + 1])
  std::string chars_;
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_DN_TABLE_H_
