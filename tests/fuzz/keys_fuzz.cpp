// Remote and local key bytes, hook keys and idle polls through PollKey and WaitKeyIn,
// checked against a model of the decoding written apart from the module's code.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "host/host.h"
#include "tests/support/fake_host.h"
#include "toolkit/keys.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// One scripted input: a character (local or remote), a key for the hook, or idle polls.
struct Event {
  enum Kind { Local, Remote, Hook, Idle } kind;
  uint16_t value;
};

// The same script as the fake host sees it, consumed the way the host's slots consume it.
class Model {
public:
  explicit Model(std::deque<Event> events) : events_(std::move(events)) {}

  bool Left() const { return !events_.empty(); }

  uint16_t PollKey() {
    if (pending_) {
      pending_ = false;
      return pendingKey_;
    }
    bool remote = false;
    uint8_t c = Poll(remote);
    if (!remote || c == 0) return c;
    if (c == 0x7F) return toolkit::KEY_DEL;
    if (c == 0xE0) return toolkit::KEY_INS;
    if (c != 0x1B) return c;
    uint8_t second = 0;
    for (int i = 0; i < 1000 && second == 0; ++i) second = Poll(remote);
    if (second == 'O') {
      switch (WaitCharacter()) {
      case 'P':
        return toolkit::KEY_F1;
      case 'Q':
        return toolkit::KEY_F2;
      case 'R':
        return toolkit::KEY_F3;
      case 'S':
        return toolkit::KEY_F4;
      default:
        return 0x1B;
      }
    }
    if (second == '[') {
      switch (WaitCharacter()) {
      case 'A':
        return toolkit::KEY_UP;
      case 'B':
        return toolkit::KEY_DOWN;
      case 'C':
        return toolkit::KEY_RIGHT;
      case 'D':
        return toolkit::KEY_LEFT;
      case 'H':
        return toolkit::KEY_HOME;
      case 'K':
        return toolkit::KEY_END;
      default:
        return 0x1B;
      }
    }
    return 0x1B;
  }

private:
  uint8_t Poll(bool &remote) {
    remote = false;
    if (events_.empty()) return 0;
    Event &event = events_.front();
    switch (event.kind) {
    case Event::Idle:
      if (event.value == 0) {
        events_.pop_front();
        return Poll(remote);
      }
      event.value--;
      return 0;
    case Event::Hook:
      pending_ = true;
      pendingKey_ = event.value;
      events_.pop_front();
      return 0;
    default:
      remote = event.kind == Event::Remote;
      uint8_t c = static_cast<uint8_t>(event.value);
      events_.pop_front();
      return c;
    }
  }

  uint8_t WaitCharacter() {
    while (!events_.empty()) {
      Event event = events_.front();
      events_.pop_front();
      if (event.kind == Event::Hook) {
        pending_ = true;
        pendingKey_ = event.value;
      } else if (event.kind != Event::Idle) {
        return static_cast<uint8_t>(event.value);
      }
    }
    return 0x1B; // the fake host's answer when the script ran dry
  }

  std::deque<Event> events_;
  bool pending_ = false;
  uint16_t pendingKey_ = 0;
};

} // namespace

// Input: pairs of bytes (kind in the low 2 bits of the first, value in the second).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::deque<Event> events;
  fake::FakeHost host;
  for (size_t i = 0; i + 1 < size && events.size() < 512; i += 2) {
    auto kind = static_cast<Event::Kind>(data[i] & 3);
    uint16_t value = data[i + 1];
    if (kind == Event::Hook) value = static_cast<uint16_t>(value << 8 | (data[i] >> 2));
    if (kind == Event::Idle) value = static_cast<uint16_t>(value * 5);
    events.push_back({kind, value});
    switch (kind) {
    case Event::Local:
      host.TypeLocal(std::string(1, static_cast<char>(value)));
      break;
    case Event::Remote:
      host.Type(std::string(1, static_cast<char>(value)));
      break;
    case Event::Hook:
      host.HookKey(value);
      break;
    case Event::Idle:
      host.Idle(value);
      break;
    }
  }
  Model model(events);
  host.Run([](int, char **) { return 0; });
  toolkit::ResetKeyState();
  toolkit::HookCursorKeys(1);

  // Every key PollKey returns is the model's, in order, until the script is used up.
  while (host.InputLeft() || toolkit::PendingKeyFlag) {
    Check(toolkit::PollKey() == model.PollKey());
  }
  Check(!model.Left());

  // WaitKeyIn gives an allowed (upper-cased) character or an extended key, never 0.
  host.Type(std::string_view(reinterpret_cast<const char *>(data), size > 64 ? 64 : size));
  host.TypeLocal("\r");
  uint16_t key = toolkit::WaitKeyIn("0123456789 \x08\r\x1b");
  Check(key >= 0x100 ||
        (key != 0 && std::string_view("0123456789 \x08\r\x1b").find(static_cast<char>(key)) != std::string_view::npos));
  toolkit::HookCursorKeys(0);
  return 0;
}
