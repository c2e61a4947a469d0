/*
 * Finds the action for a kind of menu entry in one constant table, which the node consults once
 * the caller has chosen a key. Rows are matched by kind and not by position, so their order is
 * free; of two rows with the same kind the first would win.
 */
#include "board/node/menu_table.h"

#include <algorithm>
#include <iterator>

#include "board/screens/area_change.h"
#include "board/screens/menu.h"
#include "board/screens/message_editor.h"
#include "board/screens/message_reader.h"
#include "board/screens/offline_transfer.h"
#include "board/screens/page.h"
#include "board/screens/search.h"
#include "board/screens/settings.h"
#include "board/screens/who_online.h"

namespace board {

namespace {

using Kind = MenuEntry::Action;

// A new kind of entry: its value in MenuEntry::Action with its board.ini word, its action
// beside its screen, and a row here.
constexpr MenuAction kMenuActions[] = {
    {Kind::Module, RunModuleEntry, true},
    {Kind::ChangeArea, ChangeArea},
    {Kind::LogOff, LogOff},
    {Kind::ReadArea, ReadCurrentArea},
    {Kind::PostMessage, PostMessageAction},
    {Kind::NewMail, CheckNewMailAction},
    {Kind::ReadCombined, ReadCombinedAction},
    {Kind::QwkDownload, QwkDownload},
    {Kind::RepUpload, RepUpload},
    {Kind::Undo, UndoLastChange},
    {Kind::WhoOnline, WhoOnlineAction},
    {Kind::SendPage, SendPageAction},
    {Kind::Settings, SettingsAction},
    {Kind::Search, SearchAction},
};

} // namespace

const MenuAction *FindMenuAction(MenuEntry::Action kind) {
  const auto row = std::find_if(std::begin(kMenuActions), std::end(kMenuActions),
                                [kind](const MenuAction &action) { return action.kind == kind; });
  // Points into the static table, so the caller may keep it and must not free it. Node::Choose
  // tests for nullptr before it runs the action.
  return row == std::end(kMenuActions) ? nullptr : &*row;
}

} // namespace board
