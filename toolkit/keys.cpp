#include "toolkit/keys.h"

namespace toolkit {

uint8_t PendingKeyFlag;
uint16_t PendingKey;

void ResetKeyState() {
  PendingKeyFlag = 0;
  PendingKey = 0;
}

} // namespace toolkit
