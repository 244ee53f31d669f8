/*
 * Parses the requester map file into lines and answers whether a client may name a given
 * requester. Parse reads one line at a time, and each line becomes a Line keyed by a certificate
 * subject or by an IpNetwork. Addresses of both families are held as 16 bytes, with IPv4 in the
 * mapped form, so one prefix comparison serves both. Allows checks every line in turn and grants
 * as soon as any matching line lists the requester or "*".
 */
#include "server/requester_map.h"

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zqgroups::server {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A requester as a record may carry it: no blank, no control character, no
// comma.
bool IsRequesterName(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == ',') return false;
  }
  return !name.empty();
}

// The byte `i` of the mask of a prefix `bits` long.
uint8_t MaskByte(int bits, int i) {
  // Bits of the prefix still left at byte i. For bits 20 and i 2, left is 4, so the mask is 0xff
  // << 4, cut to 0xf0. Byte 0 is 0xff and byte 3 is 0.
  const int left = bits - 8 * i;
  return left >= 8 ? 0xff : left <= 0 ? 0 : static_cast<uint8_t>(0xff << (8 - left));
}

}  // namespace

IpAddress FromIpv4(uint32_t hostOrder) {
  IpAddress address{};
  address[10] = address[11] = 0xff;
  for (int i = 0; i < 4; ++i) address[12 + i] = static_cast<uint8_t>(hostOrder >> (24 - 8 * i));
  return address;
}

bool ParseIpAddress(const std::string& text, IpAddress* address) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    *address = FromIpv4(ntohl(v4.s_addr));
    return true;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  for (int i = 0; i < 16; ++i) (*address)[i] = v6.s6_addr[i];
  return true;
}

bool IpNetwork::Contains(const IpAddress& candidate) const {
  for (int i = 0; i < 16; ++i) {
    if ((candidate[i] & MaskByte(bits, i)) != address[i]) return false;
  }
  return true;
}

bool ParseIpNetwork(const std::string& text, IpNetwork* network) {
  const size_t slash = text.find('/');
  IpAddress address{};
  if (!ParseIpAddress(text.substr(0, slash), &address)) return false;
  // The family is judged from the whole text: any colon means IPv6, even for a mapped address like
  // ::ffff:1.2.3.4.
  const bool v4 = text.find(':') == std::string::npos;
  int bits = v4 ? 32 : 128;
  if (slash != std::string::npos) {
    const std::string digits = text.substr(slash + 1);
    // At most three digits, so stoi cannot throw or overflow here.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    bits = std::stoi(digits);
    if (bits > (v4 ? 32 : 128)) return false;
  }
  // IPv4 prefixes are moved past the 96 bits in front of the mapped address, so /8 becomes 104 and
  // an address alone becomes 128.
  network->bits = v4 ? bits + 96 : bits;
  for (int i = 0; i < 16; ++i) network->address[i] = address[i] & MaskByte(network->bits, i);
  return true;
}

bool RequesterMap::Load(const std::string& path, RequesterMap* map, std::string* error) {
  std::ifstream in(path);
  std::error_code ignored;
  // A directory is refused even though it may open as a stream.
  if (!in || std::filesystem::is_directory(path, ignored)) {
    *error = "cannot read the requester map " + path;
    return false;
  }
  return Parse(in, path, map, error);
}

bool RequesterMap::Parse(std::istream& in, const std::string& source, RequesterMap* map, std::string* error) {
  // The map is cleared first. On failure it keeps the lines parsed before the bad one.
  map->lines_.clear();
  int number = 0;
  for (std::string text; std::getline(in, text);) {
    ++number;
    std::istringstream words(text);
    std::string client;
    // A blank line gives no word and is skipped. The line number still counts it, so error
    // positions match the file.
    if (!(words >> client) || client[0] == '#') continue;
    const auto fail = [&](const std::string& why) {
      *error = source + ":" + std::to_string(number) + ": " + why;
      return false;
    };
    Line line;
    if (client[0] == '/') {
      line.subject = client;
    } else if (!ParseIpNetwork(client, &line.network)) {
      return fail("not a certificate subject (/CN=...) or a network: " + client);
    }
    // "*" and named requesters may share a line. Repeated names collapse in the set.
    for (std::string requester; words >> requester && requester[0] != '#';) {
      if (requester == "*") {
        line.everyone = true;
      } else if (!IsRequesterName(requester)) {
        return fail("not a requester name: " + requester);
      } else {
        line.requesters.insert(Upper(requester));
      }
    }
    if (!line.everyone && line.requesters.empty()) return fail(client + " names no requester");
    map->lines_.push_back(std::move(line));
  }
  // The end of input sets only eof and fail, so bad alone marks a read error.
  if (in.bad()) {
    *error = "cannot read the requester map " + source;
    return false;
  }
  return true;
}

bool RequesterMap::Allows(const std::string& subject, const IpAddress& address,
                          const std::string& requester) const {
  const std::string name = Upper(requester);
  for (const Line& line : lines_) {
    // A client with a certificate is matched only by an exact, case-sensitive subject and never by
    // network lines. Matching lines add up: any one that lists the requester grants it.
    const bool mine = subject.empty() ? line.subject.empty() && line.network.Contains(address)
                                      : line.subject == subject;
    if (mine && (line.everyone || line.requesters.count(name) != 0)) return true;
  }
  return false;
}

}  // namespace zqgroups::server
