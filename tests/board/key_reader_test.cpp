// The caller's keys read whole over a scripted link: what each client sends becomes the
// key it stands for, the bytes the modules decode for it, or nothing; a sequence split
// over packets is still one key; a sequence the board does not know is dropped whole.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "board/terminal/key_reader.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Packets with a gap before each, in the link's own time: a read whose wait is shorter
// than the gap before the next packet gets nothing (and the gap shrinks by the wait).
class PacketLink : public board::CallerLink {
public:
  void Send(std::string_view bytes, milliseconds gap = 0ms) { packets_.push_back({std::string(bytes), gap}); }
  std::string terminalType = "xterm";

  std::optional<uint8_t> ReadByte(milliseconds timeout) override {
    while (!packets_.empty() && packets_.front().bytes.empty()) packets_.pop_front();
    if (packets_.empty()) return std::nullopt;
    Packet &next = packets_.front();
    if (timeout >= 0ms && next.gap > timeout) {
      next.gap -= timeout;
      return std::nullopt;
    }
    next.gap = 0ms;
    const auto byte = static_cast<uint8_t>(next.bytes.front());
    next.bytes.erase(0, 1);
    return byte;
  }
  void Write(std::string_view) override {}
  int WindowRows() const override { return 0; }
  bool Remote() const override { return true; }
  bool Closed() const override { return false; }
  milliseconds SequenceWait() const override { return 100ms; }
  std::string TerminalType() const override { return terminalType; }

private:
  struct Packet {
    std::string bytes;
    milliseconds gap;
  };
  std::deque<Packet> packets_;
};

// Every key read until the link has nothing, as the bytes a module gets ("-" for a key
// that gives it none).
std::vector<std::string> ModuleView(board::KeyReader &reader) {
  std::vector<std::string> keys;
  while (auto press = reader.Read(-1ms)) {
    uint8_t room = 0;
    std::string_view bytes = board::ModuleBytes(*press, room);
    keys.push_back(bytes.empty() ? "-" : std::string(bytes));
  }
  return keys;
}

struct ClientKey {
  const char *sent;
  const char *module; // what the modules decode for it; "-": nothing reaches them
  uint16_t pcCode;    // for the console's key hook; 0: an ordinary character
};

// What common clients send, and the key each is.
const ClientKey kClientKeys[] = {
    {"\x1b[A", "\x1b[A", 0x4800},   {"\x1b[B", "\x1b[B", 0x5000},   {"\x1b[C", "\x1b[C", 0x4D00},
    {"\x1b[D", "\x1b[D", 0x4B00},   {"\x1bOA", "\x1b[A", 0x4800},   {"\x1bOB", "\x1b[B", 0x5000},
    {"\x1bOC", "\x1b[C", 0x4D00},   {"\x1bOD", "\x1b[D", 0x4B00},   {"\x1b[H", "\x1b[H", 0x4700},
    {"\x1b[1~", "\x1b[H", 0x4700},  {"\x1b[7~", "\x1b[H", 0x4700},  {"\x1bOH", "\x1b[H", 0x4700},
    {"\x1b[F", "\x1b[K", 0x4F00},   {"\x1b[4~", "\x1b[K", 0x4F00},  {"\x1b[8~", "\x1b[K", 0x4F00},
    {"\x1bOF", "\x1b[K", 0x4F00},   {"\x1b[K", "\x1b[K", 0x4F00},   {"\x1b[2~", "\xe0", 0x5200},
    {"\x1b[@", "\xe0", 0x5200},     {"\x1b[3~", "\x7f", 0x5300},    {"\x1b[5~", "-", 0x4900},
    {"\x1b[6~", "-", 0x5100},       {"\x1b[V", "-", 0x4900},        {"\x1b[U", "-", 0x5100},
    {"\x1bOP", "\x1bOP", 0x3B00},   {"\x1bOQ", "\x1bOQ", 0x3C00},   {"\x1bOR", "\x1bOR", 0x3D00},
    {"\x1bOS", "\x1bOS", 0x3E00},   {"\x1b[11~", "\x1bOP", 0x3B00}, {"\x1b[12~", "\x1bOQ", 0x3C00},
    {"\x1b[13~", "\x1bOR", 0x3D00}, {"\x1b[14~", "\x1bOS", 0x3E00}, {"\x1b[[A", "\x1bOP", 0x3B00},
    {"\x1b[[E", "-", 0x3F00},       {"\x1b[15~", "-", 0x3F00},      {"\x1b[17~", "-", 0x4000},
    {"\x1b[18~", "-", 0x4100},      {"\x1b[19~", "-", 0x4200},      {"\x1b[20~", "-", 0x4300},
    {"\x1b[21~", "-", 0x4400},      {"\x1b[23~", "-", 0x8500},      {"\x1b[24~", "-", 0x8600},
    {"\x1b[1;5D", "-", 0x7300},     {"\x1b[1;5C", "-", 0x7400},     {"\x1bOd", "-", 0x7300},
};

