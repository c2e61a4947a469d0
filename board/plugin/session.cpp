#include "board/plugin/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "board/common/board_file.h"
#include "board/common/cp437.h"

namespace board {
namespace {

using std::chrono::milliseconds;

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
// After a remote ESC the modules poll SEQUENCE_POLLS times, without pause, for the rest of
// a key sequence.
constexpr size_t kKeyboardBuffer = 15; // the PC BIOS buffer's keys
constexpr int kInterruptKeyboard = 0x16;
constexpr int kInterruptDos = 0x21;
constexpr int kSetDate = 0x2B;
constexpr int kStoreKeystroke = 0x05;
// While board.db refuses the caller's flips, how often an idle module's polls try again.
constexpr std::chrono::seconds kStoreRetryEvery{3};

void AddChange(SetChange &pending, const SetChange &change) {
  if (!change.Changed()) return;
  if (!pending.Changed()) {
    pending = change;
    return;
  }
  pending.after = MergeChangedBits(pending.after, change);
}

void DescribeSet(std::string &text, const char *name, const SetChange &change) {
  if (!change.Changed()) return;
  std::string on, off;
  for (int area = 1; area <= AREA_SET_AREAS; ++area) {
    const size_t byte = static_cast<size_t>((area - 1) / 8);
    const auto bit = static_cast<uint8_t>(1u << ((area - 1) % 8));
    const bool was = (change.before[byte] & bit) != 0, is = (change.after[byte] & bit) != 0;
    if (was != is) (is ? on : off) += (is ? " +" : " -") + std::to_string(area);
  }
  text += (text.empty() ? "" : ", ") + std::string(name) + on + off;
}
constexpr milliseconds kResizeLook{250}; // how often a module's wait for a key looks at the window's size

Session *current = nullptr;

} // namespace

void PendingSets::Add(const SetChange &mail, const SetChange &comb) {
  AddChange(mailCheck, mail);
  AddChange(combined, comb);
}

UserRow PendingSets::Over(UserRow row) const {
  if (mailCheck.Changed()) row.mailCheck = MergeChangedBits(row.mailCheck, mailCheck);
  if (combined.Changed()) row.combined = MergeChangedBits(row.combined, combined);
  return row;
}

std::string PendingSets::Describe() const {
  std::string text;
  DescribeSet(text, "mail check", mailCheck);
  DescribeSet(text, "combined", combined);
  return text;
}

Session *Session::Current() { return current; }

Session::Running::Running(Session &session) : previous_(current) { current = &session; }
Session::Running::~Running() { current = previous_; }

Session::Session(CallerLink &link, BoardLog &log, SessionSetup setup)
    : link_(link), log_(log), row_(std::move(setup.user)), node_(setup.node),
      systemDirectory_(std::move(setup.systemDirectory)), clock_(std::move(setup.clock)), output_(setup.terminal),
      ahead_(std::move(setup.ahead)), ownKeys_(link), keys_(setup.keys != nullptr ? *setup.keys : ownKeys_), store_(setup.store),
      storedMailCheck_(row_.mailCheck), storedCombined_(row_.combined),
      pending_(setup.pending != nullptr ? *setup.pending : ownPending_), startMailCheck_(row_.mailCheck),
      startCombined_(row_.combined) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  keys_.SetBackspaceRule(row_.delIsBackspace);
  if (setup.terminal.ansi && setup.shadowScreen) {
    shadow_.emplace(setup.terminal.utf8);
    output_.MarkClears(true);
  }
  int lines = ScreenRows(row_, link_.WindowRows());
  moduleRows_ = flushedRows_ = link_.WindowRows();
  moduleColumns_ = flushedColumns_ = link_.WindowColumns();
  uint32_t flags = row_.terminalFlags;
  if (!setup.terminal.ansi) flags &= ~static_cast<uint32_t>(USER_FLAGS_CURSOR_POSITIONING);
  const record::UserRecord user(user_.data());
  user.SetIniKey(static_cast<int16_t>(row_.iniKey));
  user.SetScreenLines(static_cast<int16_t>(std::clamp(lines, 1, 0x7FFF)));
  user.SetFlags(flags);
  std::copy(row_.mailCheck.begin(), row_.mailCheck.end(), user.MailCheck().Bytes());
  std::copy(row_.combined.begin(), row_.combined.end(), user.Combined().Bytes());
  user.SetCurrentArea(static_cast<int16_t>(row_.currentArea));
  record::ConfigRecord(config_.data()).SetNodeCount(static_cast<int16_t>(setup.nodeCount));
  areas_ = setup.areaTable ? std::move(setup.areaTable) : AreaTable::Make(std::move(setup.areas));
}

