/*
 * Gives a refused caller its closing words, or an empty string for Yes and Banned, which have none
 * here.
 */
#include "board/node/admit.h"

namespace board {

const char *RefusalText(Admit why) {
  switch (why) {
  case Admit::SourceFull:
    return "\r\nToo many connections from your address. Please call again later.\r\n";
  case Admit::LoginsFull:
  case Admit::Dropped:
    return "\r\nToo many callers are logging in just now. Please call again later.\r\n";
  default:
    return "";
  }
}

} // namespace board