TEST(KeyReader, EachClientKeyBecomesTheModulesFormOrNothingWholeOrSplitIntoPackets) {
  for (const ClientKey &key : kClientKeys) {
    const std::string sent = key.sent;
    SCOPED_TRACE(sent.substr(1));
    for (bool split : {false, true}) {
      PacketLink link;
      board::KeyReader reader(link);
      if (split) {
        for (char byte : sent) link.Send(std::string(1, byte), 20ms);
      } else {
        link.Send(sent);
      }
      link.Send("5~", split ? 20ms : 0ms); // what a split-up key must not leave behind
      std::optional<board::KeyPress> press = reader.Read(-1ms);
      ASSERT_TRUE(press.has_value());
      ASSERT_EQ(press->kind, board::KeyPress::Kind::Named);
      EXPECT_EQ(board::FormsOf(press->key).pcCode, key.pcCode);
      uint8_t room = 0;
      const std::string_view module = board::ModuleBytes(*press, room);
      EXPECT_EQ(module.empty() ? std::string("-") : std::string(module), key.module);
      EXPECT_EQ(ModuleView(reader), (std::vector<std::string>{"5", "~"})) << "only the typed-ahead keys follow";
    }
  }
}

struct BadInput {
  const char *sent;
  std::vector<std::string> module;
};

TEST(KeyReader, LoneEscAndBadSequencesGiveWholeKeysAndNothingTheCallerDidNotType) {
  const BadInput cases[] = {
      {"\x1b", {"\x1b"}},                                 // the Esc key, once nothing followed
      {"\x1b\x1b[A", {"\x1b", "\x1b[A"}},                 // Esc, then Up
      {"\x1bx", {"\x1b", "x"}},                           // ESC before no sequence: Esc, then x
      {"\x1b[Zq", {"-", "q"}},                            // unknown: dropped whole
      {"\x1b[1;3Zq", {"-", "q"}},                         // unknown with parameters
      {"\x1bOxq", {"-", "q"}},                            // an SS3 the table does not hold
      {"\x1b[1;2;3;4;5;6;7;8;9;0;1;2;3Az", {"-", "z"}},   // overlong: dropped whole, final byte too
      {"\x1b[1\rz", {"-", "\r", "z"}},                    // cut short by a control byte
      {"\x1b[", {"-"}},                                   // cut off: dropped
      {"a\x7f\x08\r", {"a", "\x08", "\x08", "\r"}},       // xterm's Backspace (DEL) reaches them as BS
  };
  for (const BadInput &input : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(input.sent)));
    PacketLink link;
    board::KeyReader reader(link);
    link.Send(input.sent);
    EXPECT_EQ(ModuleView(reader), input.module);
  }
}

TEST(KeyReader, TheRestOfASequenceThatCameAfterItsEscWasDecidedIsDroppedWhole) {
  PacketLink link;
  board::KeyReader reader(link);
  link.Send("\x1b");
  link.Send("[15~", 150ms); // later than the link's wait (100 ms) for a byte after ESC
  link.Send("x");
  EXPECT_EQ(ModuleView(reader), (std::vector<std::string>{"\x1b", "-", "x"}));

  // Once a sequence has begun, a slow byte does not cut it.
  link.Send("\x1b[");
  link.Send("1", 400ms);
  link.Send("5~", 400ms);
  link.Send("\x1b[A", 150ms);
  EXPECT_EQ(ModuleView(reader), (std::vector<std::string>{"-", "\x1b[A"}));
}

TEST(KeyReader, BackspaceFollowsTheTerminalTypeUnlessTheSysopChose) {
  struct Case {
    const char *terminalType;
    std::optional<bool> rule;
    const char *module; // for DEL
  };
  const Case cases[] = {
      {"xterm-256color", std::nullopt, "\x08"}, {"PUTTY", std::nullopt, "\x08"}, {"linux", std::nullopt, "\x08"},
      {"", std::nullopt, "\x08"},               {"syncterm", std::nullopt, "\x7f"}, {"ANSI", std::nullopt, "\x7f"},
      {"syncterm", true, "\x08"},                {"xterm", false, "\x7f"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.terminalType);
    PacketLink link;
    link.terminalType = c.terminalType;
    board::KeyReader reader(link);
    reader.SetBackspaceRule(c.rule);
    link.Send("\x7f\x08");
    EXPECT_EQ(ModuleView(reader), (std::vector<std::string>{c.module, "\x08"}));
  }
}

TEST(KeyReader, TheFirstDroppedSequenceIsReportedOnceAsText) {
  PacketLink link;
  board::KeyReader reader(link);
  std::vector<std::string> reports;
  reader.OnFirstDrop([&](const std::string &line) { reports.push_back(line); });
  link.Send("\x1b[99~\x1b[Z\x1b[1;2;3;4;5;6;7;8;9;0;1;2;3;4A");
  EXPECT_EQ(ModuleView(reader), (std::vector<std::string>{"-", "-", "-"}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("ESC [99~"), std::string::npos) << reports[0];
}

} // namespace