Session::~Session() {
  for (FILE *file : files_) std::fclose(file);
}

AreaSetBytes Session::MailCheckSet() const {
  AreaSetBytes set;
  std::copy_n(record::ConstUserRecord(user_.data()).MailCheck().Bytes(), set.size(), set.begin());
  return set;
}

AreaSetBytes Session::CombinedSet() const {
  AreaSetBytes set;
  std::copy_n(record::ConstUserRecord(user_.data()).Combined().Bytes(), set.size(), set.begin());
  return set;
}

// --- Output ---------------------------------------------------------------------------------

void Session::Print(std::string_view cp437) { output_.Text(cp437); }
void Session::PutCharacter(int character) { output_.Character(static_cast<uint8_t>(character)); }
void Session::MoveCursor(int column, int row) { output_.MoveCursor(column, row); }
void Session::SetColour(int attribute) { output_.SetAttribute(attribute); }

// The module's bytes for the caller: the difference from what they were sent, or, while
// the window is not the size the module draws for, its screen cut to the window.
std::string Session::ToCaller(std::string_view bytes, size_t clearAt) {
  const int rows = link_.WindowRows(), columns = link_.WindowColumns();
  const bool resized = rows != flushedRows_ || columns != flushedColumns_;
  flushedRows_ = rows;
  flushedColumns_ = columns;
  const bool apart = moduleRows_ > 0 && moduleColumns_ > 0 && rows > 0 && columns > 0 &&
                     (rows != moduleRows_ || columns != moduleColumns_);
  if (!apart && !clipped_) return bytes.empty() ? std::string() : shadow_->Flush(bytes, clearAt, rows, columns);
  // The module's screen, at its own size; what that would send is not for this window.
  if (!bytes.empty()) shadow_->Flush(bytes, clearAt, moduleRows_, moduleColumns_);
  shadow_->Settle();
  if (!shadow_->Known()) {
    // No model of the screen to paint from: the stream as it is, and a full paint later.
    clipped_.reset();
    return std::string(bytes);
  }
  if (!apart) {
    // Back at the module's size: painted whole, which is what the shadow holds as sent.
    clipped_.reset();
    return shadow_->Repaint(rows, columns);
  }
  if (resized || !clipped_) clipped_.emplace(output_.Settings().utf8);
  return clipped_->Flush(shadow_->Repaint(rows, columns), 0, rows, columns);
}

void Session::Flush() {
  const size_t clearAt = output_.ClearAt();
  std::string bytes = output_.Take();
  const bool resized = Resized();
  if (bytes.empty() && ahead_.empty() && !resized) return;
  if (shadow_ && (!bytes.empty() || resized)) bytes = ToCaller(bytes, clearAt);
  bytes.insert(0, ahead_);
  ahead_.clear();
  TryStore();
  link_.Write(bytes);
  if (shadow_ && !clipped_) {
    const std::string mend = shadow_->Settle();
    if (!mend.empty()) link_.Write(mend);
  }
}

void Session::StoreChanges() {
  const AreaSetBytes mailCheck = MailCheckSet();
  const AreaSetBytes combined = CombinedSet();
  if (store_ == nullptr) return;
  pending_.Add({storedMailCheck_, mailCheck}, {storedCombined_, combined});
  storedMailCheck_ = mailCheck;
  storedCombined_ = combined;
  if (!pending_.Any()) return;
  store_->StoreChangedSets(row_.id, pending_.mailCheck, pending_.combined);
  pending_ = {};
}

bool Session::TryStore() noexcept {
  lastStoreTry_ = std::chrono::steady_clock::now();
  try {
    StoreChanges();
    if (storeFailing_) log_.Host("stored the changed area sets kept since the store refused them");
    storeFailing_ = false;
    return true;
  } catch (const std::exception &error) {
    // The flips stay pending and are tried again at the next output, every few seconds and at the end.
    if (!storeFailing_) log_.Host(std::string("cannot store the changed area sets yet: ") + error.what());
    storeFailing_ = true;
    return false;
  }
}

