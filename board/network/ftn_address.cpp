/*
 * Turns address text into the four numbers of an Address and back. Parsing eats the text from the
 * front: each helper moves the view past what it took, so the order of the calls is the grammar,
 * and anything left over at the end makes the address bad.
 */
#include "board/network/ftn_address.h"

#include <charconv>

namespace board::ftn {
namespace {

// One decimal number of 16 bits at the front of `text`; moves past it.
bool TakeNumber(std::string_view &text, uint16_t &value) {
  // Read wider than the result, so that 70000 is refused as over 0xFFFF and not wrapped to 4464.
  unsigned long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || end == text.data() || number > 0xFFFF) return false;
  value = static_cast<uint16_t>(number);
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

bool TakeChar(std::string_view &text, char wanted) {
  if (text.empty() || text.front() != wanted) return false;
  text.remove_prefix(1);
  return true;
}

} // namespace

std::optional<Address> ParseAddress(std::string_view text) {
  if (const size_t at = text.find('@'); at != std::string_view::npos) text = text.substr(0, at);
  Address address;
  if (!TakeNumber(text, address.zone) || !TakeChar(text, ':') || !TakeNumber(text, address.net) ||
      !TakeChar(text, '/') || !TakeNumber(text, address.node))
    return std::nullopt;
  // A dot must be followed by a number: "2:5020/1042" leaves the point at 0, "2:5020/1042." is
  // refused.
  if (TakeChar(text, '.') && !TakeNumber(text, address.point)) return std::nullopt;
  if (!text.empty() || address.zone == 0) return std::nullopt;
  return address;
}

std::string ToString(const Address &address) {
  std::string text = std::to_string(address.zone) + ":" + std::to_string(address.net) + "/" + std::to_string(address.node);
  if (address.point != 0) text += "." + std::to_string(address.point);
  return text;
}

} // namespace board::ftn
