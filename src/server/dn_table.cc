/*
 * Maps DNs to dense numbers, folding ASCII case, with an open-addressed, linear-probed slot array
 * over parallel per-number arrays: hashes_ keeps each hash so Grow can rehash without reading DNs,
 * and chars_ with starts_ keeps each DN's first spelling. Add and both Finds go through Lookup,
 * which also reports the empty slot where a new DN belongs.
 */
#include "server/dn_table.h"

#include <cstring>

#include "directory/narrow_text.h"

namespace zqgroups::server {
namespace {

constexpr uint64_t kLowBits = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;

// The eight bytes of `word` with 'A'..'Z' made lower case, all at once.
uint64_t FoldWord(uint64_t word) {
  // Clearing each byte's high bit keeps the additions below from carrying into the next byte. A
  // byte gets its high bit from atLeastA but not from aboveZ exactly when it lies in 'A'..'Z'. For
  // 'Q' (0x51), 0x51+0x3F=0x90 sets it while 0x51+0x25=0x76 does not, so 0x80>>2 ORs in 0x20,
  // giving 'q'.
  const uint64_t seven = word & ~kHighBits;
  const uint64_t atLeastA = seven + (0x80 - 'A') * kLowBits;
  const uint64_t aboveZ = seven + (0x80 - 'Z' - 1) * kLowBits;
  // The ~word term leaves bytes at or above 0x80 unchanged.
  const uint64_t upper = (atLeastA ^ aboveZ) & ~word & kHighBits;
  return word | (upper >> 2);
}

// The finisher of MurmurHash3: every bit of `h` moves every bit out.
uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdu;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53u;
  h ^= h >> 33;
  return h;
}

// One word into the running hash: a multiply and a rotation, the full mix
// left to the end.
uint64_t Absorb(uint64_t h, uint64_t word) {
  h ^= word * 0x87c37b91114253d5u;
  h = (h << 31) | (h >> 33);
  return h * 0x9e3779b97f4a7c15u;
}

}  // namespace

uint64_t FoldedDnHash(std::string_view dn) {
  // Seeding with the length keeps a tail's zero padding from matching a DN that really ends in
  // zero bytes.
  uint64_t h = dn.size();
  size_t i = 0;
  for (; i + 8 <= dn.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, dn.data() + i, 8);
    h = Absorb(h, FoldWord(word));
  }
  if (i < dn.size()) {
    uint64_t word = 0;
    std::memcpy(&word, dn.data() + i, dn.size() - i);
    h = Absorb(h, FoldWord(word));
  }
  return Mix(h);
}

DnTable::DnTable() { Clear(); }

void DnTable::Clear() {
  slots_.assign(64, Slot{});
  hashes_.clear();
  starts_.assign(1, 0);
  chars_.clear();
}

void DnTable::Reserve(size_t count) {
  size_t slots = slots_.size();
  while (slots < count * 2) slots *= 2;
  if (slots != slots_.size()) Grow(slots);
  hashes_.reserve(count);
  starts_.reserve(count + 1);
}

std::string_view DnTable::Dn(uint32_t number) const {
  return std::string_view(chars_).substr(starts_[number], starts_[number + 1] - starts_[number]);
}

uint32_t DnTable::Lookup(std::string_view dn, uint64_t hash, size_t* slot) const {
  const size_t mask = slots_.size() - 1;
  const auto top = static_cast<uint32_t>(hash >> 32);
  // Probing ends because slots_ is never more than half full.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.numberPlusOne == 0) {
      *slot = i;
      return kNone;
    }
    const uint32_t number = s.numberPlusOne - 1;
    if (s.hashTop == top && hashes_[number] == hash && EqualsIgnoreAsciiCase(Dn(number), dn)) return number;
  }
}

uint32_t DnTable::Find(std::string_view dn) const { return Find(dn, FoldedDnHash(dn)); }

uint32_t DnTable::Find(std::string_view dn, uint64_t hash) const {
  size_t slot = 0;
  return Lookup(dn, hash, &slot);
}

uint32_t DnTable::Add(std::string_view dn) {
  const uint64_t hash = FoldedDnHash(dn);
  size_t slot = 0;
  // On a miss, slot is the empty slot where this DN goes.
  if (const uint32_t found = Lookup(dn, hash, &slot); found != kNone) return found;
  const auto number = static_cast<uint32_t>(hashes_.size());
  hashes_.push_back(hash);
  chars_.append(dn);
  starts_.push_back(static_cast<uint32_t>(chars_.size()));
  slots_[slot] = {number + 1, static_cast<uint32_t>(hash >> 32)};
  // Growing after the insert keeps the table at most half full for the next Lookup.
  if (hashes_.size() * 2 > slots_.size()) Grow(slots_.size() * 2);
  return number;
}

void DnTable::Grow(size_t slots) {
  slots_.assign(slots, Slot{});
  const size_t mask = slots - 1;
  for (uint32_t number = 0; number < hashes_.size(); ++number) {
    // No DN compare is needed here, since every stored number is already distinct.
    size_t i = hashes_[number] & mask;
    while (slots_[i].numberPlusOne != 0) i = (i + 1) & mask;
    slots_[i] = {number + 1, static_cast<uint32_t>(hashes_[number] >> 32)};
  }
}

}  // namespace zqgroups::server