void Session::TakeStoredSets() {
  if (store_ == nullptr) return;
  try {
    // The row's change mark first: the whole row is read only when some writer changed it.
    const std::optional<int64_t> changes = store_->UserChanges(row_.id);
    if (!changes || *changes == seenChanges_) return;
    // The row as this run last stored or took it: anything else is another writer's change.
    std::optional<UserRow> stored = store_->FindUser(row_.name);
    if (!stored || stored->id != row_.id) {
      seenChanges_ = *changes; // renamed away: looked at again only when it changes again
      return;
    }
    if (stored->mailCheck == storedMailCheck_ && stored->combined == storedCombined_) {
      seenChanges_ = stored->changes;
      return;
    }
    // The run's pending flips first, so the row read next holds them; while the store
    // refuses them the module keeps the sets it shows.
    if (storeFailing_ || !TryStore()) return;
    stored = store_->FindUser(row_.name);
    if (!stored || stored->id != row_.id) return;
    const record::UserRecord user(user_.data());
    auto take = [](uint8_t *record, AreaSetBytes &seen, AreaSetBytes &start, const AreaSetBytes &now) {
      start = MergeChangedBits(start, {seen, now});
      seen = now;
      std::copy(now.begin(), now.end(), record);
    };
    take(user.MailCheck().Bytes(), storedMailCheck_, startMailCheck_, stored->mailCheck);
    take(user.Combined().Bytes(), storedCombined_, startCombined_, stored->combined);
    seenChanges_ = stored->changes;
  } catch (const std::exception &error) {
    // The module goes on with the sets it has; the next key looks again.
    log_.Host(std::string("cannot read the stored area sets: ") + error.what());
  }
}

void Session::Finish() {
  if (output_.Settings().ansi) output_.Raw("\x1b[0m");
  Flush();
}

// --- Input ----------------------------------------------------------------------------------

// One key from the reader into the module's input: for a remote terminal the bytes the
// module decodes for it (none for a key it has no sequence for), for the console the PC
// key code for the hook or the character.
void Session::Pump(milliseconds timeout) {
  std::optional<KeyPress> press = keys_.Read(timeout);
  if (!press) return;
  if (link_.Remote()) {
    uint8_t character = 0;
    for (char byte : ModuleBytes(*press, character))
      input_.push_back({Input::Kind::Character, static_cast<uint8_t>(byte), true, false});
    return;
  }
  if (press->kind == KeyPress::Kind::Character) {
    input_.push_back({Input::Kind::Character, press->character, false, false});
  } else if (press->kind == KeyPress::Kind::Named) {
    input_.push_back({Input::Kind::HookKey, FormsOf(press->key).pcCode, false, false});
  }
}

bool Session::Deliver(uint16_t key) { return hook_ != nullptr && hook_(hookContext_, key) == 1; }

// The next character for the module, handing the extended keys before it to the hook in
// their turn. Polling (wait false): a key the hook took ends the poll with 0, so that the
// module reads that key before any character typed after it.
int Session::NextCharacter(bool wait) {
  Flush();
  if (storeFailing_ && std::chrono::steady_clock::now() - lastStoreTry_ >= kStoreRetryEvery) TryStore();
  while (true) {
    if (input_.empty()) {
      if (!wait && sequencePolls_ > 0) {
        --sequencePolls_;
        lastRemote_ = false;
        return 0;
      }
      // A module waiting for a key still gets its screen fitted to a resized window at once.
      Pump(wait ? (shadow_ ? kResizeLook : milliseconds(-1)) : PollWait());
      if (Resized()) Flush();
    }
    while (!input_.empty()) {
      Input next = input_.front();
      input_.pop_front();
      if (next.kind == Input::Kind::HookKey) {
        if (Deliver(next.value) && !wait) return 0;
        continue;
      }
      lastRemote_ = next.remote;
      // A remote ESC with nothing behind it is a whole Esc key.
      sequencePolls_ = !wait && next.remote && next.value == kEsc && input_.empty() ? SEQUENCE_POLLS : 0;
      TakeStoredSets();
      return next.value;
    }
    if (link_.Closed() && !keys_.Holding()) {
      // The caller is gone: Esc, from the keyboard, so every module's loop ends.
      lastRemote_ = false;
      return kEsc;
    }
    if (!wait) {
      lastRemote_ = false;
      return 0;
    }
  }
}

