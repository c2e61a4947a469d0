// Text that came from outside (a message's fields, a caller's typing) made harmless to show:
// control characters become caret forms ("^[" for ESC, "^?" for DEL) and the C1 controls
// "<U+009B>", so no terminal acts on them.
#pragma once

#include <string>
#include <string_view>

namespace board {

// Keeps line ends and tabs when `multiLine`; a one-line field shows them too.
std::string VisibleText(std::string_view utf8, bool multiLine = false);

} // namespace board
