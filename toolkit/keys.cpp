#include "toolkit/keys.h"

#include "host/host.h"
#include "toolkit/multitasker.h"

namespace toolkit {

uint8_t PendingKeyFlag;
uint16_t PendingKey;

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t DEL = 0x7F;
constexpr uint8_t REMOTE_INSERT = 0xE0;
constexpr uint16_t FIRST_EXTENDED_KEY = 0x100;
constexpr int INT_BIOS_KEYBOARD = 0x16;
constexpr uint16_t STORE_KEYSTROKE = 0x0500; // AH = 05h

constexpr uint16_t CURSOR_KEYS[] = {KEY_F1,   KEY_F2,    KEY_F3,  KEY_F4,   KEY_HOME, KEY_UP,
                                    KEY_LEFT, KEY_RIGHT, KEY_END, KEY_DOWN, KEY_INS,  KEY_DEL};
constexpr uint16_t CURSOR_PAGE_KEYS[] = {KEY_F1,   KEY_F2,   KEY_F3,        KEY_F4,        KEY_HOME, KEY_UP,
                                         KEY_PGUP, KEY_LEFT, KEY_RIGHT,     KEY_END,       KEY_DOWN, KEY_PGDN,
                                         KEY_INS,  KEY_DEL,  KEY_CTRL_LEFT, KEY_CTRL_RIGHT};

// What the host hands back to the filters: the module data they write.
void *FilterContext() { return &PendingKeyFlag; }

template <size_t N> int RecordKey(const uint16_t (&taken)[N], uint16_t key) {
  PendingKeyFlag = 1;
  PendingKey = key;
  for (uint16_t candidate : taken) {
    if (candidate == key) return 1;
  }
  return 0;
}

void Hook(KeyFilter filter, uint8_t install) {
  if (install != 0) {
    PendingKeyFlag = 0;
    host::InstallKeyHook(filter, FilterContext());
  } else {
    host::RemoveKeyHook(filter, FilterContext());
  }
}

// ESC O P..S and ESC [ A B C D H K; anything else after the ESC is read and dropped.
uint16_t DecodeEscapeSequence() {
  uint8_t second = 0;
  for (int poll = 0; poll < SEQUENCE_POLLS && second == 0; ++poll) {
    second = static_cast<uint8_t>(host::PollCharacter());
  }
  if (second == 'O') {
    switch (static_cast<uint8_t>(host::WaitCharacter())) {
    case 'P':
      return KEY_F1;
    case 'Q':
      return KEY_F2;
    case 'R':
      return KEY_F3;
    case 'S':
      return KEY_F4;
    default:
      return ESC;
    }
  }
  if (second == '[') {
    switch (static_cast<uint8_t>(host::WaitCharacter())) {
    case 'A':
      return KEY_UP;
    case 'B':
      return KEY_DOWN;
    case 'C':
      return KEY_RIGHT;
    case 'D':
      return KEY_LEFT;
    case 'H':
      return KEY_HOME;
    case 'K':
      return KEY_END;
    default:
      return ESC;
    }
  }
  return ESC;
}

// A time-out of 0 or less is over before it starts: a negative count must not carry the
// deadline below zero, where it would wrap round to the far future.
uint32_t Deadline(int16_t seconds) {
  uint32_t now = host::TimeInSeconds();
  return seconds > 0 ? now + static_cast<uint32_t>(static_cast<int32_t>(seconds)) : now;
}

bool Expired(uint32_t deadline) { return !(host::TimeInSeconds() < deadline); }

// The key as a restricted wait gives it, or 0 when it is to be dropped.
uint16_t Admit(uint16_t key, const char *allowed) {
  if (key >= FIRST_EXTENDED_KEY) return key;
  auto upper = static_cast<uint8_t>(host::UpperCase(key));
  return host::FindCharacter(allowed, upper) != nullptr ? upper : 0;
}

} // namespace

void ResetKeyState() {
  PendingKeyFlag = 0;
  PendingKey = 0;
}

int StuffKey(uint8_t character) {
  Registers registers{};
  registers.ax = STORE_KEYSTROKE;
  registers.cx = character; // CH = 00h (no scan code), CL = the character
  host::Interrupt(INT_BIOS_KEYBOARD, &registers, &registers);
  return static_cast<uint8_t>(registers.ax);
}

void StuffKeys(const char *text) {
  for (const char *next = text; *next != '\0'; ++next) StuffKey(static_cast<uint8_t>(*next));
}

int CursorKeyFilter(void *, uint16_t key) { return RecordKey(CURSOR_KEYS, key); }
int CursorPageKeyFilter(void *, uint16_t key) { return RecordKey(CURSOR_PAGE_KEYS, key); }

void HookCursorKeys(uint8_t install) { Hook(CursorKeyFilter, install); }
void HookCursorPageKeys(uint8_t install) { Hook(CursorPageKeyFilter, install); }

uint16_t PollKey() {
  if (PendingKeyFlag != 0) {
    PendingKeyFlag = 0;
    return PendingKey;
  }
  auto polled = static_cast<uint8_t>(host::PollCharacter());
  bool remote = host::LastCharacterRemote(); // asked on every poll, also an empty one
  if (!remote || polled == 0) return polled;
  switch (polled) {
  case DEL:
    return KEY_DEL;
  case REMOTE_INSERT:
    return KEY_INS;
  case ESC:
    return DecodeEscapeSequence();
  default:
    return polled;
  }
}

uint16_t WaitKey() {
  for (;;) {
    uint16_t key = PollKey();
    if (key != 0) return key;
    ReleaseTimeSlice();
  }
}

uint16_t WaitKeyTimed(int16_t seconds) {
  uint32_t deadline = Deadline(seconds);
  while (!Expired(deadline)) {
    uint16_t key = PollKey();
    if (key != 0) return key;
    ReleaseTimeSlice();
  }
  return 0;
}

uint16_t WaitKeyIn(const char *allowed) {
  for (;;) {
    uint16_t key = PollKey();
    if (key != 0) key = Admit(key, allowed);
    if (key != 0) return key;
    ReleaseTimeSlice();
  }
}

uint16_t WaitKeyInTimed(const char *allowed, int16_t seconds) {
  uint32_t deadline = Deadline(seconds);
  while (!Expired(deadline)) {
    uint16_t key = PollKey();
    if (key != 0) key = Admit(key, allowed);
    if (key != 0) return key;
    ReleaseTimeSlice();
  }
  return 0;
}

} // namespace toolkit