// An idle module polls without end; its poll sleeps until a key comes, the clock it reads
// turns to the next second (its screen may show the time, its waits count seconds), or
// the link's inactivity limit runs out, whichever is first. So an idle node wakes once a
// second.
milliseconds Session::PollWait() const {
  auto now = clock_();
  auto tick = std::chrono::floor<std::chrono::seconds>(now) + std::chrono::seconds(1);
  // Rounded up, so the wake comes after the tick, not a hair before it.
  milliseconds untilTick = std::chrono::ceil<milliseconds>(tick - now);
  return std::max(milliseconds(1), std::min(untilTick, link_.IdleLeft()));
}

uint32_t Session::Time() const {
  return static_cast<uint32_t>(std::chrono::system_clock::to_time_t(clock_()));
}

int Session::PollCharacter() { return NextCharacter(false); }
int Session::WaitCharacter() { return NextCharacter(true); }

int Session::YesNo(int value) {
  bool enterMeansYes = value != 0;
  Print(enterMeansYes ? "[Y/n] " : "[y/N] ");
  bool yes = false;
  while (true) {
    if (link_.Closed() && input_.empty()) break;
    int character = WaitCharacter();
    if (character == 'Y' || character == 'y') {
      yes = true;
      break;
    }
    if (character == 'N' || character == 'n') break;
    if (character == kEnter || character == kLineFeed) {
      yes = enterMeansYes;
      break;
    }
  }
  Print(yes ? "Yes" : "No");
  Flush();
  return yes ? 1 : 0;
}

void Session::InstallHook(int type, KeyFilter filter, void *context) {
  if (type != KEY_HOOK_TYPE || filter == nullptr) return;
  hook_ = filter;
  hookContext_ = context;
}

void Session::RemoveHook(int type, KeyFilter filter, void *context) {
  if (type != KEY_HOOK_TYPE || filter != hook_ || context != hookContext_) return;
  hook_ = nullptr;
  hookContext_ = nullptr;
}

void Session::DropHook() {
  hook_ = nullptr;
  hookContext_ = nullptr;
}

bool Session::StuffKey(uint16_t cx) {
  size_t stuffed =
      static_cast<size_t>(std::count_if(input_.begin(), input_.end(), [](const Input &i) { return i.stuffed; }));
  if (stuffed >= kKeyboardBuffer) return false;
  auto character = static_cast<uint8_t>(cx & 0xFF);
  auto scan = static_cast<uint8_t>(cx >> 8);
  if (character != 0) {
    input_.push_back({Input::Kind::Character, character, false, true});
  } else if (scan != 0) {
    input_.push_back({Input::Kind::HookKey, static_cast<uint16_t>(scan << 8), false, true});
  }
  return true;
}

// There is no BIOS here. INT 16h AH = 05h (store a keystroke) puts the key into the
// caller's input as a keystroke of the local keyboard and answers AL = 00h, or 01h when 15
// keys are already waiting. INT 21h AH = 2Bh (set the date) is refused with AL = FFh, as
// DOS refuses an impossible date, since the host sets no date (and so a multitasker check
// finds none). Every other interrupt leaves the registers as they came.
void Session::Interrupt(int number, const Registers *in, Registers *out) {
  if (in == nullptr || out == nullptr) return;
  Registers registers = *in;
  if (number == kInterruptKeyboard && (registers.ax >> 8) == kStoreKeystroke) {
    bool stored = StuffKey(registers.cx);
    registers.ax = static_cast<uint16_t>((registers.ax & 0xFF00) | (stored ? 0x00 : 0x01));
  } else if (number == kInterruptDos && (registers.ax >> 8) == kSetDate) {
    registers.ax = static_cast<uint16_t>(registers.ax | 0x00FF);
  }
  *out = registers;
}

// --- Board data ---------------------------------------------------------------------------

