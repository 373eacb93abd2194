/*
 * Decodes and encodes the protocol's integers and strings. On the reading side the position moves
 * only after a bounds check, and the first failure sticks: later reads give zero or empty values,
 * so a parse can run to its end before failed() is looked at. Strings are views into the payload,
 * not copies, and last only as long as its bytes. The writer builds wider integers from narrower
 * ones, low part first.
 */
#include "mysql/protocol/bytes.h"

#include <cstring>

namespace mysql::protocol {

// position_ never passes the size, so the subtraction cannot wrap, while position_ + count could
// for a huge count.
bool ByteReader::take(size_t count) {
  if (failed_ || data_.size() - position_ < count) {
    failed_ = true;
    return false;
  }
  return true;
}

uint8_t ByteReader::u8() { return static_cast<uint8_t>(littleEndian(1)); }

uint16_t ByteReader::u16() { return static_cast<uint16_t>(littleEndian(2)); }

uint32_t ByteReader::u24() { return static_cast<uint32_t>(littleEndian(3)); }

uint32_t ByteReader::u32() { return static_cast<uint32_t>(littleEndian(4)); }

uint64_t ByteReader::u64() { return littleEndian(8); }

uint64_t ByteReader::littleEndian(size_t count) {
  if (!take(count)) {
    return 0;
  }
  uint64_t value = ReadLittleEndian(data_.data() + position_, count);
  position_ += count;
  return value;
}

std::optional<uint64_t> ByteReader::lengthEncoded() {
  uint8_t first = u8();
  if (failed_) {
    // A failed read gives 0 rather than nullopt, which is kept for a real NULL.
    return 0;
  }
  if (first < kLengthNull) {
    return first;
  }
  if (first == kLengthNull) {
    return std::nullopt;
  }
  size_t size = LengthPrefixSize(first);
  if (size == 0) {  // 0xFF starts no length
    failed_ = true;
    return 0;
  }
  return littleEndian(size);
}

std::string_view ByteReader::lengthEncodedString() {
  std::optional<uint64_t> length = lengthEncoded();
  if (!length.has_value()) {
    failed_ = true;
    return {};
  }
  // The length comes from the peer and may need all 64 bits, so it is compared before the cast to
  // size_t below.
  if (failed_ || *length > remaining()) {
    failed_ = true;
    return {};
  }
  return fixed(static_cast<size_t>(*length));
}

std::string_view ByteReader::nulTerminated() {
  if (failed_ || position_ == data_.size()) {
    failed_ = true;
    return {};
  }
  const uint8_t* begin = data_.data() + position_;
  const void* nul = std::memchr(begin, 0, data_.size() - position_);
  if (nul == nullptr) {
    failed_ = true;
    return {};
  }
  size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - begin);
  std::string_view text = fixed(length);
  // Steps over the zero byte, which memchr found inside the data, so no further check is needed.
  position_ += 1;
  return text;
}

std::string_view ByteReader::nulTerminatedOrRest() {
  // Being at the end is no failure here, unlike in nulTerminated().
  if (failed_ || position_ == data_.size()) {
    return {};
  }
  const uint8_t* begin = data_.data() + position_;
  if (std::memchr(begin, 0, data_.size() - position_) == nullptr) {
    return rest();
  }
  return nulTerminated();
}

std::string_view ByteReader::fixed(size_t count) {
  if (!take(count)) {
    return {};
  }
  std::string_view text = ViewAsText(data_.subspan(position_, count));
  position_ += count;
  return text;
}

std::string_view ByteReader::rest() { return fixed(remaining()); }

void ByteReader::skip(size_t count) {
  if (take(count)) {
    position_ += count;
  }
}

void ByteWriter::u8(uint8_t value) { out_.push_back(static_cast<char>(value)); }

void ByteWriter::u16(uint16_t value) {
  u8(static_cast<uint8_t>(value));
  u8(static_cast<uint8_t>(value >> 8));
}

void ByteWriter::u24(uint32_t value) {
  u16(static_cast<uint16_t>(value));
  u8(static_cast<uint8_t>(value >> 16));
}

void ByteWriter::u32(uint32_t value) {
  u16(static_cast<uint16_t>(value));
  u16(static_cast<uint16_t>(value >> 16));
}

void ByteWriter::u64(uint64_t value) {
  u32(static_cast<uint32_t>(value));
  u32(static_cast<uint32_t>(value >> 32));
}

// Picks the shortest form: 250 is the single byte FA, 251 becomes FC FB 00 because FB alone would
// mean NULL, and 65536 becomes FD 00 00 01.
void ByteWriter::lengthEncoded(uint64_t value) {
  if (value < kLengthNull) {
    u8(static_cast<uint8_t>(value));
  } else if (value <= 0xFFFF) {
    u8(kLength2);
    u16(static_cast<uint16_t>(value));
  } else if (value <= 0xFFFFFF) {
    u8(kLength3);
    u24(static_cast<uint32_t>(value));
  } else {
    u8(kLength8);
    u64(value);
  }
}

void ByteWriter::lengthEncodedString(std::string_view text) {
  lengthEncoded(text.size());
  raw(text);
}

void ByteWriter::nulTerminated(std::string_view text) {
  raw(text);
  u8(0);
}

void ByteWriter::raw(std::string_view bytes) { out_.append(bytes); }

void ByteWriter::zeros(size_t count) { out_.append(count, '\0'); }

}  // namespace mysql::protocol
