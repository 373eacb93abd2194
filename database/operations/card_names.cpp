/*
 * Stores each name as a length prefix, its bytes and a line feed, and reads the entries back in
 * the same order. Appending writes only to the last block, while an iterator holds a block index
 * and an offset and decodes one entry at a time. Both sides must keep the same layout, as nothing
 * else marks where an entry begins.
 */
#include "database/operations/card_names.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace operations {
namespace {

constexpr size_t kBlockSize = 1 << 20;
constexpr size_t kMaxLengthPrefix = 10;

// Seven bits a byte, lowest first, the top bit set on all but the last: 200 becomes 0xC8 0x01, and
// 0 still takes one byte.
size_t writeLength(char* out, uint64_t length) {
  size_t count = 0;
  while (length >= 0x80) {
    out[count++] = static_cast<char>((length & 0x7F) | 0x80);
    length >>= 7;
  }
  out[count++] = static_cast<char>(length);
  return count;
}

size_t readLength(const char* in, uint64_t& length) {
  length = 0;
  size_t count = 0;
  for (int shift = 0;; shift += 7) {
    auto byte = static_cast<uint8_t>(in[count++]);
    length |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      return count;
    }
  }
}

}  // namespace

void CardNames::Append(std::string_view name) {
  // Reserves the longest prefix a 64-bit length can need, so an entry never spans two blocks; a
  // name too large for a normal block gets one of its own size.
  size_t needed = kMaxLengthPrefix + name.size() + kLineFeedSize;
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < needed) {
    size_t capacity = std::max(kBlockSize, needed);
    blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(capacity), capacity, 0});
  }
  Block& block = blocks_.back();
  char* out = block.bytes.get() + block.used;
  size_t prefix = writeLength(out, name.size());
  std::memcpy(out + prefix, name.data(), name.size());
  out[prefix + name.size()] = '\n';
  block.used += prefix + name.size() + kLineFeedSize;
  ++count_;
}

void CardNames::Iterator::readLine() {
  const char* entry = names_->blocks_[block_].bytes.get() + offset_;
  uint64_t length = 0;
  size_t prefix = readLength(entry, length);
  line_ = {entry + prefix, length + kLineFeedSize};
  next_ = offset_ + prefix + line_.size();
}

CardNames::Iterator& CardNames::Iterator::operator++() {
  offset_ = next_;
  skipExhaustedBlocks();
  if (block_ < names_->blocks_.size()) {
    readLine();
  }
  return *this;
}

void CardNames::Iterator::skipExhaustedBlocks() {
  // Compares with the bytes used, not the capacity, because a block's tail may be unwritten.
  // Resetting the offset makes the final position equal to end().
  while (block_ < names_->blocks_.size() && offset_ >= names_->blocks_[block_].used) {
    ++block_;
    offset_ = 0;
  }
}

}  // namespace operations