int Session::ReadArea(int area, void *record) const {
  const AreaRow *found = areas_->Find(area);
  if (found == nullptr || record == nullptr) return 0;
  const std::string &name = *areas_->Cp437Name(area);
  const record::AreaRecord view(static_cast<uint8_t *>(record));
  std::memset(view.Bytes(), 0, view.kSize);
  const size_t length = std::min(name.size(), view.kNameRoom - 1);
  std::memcpy(view.NameBytes(), name.data(), length);
  view.SetAccess(found->access[0], found->access[1], found->access[2]);
  return 1;
}

// First word: the lowest security level that may enter the area. Second and third words:
// flag masks over the user's 32 access flags (second: flags 1-16, the low half; third:
// flags 17-32, the high half); the user must hold every flag either mask names.
int Session::AccessAllowed(uint16_t first, uint16_t second, uint16_t third) const {
  return MayAccess(row_, {first, second, third}) ? 1 : 0;
}

int Session::AreaCount() const { return areas_->Highest(); }

int Session::ReadIni(const char *path, const char *key, char *buffer, int capacity) {
  std::string why;
  IniCopy result = ReadIniValueInto(path, key, buffer, capacity, &why);
  if (result == IniCopy::TooLong)
    log_.Host(std::string("the value of ") + key + " in " + path + " is longer than the module's room; left out");
  if (result == IniCopy::Unreadable)
    log_.Host(std::string("cannot read ") + path + " (" + why + "); the module gets no value for " + key);
  return result == IniCopy::Found ? 1 : 0;
}

void Session::ModuleLog(int level, std::string_view cp437) { log_.Module(level, cp437); }

// --- Files ------------------------------------------------------------------------------------

void *Session::OpenFile(const char *path, const char *mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  const std::string_view how(mode);
  const bool update = how.find('+') != std::string_view::npos;
  FILE *file = nullptr;
  if (how.starts_with('r') && !update) {
    file = std::fopen(path, "rb");
  } else if (how.starts_with('r') || how.starts_with('w') || how.starts_with('a')) {
    // What a module writes goes through no link a local user planted, and is its owner's alone.
    int flags = update ? O_RDWR : O_WRONLY;
    if (!how.starts_with('r')) flags |= O_CREAT;
    if (how.starts_with('w')) flags |= O_TRUNC;
    if (how.starts_with('a')) flags |= O_APPEND;
    if (how.find('x') != std::string_view::npos) flags |= O_EXCL;
    const int fd = OpenBoardFile(path, flags);
    if (fd < 0 && (errno == ELOOP || errno == EINVAL)) log_.Host("refused a module's file: " + OpenFailure(path, errno));
    const char *streamMode = how.starts_with('r') ? "r+b" : how.starts_with('w') ? (update ? "w+b" : "wb")
                                                                                  : (update ? "a+b" : "ab");
    file = fd >= 0 ? ::fdopen(fd, streamMode) : nullptr;
    if (fd >= 0 && file == nullptr) ::close(fd);
  }
  if (file != nullptr) files_.insert(file);
  return file;
}

int Session::Seek(void *file, int32_t position) {
  auto found = files_.find(static_cast<FILE *>(file));
  if (found == files_.end() || position < 0) return -1;
  return std::fseek(*found, position, SEEK_SET) == 0 ? 0 : -1;
}

int Session::CloseFile(void *file) {
  auto found = files_.find(static_cast<FILE *>(file));
  if (found == files_.end()) return EOF;
  FILE *open = *found;
  files_.erase(found);
  return std::fclose(open);
}

size_t Session::WriteFile(const void *buffer, size_t size, size_t count, void *file) {
  auto found = files_.find(static_cast<FILE *>(file));
  if (found == files_.end() || buffer == nullptr) return 0;
  size_t written = std::fwrite(buffer, size, count, *found);
  // A DOS write is done when it returns: what the disk refuses (full, gone) must show in
  // the answer, not in a close whose result nobody reads.
  return std::fflush(*found) == 0 ? written : 0;
}

char *Session::NextToken(char *text, const char *delimiters) {
  if (delimiters == nullptr) return nullptr;
  if (text == nullptr && tokenPlace_ == nullptr) return nullptr;
  return strtok_r(text, delimiters, &tokenPlace_);
}

} // namespace board
