// The requester token: the requesting user's name enciphered under the key
// shared with the administration server, written in hexadecimal.
//
// The cipher is DES, one bit per integer, with one altered S-box entry: in
// S-box 6, row 0, column 10 holds 0 (standard DES: 3). Every call builds its
// own round keys, so tokens may be made on any thread.
#ifndef ZQGROUPS_CHANGEREQUEST_REQUESTER_TOKEN_H_
#define ZQGROUPS_CHANGEREQUEST_REQUESTER_TOKEN_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zqgroups {

// The token of `text`: its first 16 bytes, space-padded, enciphered as two
// independent 8-byte blocks, then a zero byte; 34 lower-case hex digits
// ending in "00".
std::string MakeRequesterToken(std::string_view text);

namespace des {

// 512 entries: box * 64 + row * 16 + column.
using SBoxes = std::array<uint8_t, 512>;
// 16 round keys of 48 bits, one bit per entry.
using RoundKeys = std::array<std::array<uint8_t, 48>, 16>;

const SBoxes& StandardSBoxes();
// The S-boxes of the requester token.
const SBoxes& RequesterSBoxes();

RoundKeys BuildKeySchedule(const uint8_t key[8]);
// Enciphers 8 bytes; `out` may be `in`.
void EncryptBlock(const uint8_t in[8], const RoundKeys& keys, const SBoxes& sboxes, uint8_t out[8]);

}  // namespace des
}  // namespace zqgroups

#endif  // ZQGROUPS_CHANGEREQUEST_REQUESTER_TOKEN_H_
