// The one piece of JSON the commands need: a text as a JSON string.
#pragma once

#include <string>
#include <string_view>

namespace board {

std::string JsonString(std::string_view utf8);

} // namespace board
