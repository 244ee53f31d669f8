// RequesterMap: which requesters each client may name in its records - the
// file of --requesters, one line per client:
//
//   CLIENT REQUESTER [REQUESTER...]
//
// Blank lines and lines starting with '#' are skipped, and so is the rest of
// a line from a word that starts with '#'. A CLIENT is either a
// certificate subject as the server logs it ("/CN=app1"), matched for a
// client that presented that certificate, or a network ("10.0.0.0/8",
// "::1/128", an address alone for one host), matched for a client without
// a certificate. A REQUESTER is a name, matched without regard to case, or
// "*": every requester (a client that authenticates people itself).
#ifndef ZQGROUPS_SERVER_REQUESTER_MAP_H_
#define ZQGROUPS_SERVER_REQUESTER_MAP_H_

#include <array>
#include <cstdint>
#include <istream>
#include <set>
#include <string>
#include <vector>

namespace zqgroups::server {

// An IPv4 or IPv6 address; IPv4 as an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d), so one network type covers both.
using IpAddress = std::array<uint8_t, 16>;

// "a.b.c.d" or an IPv6 address; false when `text` is neither.
bool ParseIpAddress(const std::string& text, IpAddress* address);
// The IPv4 address `hostOrder` as an IpAddress.
IpAddress FromIpv4(uint32_t hostOrder);

// An IPv4 or IPv6 network, "address/bits" or an address alone.
struct IpNetwork {
  IpAddress address{};  // with the bits past the prefix cleared
  int bits = 128;       // of the IPv6 form: an IPv4 /8 is 104 here
  bool Contains(const IpAddress& candidate) const;
};
bool ParseIpNetwork(const std::string& text, IpNetwork* network);

class RequesterMap {
 public:
  // The map in the file `path`. False with `error` naming the file (and
  // line) when it cannot be read or a line cannot be parsed.
  static bool Load(const std::string& path, RequesterMap* map, std::string* error);
  // The map in `in`; `source` names it in messages.
  static bool Parse(std::istream& in, const std::string& source, RequesterMap* map, std::string* error);

  // Whether a client may name `requester`: one with the certificate
  // `subject` by the lines of that subject, one without (`subject` empty)
  // by the lines of the networks that hold its `address`.
  bool Allows(const std::string& subject, const IpAddress& address, const std::string& requester) const;

 private:
  struct Line {
    std::string subject;  // empty: a network line
    IpNetwork network;
    bool everyone = false;
    std::set<std::string> requesters;  // upper case
  };
  std::vector<Line> lines_;
};

}  // namespace zqgroups::server

#endif  // ZQGROUPS_SERVER_REQUESTER_MAP_H_
