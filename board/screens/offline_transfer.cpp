/*
 * Moves offline mail over the caller's line with ZMODEM: a packet of new messages down, a packet
 * of replies up. The menu's two actions go through Transfer, which wraps the call in an
 * OfflineCall, catches exceptions and holds the screen until a key is pressed. Both directions
 * work in a TransferDirectory and run an outside program through RunZmodem. State on the board
 * changes only after a completed transfer: lastread pointers after a download, posted replies
 * after an upload.
 */
#include "board/screens/offline_transfer.h"

#include "board/common/node_file.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <exception>

#include "board/network/scan.h"
#include "board/qwk/offline_mail.h"
#include "board/screens/zmodem_transfer.h"

namespace board {

namespace {

namespace fs = std::filesystem;

// 16 MiB, checked against the file itself before it is read into memory. The limit on bytes from
// the line follows from it: 2 x 16 + 1 = 33 MiB.
constexpr uintmax_t kMaxRepFile = 16u << 20;
// ZMODEM's escaping can double what a file weighs on the line, and framing adds some.
constexpr uint64_t kMaxUploadBytes = 2 * kMaxRepFile + (1u << 20);
// For the caller's estimate before the transfer: a good modem's rate, in bytes a second.
constexpr uint64_t kEstimateRate = 33600 / 10;

constexpr char kStartDownload[] = "\x02 Start your ZMODEM download now; Ctrl-X five times cancels it.\n";
constexpr char kStartUpload[] = "\x02 Start your ZMODEM upload of %s now; Ctrl-X five times cancels it.\n";

// The words fit both the node's log and the parentheses of the line shown to the caller.
std::string WhyNot(ZmodemOutcome::End end) {
  switch (end) {
  case ZmodemOutcome::End::Cancelled: return "cancelled";
  case ZmodemOutcome::End::HungUp: return "the line dropped";
  case ZmodemOutcome::End::TooLarge: return "more came than a reply packet may hold";
  case ZmodemOutcome::End::NoAnswer: return "no ZMODEM answer came";
  case ZmodemOutcome::End::CannotStart: return "ZMODEM could not be started";
  default: return "the transfer failed";
  }
}

} // namespace

void SendOfflineMail(OfflineCall &call, const UserRow &user) {
  call.show("\n\x02 Packing your new messages...\n");
  const OfflinePacket packet = PackOfflineMail(call.board, user, false, std::time(nullptr));
  // Two empty cases are told apart: no area chosen at all, and areas chosen but nothing new in
  // them.
  if (packet.areas.empty()) {
    call.show("\x06 None of the areas you may read is chosen for offline mail yet.\n");
    return;
  }
  if (packet.Empty()) {
    call.show("\x06 No new messages in your " + std::to_string(packet.areas.size()) + " offline mail areas.\n");
    return;
  }
  TransferDirectory directory(call.board.Directory());
  bool written = !directory.Path().empty();
  if (written) {
    // The stream lives in this block so that it is closed, and its buffer written out, before sz
    // opens the file.
    std::ofstream out(directory.Path() / packet.fileName, std::ios::binary);
    out.write(packet.bytes.data(), static_cast<std::streamsize>(packet.bytes.size()));
    written = static_cast<bool>(out);
  }
  if (!written) {
    call.note("qwk: cannot write " + user.name + "'s packet");
    call.show("\x06 Your packet cannot be made just now.\n");
    return;
  }
  // The added second covers the remainder and avoids "0 s": 10000 bytes give 10000 / 3360 = 2,
  // shown as 3, and 500 bytes give 1.
  const uint64_t seconds = packet.bytes.size() / kEstimateRate + 1;
  call.show("\x03 " + packet.fileName + ": " + std::to_string(packet.bytes.size()) + " bytes, " +
            std::to_string(packet.messages) + " messages, about " + std::to_string(seconds) + " s at 33600 bps\n");
  call.show(kStartDownload);

  ZmodemJob job;
  // The file is named without a path, so sz has to run in the job's directory.
  job.command = {"sz", "-b", "-e", "-q", packet.fileName};
  job.directory = directory.Path();
  const ZmodemOutcome outcome = RunZmodem(call.link, job);
  if (!outcome.Completed()) {
    call.note("qwk: " + user.name + "'s download did not complete: " + WhyNot(outcome.end));
    call.show("\n\x06 The download did not complete (" + WhyNot(outcome.end) + "); your messages stay new.\n");
    return;
  }
  // Must stay after the check for completion. Moved earlier, a broken download would mark messages
  // as read that the caller never got; this way the next packet holds them again.
  AdvanceOfflinePointers(call.board, user, packet);
  call.note("qwk: sent " + std::to_string(packet.messages) + " messages to " + user.name + ", " +
            TransferSummary(packet.bytes.size(), outcome.took));
  call.show("\n\x03 Sent " + packet.fileName + ": " + TransferSummary(packet.bytes.size(), outcome.took) + ".\n");
}

void ReceiveReplies(OfflineCall &call, const UserRow &user) {
  const std::string wanted = ReadQwkSettings(call.board.IniFile()).id + ".REP";
  TransferDirectory directory(call.board.Directory());
  if (directory.Path().empty()) {
    call.show("\x06 Uploads cannot be taken just now.\n");
    return;
  }
  char start[160];
  // snprintf cuts an overlong name to fit the buffer instead of writing past it.
  std::snprintf(start, sizeof start, kStartUpload, wanted.c_str());
  call.show(start);
  ZmodemJob job;
  job.command = {"rz", "-b", "-e", "-q", "-R", "-E"};
  job.directory = directory.Path();
  // This bounds what comes over the line, escapes and framing included; the size of the file is
  // checked separately below.
  job.inputLimit = kMaxUploadBytes;
  const ZmodemOutcome outcome = RunZmodem(call.link, job);
  if (!outcome.Completed()) {
    call.note("rep: " + user.name + "'s upload did not complete: " + WhyNot(outcome.end));
    call.show("\n\x06 The upload did not complete (" + WhyNot(outcome.end) + "); nothing was posted.\n");
    return;
  }
  // The packet is the file the caller sent under the board's name (any case).
  fs::path file;
  std::error_code error;
  // With the error_code form a directory that cannot be opened gives no entries, and `file` stays
  // empty. If several names differ only in case, the last one listed is taken.
  for (const auto &entry : fs::directory_iterator(directory.Path(), error)) {
    if (strcasecmp(entry.path().filename().c_str(), wanted.c_str()) == 0) file = entry.path();
  }
  if (file.empty()) {
    call.show("\n\x06 No " + wanted + " came; nothing was posted.\n");
    return;
  }
  // file_size returns the largest uintmax_t when it fails, so a file whose size cannot be told is
  // refused as well.
  if (fs::file_size(file, error) > kMaxRepFile || error) {
    call.show("\n\x06 " + wanted + " is larger than a reply packet may be; nothing was posted.\n");
    return;
  }
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  const RepOutcome replies = UnpackReplies(call.board, user, bytes, std::time(nullptr));
  // One problem refuses the whole packet. The caller is told that nothing was posted, so
  // UnpackReplies must not post part of a packet and also report a problem. Notes, in contrast,
  // are shown alongside the replies that were posted.
  if (!replies.problems.empty()) {
    for (const std::string &problem : replies.problems) call.show("\n\x06 " + problem);
    call.show("\n\x06 " + wanted + " was refused; nothing was posted.\n");
    call.note("rep: " + user.name + "'s " + wanted + " refused: " + replies.problems.front());
    return;
  }
  for (const auto &[area, number] : replies.posted) {
    call.show("\n\x03 Posted message " + std::to_string(number) + " in area " + std::to_string(area) + ".");
  }
  for (const std::string &note : replies.notes) call.show("\n\x06 " + note + ".");
  call.show("\n");
  call.note("rep: posted " + std::to_string(replies.posted.size()) + " replies from " + user.name);
  std::vector<int> areas;
  // One entry per reply, not per area: two replies in area 3 and one in area 7 give three entries,
  // with 3 twice.
  for (const auto &[area, number] : replies.posted) areas.push_back(area);
  ftn::ScanAfterPost(call.board, areas);
}

namespace {

MenuOutcome Transfer(MenuCall &call, const UserRow &user, bool download) {
  call.Doing(download ? "the QWK download" : "the REP upload");
  call.Activity(kOfflineTransfer);
  OfflineCall offline{call.BoardOf(), call.Link(), [&](const std::string &text) { call.Show(text, user); },
                      [&](const std::string &line) { call.Note(line); }};
  // Packing, unpacking and file work may throw. Caught here, the error goes to the log and the
  // caller gets one line and returns to the menu.
  try {
    download ? SendOfflineMail(offline, user) : ReceiveReplies(offline, user);
  } catch (const std::exception &error) {
    call.Note(std::string(download ? "qwk: " : "rep: ") + error.what());
    call.Show("\n\x06 That is not available just now.\n", user);
  }
  // After a hang-up there is nobody to press the key asked for below.
  if (call.Link().Closed()) return {};
  call.Doing("the menu");
  // The menu clears the screen: the outcome stays until the caller has read it.
  call.Show("\x02 Press a key.", user);
  call.Keys().Read(std::chrono::milliseconds(-1));
  return {};
}

} // namespace

MenuOutcome QwkDownload(MenuCall &call, const MenuChoice &choice) { return Transfer(call, choice.user, true); }
MenuOutcome RepUpload(MenuCall &call, const MenuChoice &choice) { return Transfer(call, choice.user, false); }

} // namespace board
