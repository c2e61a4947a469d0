// The page and its files, built into the program (web/ in the source tree): the page
// itself, xterm.js and its fit addon, the stylesheets and the font.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace board {

struct WebFile {
  std::string_view type; // the Content-Type
  std::string_view body;
};

// The file served at `path` ("/xterm.js"); nullopt for a path that is none of them.
std::optional<WebFile> FindWebFile(std::string_view path);
// The page, with `title` (the board's name) as its title.
std::string WebPageHtml(std::string_view title);

} // namespace board
