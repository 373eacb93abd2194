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
