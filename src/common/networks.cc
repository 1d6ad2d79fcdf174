/*
 * Decides whether an IP address lies in one of a list of CIDR networks. ParseAddress brings
 * networks and addresses alike to 16 bytes, so Matches compares both families with one prefix
 * loop. NetworkList::Parse builds the list that Contains searches.
 */
#include "common/networks.h"

#include <arpa/inet.h>

#include <cstring>

namespace kelmoadmin::common {

namespace {

// The address as 16 bytes; IPv4 in its IPv4-mapped form.
bool ParseAddress(std::string_view text, std::array<uint8_t, 16>& out, bool& v4) {
  // Accepts "[::1]" as "::1"; the next step cuts a zone, so "fe80::1%eth0" is read as "fe80::1".
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (size_t zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
  if (text.empty() || text.size() > 64) return false;
  const std::string s(text);
  in_addr a4{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    out.fill(0);
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out.data() + 12, &a4, 4);
    v4 = true;
    return true;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    std::memcpy(out.data(), &a6, 16);
    v4 = false;
    return true;
  }
  return false;
}

bool Matches(const Network& n, const std::array<uint8_t, 16>& a) {
  int bits = n.bits;
  for (size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    // An IPv4 /20 is stored as 116 bits: 14 whole bytes, then 4 bits left, giving the mask 0xf0.
    const uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((a[i] & mask) != (n.addr[i] & mask)) return false;
  }
  return true;
}

}  // namespace

Result<Network> ParseNetwork(std::string_view cidr) {
  const size_t slash = cidr.find('/');
  auto bad = [&] { return Result<Network>::Error("invalid CIDR address: " + std::string(cidr)); };
  if (slash == std::string_view::npos) return bad();
  Network n;
  bool v4 = false;
  if (!ParseAddress(cidr.substr(0, slash), n.addr, v4)) return bad();
  std::string_view len = cidr.substr(slash + 1);
  // At most three digits keep bits at 999 or below, so the sum cannot overflow before the range
  // check.
  if (len.empty() || len.size() > 3) return bad();
  int bits = 0;
  for (char c : len) {
    if (c < '0' || c > '9') return bad();
    bits = bits * 10 + (c - '0');
  }
  if (bits > (v4 ? 32 : 128)) return bad();
  n.bits = v4 ? bits + 96 : bits;
  return n;
}

NetworkList NetworkList::Parse(const std::vector<std::string>& cidrs, std::vector<std::string>* bad) {
  NetworkList list;
  for (const auto& c : cidrs) {
    auto n = ParseNetwork(c);
    if (n.ok()) {
      list.nets_.push_back(*n);
    } else if (bad != nullptr) {
      // A bad entry is skipped and its error collected if the caller gave a list; the other
      // entries still count.
      bad->push_back(n.error());
    }
  }
  return list;
}

bool NetworkList::Contains(std::string_view ip) const {
  std::array<uint8_t, 16> a{};
  bool v4 = false;
  // A text that is no address belongs to no network.
  if (!ParseAddress(ip, a, v4)) return false;
  for (const auto& n : nets_)
    if (Matches(n, a)) return true;
  return false;
}

}  // namespace kelmoadmin::common
