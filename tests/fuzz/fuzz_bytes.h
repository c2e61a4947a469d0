// The fuzzer's input read a byte at a time, zeros once it runs out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

class Bytes {
public:
  Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

} // namespace fuzz
