// Key input: one stream of key codes from the host's key hook, the local keyboard and
// remote terminals (whose escape sequences are decoded here).
#pragma once

#include <cstdint>

namespace toolkit {

inline constexpr uint16_t KEY_F1 = 0x3B00;
inline constexpr uint16_t KEY_F2 = 0x3C00;
inline constexpr uint16_t KEY_F3 = 0x3D00;
inline constexpr uint16_t KEY_F4 = 0x3E00;
inline constexpr uint16_t KEY_HOME = 0x4700;
inline constexpr uint16_t KEY_UP = 0x4800;
inline constexpr uint16_t KEY_PGUP = 0x4900;
inline constexpr uint16_t KEY_LEFT = 0x4B00;
inline constexpr uint16_t KEY_RIGHT = 0x4D00;
inline constexpr uint16_t KEY_END = 0x4F00;
inline constexpr uint16_t KEY_DOWN = 0x5000;
inline constexpr uint16_t KEY_PGDN = 0x5100;
inline constexpr uint16_t KEY_INS = 0x5200;
inline constexpr uint16_t KEY_DEL = 0x5300;
inline constexpr uint16_t KEY_CTRL_LEFT = 0x7300;
inline constexpr uint16_t KEY_CTRL_RIGHT = 0x7400;

// The one-key pending slot filled by the hook filters.
extern uint8_t PendingKeyFlag;
extern uint16_t PendingKey;

int StuffKey(uint8_t character); // 0 = stored, 1 = BIOS buffer full
void StuffKeys(const char *text);

int CursorKeyFilter(void *context, uint16_t key);     // 1 = taken
int CursorPageKeyFilter(void *context, uint16_t key); // 1 = taken

uint16_t PollKey();
uint16_t WaitKey();
uint16_t WaitKeyTimed(int16_t seconds);
uint16_t WaitKeyIn(const char *allowed);
uint16_t WaitKeyInTimed(const char *allowed, int16_t seconds);

void HookCursorKeys(uint8_t install);
void HookCursorPageKeys(uint8_t install);

// Empties the pending slot; a module calls it at entry so that it never relies on a fresh load.
void ResetKeyState();

} // namespace toolkit
