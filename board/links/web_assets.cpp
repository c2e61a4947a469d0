/*
 * Builds the web page and the files it loads into the program's read-only data and hands them out
 * by request path. The macro gives a file a start and an end symbol, and the table pairs these
 * with a path and a content type for FindWebFile. The index page stays out of the table, because
 * WebPageHtml has to put the title into a copy of it first.
 */
#include "board/links/web_assets.h"

#include <array>

// Each file is assembled in as it is; WEB_SOURCE_DIR is the source tree's web/.
#define BOARD_WEB_FILE(symbol, file)                                                                                   \
  asm(".section .rodata\n.balign 16\n.hidden " #symbol "_start\n.hidden " #symbol "_end\n" #symbol                    \
      "_start:\n.incbin \"" WEB_SOURCE_DIR "/" file "\"\n" #symbol "_end:\n.byte 0\n.previous\n");                     \
  extern "C" const char symbol##_start[], symbol##_end[];

BOARD_WEB_FILE(board_web_index, "index.html")
BOARD_WEB_FILE(board_web_page_js, "page.js")
BOARD_WEB_FILE(board_web_page_css, "page.css")
BOARD_WEB_FILE(board_web_xterm_js, "vendor/xterm/xterm.js")
BOARD_WEB_FILE(board_web_xterm_css, "vendor/xterm/xterm.css")
BOARD_WEB_FILE(board_web_fit_js, "vendor/addon-fit/addon-fit.js")
BOARD_WEB_FILE(board_web_font, "vendor/dejavu/DejaVuSansMono.ttf")

namespace board {

namespace {

// `end` points at the zero byte the macro adds after the file, so `end - start` is the file's size
// without it.
struct Entry {
  std::string_view path, type;
  const char *start, *end;
};

const std::array<Entry, 6> kFiles{{
    {"/page.js", "text/javascript; charset=utf-8", board_web_page_js_start, board_web_page_js_end},
    {"/page.css", "text/css; charset=utf-8", board_web_page_css_start, board_web_page_css_end},
    {"/xterm.js", "text/javascript; charset=utf-8", board_web_xterm_js_start, board_web_xterm_js_end},
    {"/xterm.css", "text/css; charset=utf-8", board_web_xterm_css_start, board_web_xterm_css_end},
    {"/addon-fit.js", "text/javascript; charset=utf-8", board_web_fit_js_start, board_web_fit_js_end},
    {"/DejaVuSansMono.ttf", "font/ttf", board_web_font_start, board_web_font_end},
}};

std::string HtmlEscaped(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
    case '&':
      escaped += "&amp;";
      break;
    case '<':
      escaped += "&lt;";
      break;
    case '>':
      escaped += "&gt;";
      break;
    case '"':
      escaped += "&quot;";
      break;
    default:
      escaped += c;
    }
  }
  return escaped;
}

} // namespace

// The match is exact, case included. The views point into the program's own data, so they stay
// valid while it runs.
std::optional<WebFile> FindWebFile(std::string_view path) {
  for (const Entry &entry : kFiles) {
    if (entry.path == path) return WebFile{entry.type, {entry.start, static_cast<size_t>(entry.end - entry.start)}};
  }
  return std::nullopt;
}

std::string WebPageHtml(std::string_view title) {
  std::string page(board_web_index_start, static_cast<size_t>(board_web_index_end - board_web_index_start));
  const size_t at = page.find("@TITLE@");
  // The mark is 7 bytes long; its first occurrence alone is replaced, and a page without it goes
  // out unchanged.
  if (at != std::string::npos) page.replace(at, 7, HtmlEscaped(title));
  return page;
}

} // namespace board
