// Bounds-checked reading and writing of the protocol's integer and string encodings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mysql::protocol {

using Bytes = std::span<const uint8_t>;

inline std::string_view ViewAsText(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The first byte of a length-encoded integer: below kLengthNull it is the value itself; the
// others announce NULL or the size of the value that follows.
inline constexpr uint8_t kLengthNull = 0xFB;
inline constexpr uint8_t kLength2 = 0xFC;
inline constexpr uint8_t kLength3 = 0xFD;
inline constexpr uint8_t kLength8 = 0xFE;

// The size of the value that follows a length-encoded integer's first byte; 0 for 0xFF, and for
// a first byte that is the value itself or NULL.
inline size_t LengthPrefixSize(uint8_t first) {
  switch (first) {
    case kLength2:
      return 2;
    case kLength3:
      return 3;
    case kLength8:
      return 8;
    default:
      return 0;
  }
}

// Reads `count` (at most 8) little-endian bytes at p.
inline uint64_t ReadLittleEndian(const uint8_t* p, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    value |= uint64_t{p[i]} << (8 * i);
  }
  return value;
}

// Reads little-endian integers and strings from a payload. A read past the end sets failed()
// and returns zero or empty values; callers check failed() once at the end of a parse.
class ByteReader {
 public:
  explicit ByteReader(Bytes data) : data_(data) {}

  uint8_t u8();
  uint16_t u16();
  uint32_t u24();
  uint32_t u32();
  uint64_t u64();
  // A length-encoded integer; nullopt for the NULL marker 0xFB (not a failure).
  std::optional<uint64_t> lengthEncoded();
  // A length-encoded string; fails on the NULL marker.
  std::string_view lengthEncodedString();
  // Up to the next zero byte, which is consumed; fails when there is none.
  std::string_view nulTerminated();
  // Up to the next zero byte, or the end when there is none.
  std::string_view nulTerminatedOrRest();
  std::string_view fixed(size_t count);
  std::string_view rest();
  void skip(size_t count);

  size_t remaining() const { return failed_ ? 0 : data_.size() - position_; }
  bool atEnd() const { return remaining() == 0; }
  bool failed() const { return failed_; }

 private:
  bool take(size_t count);  // false (and failed) when fewer than count bytes remain
  uint64_t littleEndian(size_t count);

  Bytes data_;
  size_t position_ = 0;
  bool failed_ = false;
};

// Appends little-endian integers and strings to a byte string.
class ByteWriter {
 public:
  explicit ByteWriter(std::string& out) : out_(out) {}

  void u8(uint8_t value);
  void u16(uint16_t value);
  void u24(uint32_t value);
  void u32(uint32_t value);
  void u64(uint64_t value);
  void lengthEncoded(uint64_t value);
  void lengthEncodedString(std::string_view text);
  void nulTerminated(std::string_view text);
  void raw(std::string_view bytes);
  void zeros(size_t count);

 private:
  std::string& out_;
};

}  // namespace mysql::protocol
