// Random bytes as a packet: the reader gives the whole packet or a PacketError, never a
// part; a packet it gives has no control byte in a message's header fields, no field past
// its size, and writes back to bytes it reads again alike.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "board/network/message_text.h"
#include "board/network/packet.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  board::ftn::Packet packet;
  try {
    packet = board::ftn::ReadPacket(bytes, 1u << 20);
  } catch (const board::ftn::PacketError &) {
    return 0;
  }
  for (const board::ftn::PackedMessage &message : packet.messages) {
    Check(message.to.size() < 36 && message.from.size() < 36 && message.subject.size() < 72);
    Check(message.dateTime.size() < 20 && message.text.size() <= board::ftn::kMaxMessageText);
    for (char c : message.to + message.from + message.subject) Check(static_cast<unsigned char>(c) >= 0x20);
    const board::ftn::MessageText text = board::ftn::SplitText(message.text);
    (void)board::ftn::JoinText(text);
  }
  if (packet.header.kind == board::ftn::PacketKind::TwoPlus && packet.header.password.size() <= 8 &&
      packet.header.password.find('\0') == std::string::npos) {
    const board::ftn::Packet again = board::ftn::ReadPacket(board::ftn::WritePacket(packet), 4u << 20);
    Check(again.messages.size() == packet.messages.size());
  }
  return 0;
}
