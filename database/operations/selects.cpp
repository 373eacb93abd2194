#include "database/operations/selects.h"

#include <algorithm>
#include <cstring>

namespace operations {
namespace {

constexpr std::string_view kCardNameQuery = "SELECT Name FROM CardPrinting;";
constexpr size_t kBlockSize = 1 << 20;
constexpr size_t kMaxLengthPrefix = 10;
constexpr size_t kLineFeedSize = 1;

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

CardNames::Iterator CardNames::begin() const {
  Iterator first(this, 0, 0);
  return blocks_.empty() ? end() : first;
}

std::string_view CardNames::Iterator::operator*() const {
  std::string_view line = GetLine();
  return line.substr(0, line.size() - kLineFeedSize);
}

std::string_view CardNames::Iterator::GetLine() const {
  const Block& block = names_->blocks_[block_];
  uint64_t length = 0;
  size_t prefix = readLength(block.bytes.get() + offset_, length);
  return {block.bytes.get() + offset_ + prefix, length + kLineFeedSize};
}

CardNames::Iterator& CardNames::Iterator::operator++() {
  const Block& block = names_->blocks_[block_];
  uint64_t length = 0;
  size_t prefix = readLength(block.bytes.get() + offset_, length);
  offset_ += prefix + length + kLineFeedSize;
  skipExhaustedBlocks();
  return *this;
}

void CardNames::Iterator::skipExhaustedBlocks() {
  while (block_ < names_->blocks_.size() && offset_ >= names_->blocks_[block_].used) {
    ++block_;
    offset_ = 0;
  }
}

std::pair<CardNames, mysql::Status> GetAllCardNames(mysql::DatabaseHandle& handle) {
  CardNames cardNames;
  mysql::Result<mysql::ResultRows> rows = handle.Query(kCardNameQuery);
  if (!rows.ok()) {
    return {CardNames(), std::move(rows).error()};
  }
  std::string_view cardName;
  while (rows->Next()) {
    if (mysql::Status scanned = rows->ScanText(cardName); !scanned.ok()) {
      (void)rows->Close();
      return {std::move(cardNames), std::move(scanned)};
    }
    cardNames.Append(cardName);
  }
  // A failure while reading the rows is reported, never taken for the end of the list.
  if (const std::optional<mysql::Error>& failure = rows->Err()) {
    mysql::Error error = *failure;
    (void)rows->Close();
    return {std::move(cardNames), std::move(error)};
  }
  (void)rows->Close();
  return {std::move(cardNames), mysql::Status()};
}

}  // namespace operations
