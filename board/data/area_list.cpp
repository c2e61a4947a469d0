/*
 * Turns the sysop's area list into an area set and a set back into a list. The set keeps neither
 * order nor repeats, so the text may come back in another form: "9,1-2,2-4" returns as "1-4,9".
 */
#include "board/data/area_list.h"

#include <charconv>

#include "board/common/error.h"
#include "host/binding.h"
#include "host/records.h"

namespace board {
namespace {

int ParseArea(std::string_view piece, std::string_view whole) {
  int area = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), area);
  // The number must fill the whole piece, so "4x" and " 4" are refused, and so is the empty piece
  // that "1,,2" or a comma at the end leaves.
  if (piece.empty() || error != std::errc() || end != piece.data() + piece.size() || area < 1 || area > AREA_SET_AREAS)
    throw BoardError("\"" + std::string(whole) + "\" is not a list of areas 1 to " + std::to_string(AREA_SET_AREAS) + " such as 1-4,9");
  return area;
}

} // namespace

bool InSet(const AreaSetBytes &set, int area) { return record::ConstAreaSet(set.data()).Has(area); }

void AddToSet(AreaSetBytes &set, int area) { record::AreaSet(set.data()).Set(area); }

AreaSetBytes ParseAreaList(std::string_view text) {
  AreaSetBytes set{};
  if (text.empty()) return set;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    size_t dash = piece.find('-');
    // Without a dash, `dash` is npos and substr takes the whole piece; low and high are then the
    // same area.
    int low = ParseArea(piece.substr(0, dash), text);
    int high = dash == std::string_view::npos ? low : ParseArea(piece.substr(dash + 1), text);
    if (high < low)
      throw BoardError("\"" + std::string(text) + "\": the range " + std::string(piece) + " runs backwards");
    for (int area = low; area <= high; ++area) AddToSet(set, area);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return set;
}

std::vector<int> AreasIn(const AreaSetBytes &set) {
  std::vector<int> areas;
  for (int area = 1; area <= AREA_SET_AREAS; ++area)
    if (InSet(set, area)) areas.push_back(area);
  return areas;
}

std::string FormatAreaList(const AreaSetBytes &set) {
  std::string text;
  std::vector<int> areas = AreasIn(set);
  for (size_t i = 0; i < areas.size();) {
    // j moves to the end of the unbroken run that starts at i. For 1, 2, 3, 4, 9 it goes from 0 to
    // 3, which gives "1-4"; i is then 4, which gives ",9".
    size_t j = i;
    while (j + 1 < areas.size() && areas[j + 1] == areas[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(areas[i]);
    if (j > i) text += "-" + std::to_string(areas[j]);
    i = j + 1;
  }
  return text;
}

} // namespace board
