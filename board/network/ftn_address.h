// A FidoNet-technology address, ZONE:NET/NODE[.POINT], and the two-dimensional NET/NODE
// that SEEN-BY and PATH lines carry.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace board::ftn {

struct Address {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
  auto operator<=>(const Address &) const = default;
};

// Nullopt for anything but ZONE:NET/NODE or ZONE:NET/NODE.POINT with numbers of 16 bits
// (zone 1 and up); an "@domain" suffix is dropped.
std::optional<Address> ParseAddress(std::string_view text);
std::string ToString(const Address &address); // ".POINT" only for a point

struct NetNode {
  uint16_t net = 0;
  uint16_t node = 0;
  auto operator<=>(const NetNode &) const = default;
};

} // namespace board::ftn
