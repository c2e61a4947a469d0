// The full-screen editor on a message at its 1000-line limit, in-process, the keys scripted
// on a link that only counts what it is sent, on an 80x25 ANSI screen. Each run opens the
// editor (the text taken up, the first screen drawn) and plays the keys; bytes_per_key is
// what the keys cost on the wire beyond the first screen: typing a line redraws its row
// and the status line, PgUp a screen of text rows.
#include <benchmark/benchmark.h>

#include <string>

#include "board/screens/caller_text.h"
#include "board/screens/full_screen_editor.h"
#include "board/terminal/caller_link.h"
#include "board/terminal/key_reader.h"

namespace {

class CountingLink : public board::CallerLink {
public:
  explicit CountingLink(const std::string &keys) : keys_(keys) {}
  std::optional<uint8_t> ReadByte(std::chrono::milliseconds) override {
    if (at_ == keys_.size()) return std::nullopt;
    return static_cast<uint8_t>(keys_[at_++]);
  }
  void Write(std::string_view bytes) override { written += bytes.size(); }
  int WindowRows() const override { return 25; }
  int WindowColumns() const override { return 80; }
  bool Remote() const override { return true; }
  bool Closed() const override { return at_ == keys_.size(); }
  size_t written = 0;

private:
  const std::string &keys_;
  size_t at_ = 0;
};

const std::string &FullMessage() {
  static const std::string body = [] {
    std::string text;
    for (int i = 0; i < 999; ++i) text += "Line " + std::to_string(i + 1) + " of a message written to its limit.\n";
    return text;
  }();
  return body;
}

// The bytes sent for opening the editor and playing `keys`.
size_t Edit(const std::string &keys) {
  CountingLink link(keys);
  board::KeyReader reader(link);
  board::CallerText text(link, reader, {});
  board::FullScreenCall call{text, [] { return 25; }, [] { return 80; }, "All", "At the limit", {},
                             [](const std::string &) { return true; }};
  board::FullScreenEditor editor(std::move(call), FullMessage(), false);
  editor.Run();
  return link.written;
}

void Play(benchmark::State &state, const std::string &keys, size_t count) {
  const size_t opening = Edit({});
  size_t bytes = 0;
  for (auto _ : state) bytes = Edit(keys);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  state.counters["bytes_per_key"] = static_cast<double>(bytes - opening) / static_cast<double>(count);
}

void TypeALine(benchmark::State &state) { Play(state, std::string(60, 'x') + "\r", 61); }
BENCHMARK(TypeALine)->Name("editor/type_a_line")->Unit(benchmark::kMicrosecond);

void PageUpThrough(benchmark::State &state) {
  std::string keys;
  for (int i = 0; i < 40; ++i) keys += "\x1b[5~";
  Play(state, keys, 40);
}
BENCHMARK(PageUpThrough)->Name("editor/page_up")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
