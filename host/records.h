// The host's records as byte blocks of a known size (binding.h has the layout table): the
// little-endian get/put helpers and one view per record. A field is read or written only
// through its view, whose offsets are checked against the record's size when compiled.
// Modules, board and the tests' fake host all use these; nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/binding.h"

namespace record {

constexpr uint16_t GetU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint32_t GetU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
constexpr void PutU16(uint8_t *p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}
constexpr void PutU32(uint8_t *p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// `Size` bytes at `bytes`; Byte is const uint8_t for a record that is only read.
template <size_t Size, class Byte = uint8_t> class View {
public:
  static constexpr size_t kSize = Size;
  explicit constexpr View(Byte *bytes) : bytes_(bytes) {}
  constexpr Byte *Bytes() const { return bytes_; }

protected:
  template <size_t Offset, size_t Length = 1> constexpr Byte *At() const {
    static_assert(Offset + Length <= Size, "field outside the record");
    return bytes_ + Offset;
  }
  template <size_t Offset> constexpr uint16_t U16() const { return GetU16(At<Offset, 2>()); }
  template <size_t Offset> constexpr uint32_t U32() const { return GetU32(At<Offset, 4>()); }
  template <size_t Offset> constexpr void SetU16(uint16_t value) const { PutU16(At<Offset, 2>(), value); }
  template <size_t Offset> constexpr void SetU32(uint32_t value) const { PutU32(At<Offset, 4>(), value); }

private:
  Byte *bytes_;
};

// 125 bytes, area n = bit (n - 1) % 8 of byte (n - 1) / 8. Numbers outside 1..1000 name no
// bit: Has answers false and Set/Clear/Flip change nothing.
template <class Byte = uint8_t> class BasicAreaSet : public View<AREA_SET_SIZE, Byte> {
public:
  using View<AREA_SET_SIZE, Byte>::View;
  static constexpr bool Holds(int area) { return area >= 1 && area <= AREA_SET_AREAS; }
  static constexpr uint8_t BitMask(int area) { return static_cast<uint8_t>(1u << ((area - 1) % 8)); }
  constexpr bool Has(int area) const { return Holds(area) && (ByteOf(area) & BitMask(area)) != 0; }
  constexpr void Set(int area) const {
    if (Holds(area)) ByteOf(area) |= BitMask(area);
  }
  constexpr void Clear(int area) const {
    if (Holds(area)) ByteOf(area) &= static_cast<uint8_t>(~BitMask(area));
  }
  constexpr void Flip(int area) const {
    if (Holds(area)) ByteOf(area) ^= BitMask(area);
  }

private:
  constexpr Byte &ByteOf(int area) const { return this->Bytes()[(area - 1) / 8]; }
};
using AreaSet = BasicAreaSet<uint8_t>;
using ConstAreaSet = BasicAreaSet<const uint8_t>;

template <class Byte = uint8_t> class BasicUserRecord : public View<USER_RECORD_SIZE, Byte> {
  using Base = View<USER_RECORD_SIZE, Byte>;

public:
  using Base::Base;
  constexpr int16_t IniKey() const { return static_cast<int16_t>(this->template U16<USER_INI_KEY>()); }
  constexpr int16_t ScreenLines() const { return static_cast<int16_t>(this->template U16<USER_SCREEN_LINES>()); }
  constexpr uint32_t Flags() const { return this->template U32<USER_FLAGS>(); }
  constexpr bool TakesCursorPositioning() const { return (Flags() & USER_FLAGS_CURSOR_POSITIONING) != 0; }
  constexpr int16_t CurrentArea() const { return static_cast<int16_t>(this->template U16<USER_CURRENT_AREA>()); }
  constexpr BasicAreaSet<Byte> MailCheck() const {
    return BasicAreaSet<Byte>(this->template At<USER_MAIL_CHECK_SET, AREA_SET_SIZE>());
  }
  constexpr BasicAreaSet<Byte> Combined() const {
    return BasicAreaSet<Byte>(this->template At<USER_COMBINED_SET, AREA_SET_SIZE>());
  }

  constexpr void SetIniKey(int16_t key) const { this->template SetU16<USER_INI_KEY>(static_cast<uint16_t>(key)); }
  constexpr void SetScreenLines(int16_t lines) const {
    this->template SetU16<USER_SCREEN_LINES>(static_cast<uint16_t>(lines));
  }
  constexpr void SetFlags(uint32_t flags) const { this->template SetU32<USER_FLAGS>(flags); }
  constexpr void SetCurrentArea(int16_t area) const {
    this->template SetU16<USER_CURRENT_AREA>(static_cast<uint16_t>(area));
  }
};
using UserRecord = BasicUserRecord<uint8_t>;
using ConstUserRecord = BasicUserRecord<const uint8_t>;

template <class Byte = uint8_t> class BasicConfigRecord : public View<CONFIG_RECORD_SIZE, Byte> {
public:
  using View<CONFIG_RECORD_SIZE, Byte>::View;
  constexpr int16_t NodeCount() const { return static_cast<int16_t>(this->template U16<CONFIG_NODE_COUNT>()); }
  constexpr void SetNodeCount(int16_t count) const {
    this->template SetU16<CONFIG_NODE_COUNT>(static_cast<uint16_t>(count));
  }
};
using ConfigRecord = BasicConfigRecord<uint8_t>;
using ConstConfigRecord = BasicConfigRecord<const uint8_t>;

// The name (zero-terminated, before the access words) and the three access words.
template <class Byte = uint8_t> class BasicAreaRecord : public View<AREA_RECORD_SIZE, Byte> {
public:
  using View<AREA_RECORD_SIZE, Byte>::View;
  // Room for the name and its terminator.
  static constexpr size_t kNameRoom = AREA_ACCESS_FIRST - AREA_NAME;
  constexpr const char *Name() const { return reinterpret_cast<const char *>(this->template At<AREA_NAME>()); }
  constexpr char *NameBytes() const { return reinterpret_cast<char *>(this->template At<AREA_NAME, kNameRoom>()); }
  constexpr uint16_t AccessFirst() const { return this->template U16<AREA_ACCESS_FIRST>(); }
  constexpr uint16_t AccessSecond() const { return this->template U16<AREA_ACCESS_SECOND>(); }
  constexpr uint16_t AccessThird() const { return this->template U16<AREA_ACCESS_THIRD>(); }
  constexpr void SetAccess(uint16_t first, uint16_t second, uint16_t third) const {
    this->template SetU16<AREA_ACCESS_FIRST>(first);
    this->template SetU16<AREA_ACCESS_SECOND>(second);
    this->template SetU16<AREA_ACCESS_THIRD>(third);
  }
};
using AreaRecord = BasicAreaRecord<uint8_t>;
using ConstAreaRecord = BasicAreaRecord<const uint8_t>;

// One node's record of the node activity file.
using NodeRecord = View<NODE_RECORD_SIZE>;
// Where node `node`'s record starts in the file (nodes from 1).
constexpr long NodeRecordOffset(int node) { return static_cast<long>(node - 1) * NODE_RECORD_SIZE; }

} // namespace record
