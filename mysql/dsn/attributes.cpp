/*
 * Encodes the client's attributes as one block of name and value texts, each preceded by its
 * length. BuildAttributeBlock gathers the pairs in a separate string first, because the block
 * opens with their total size in bytes. The caller's extra pairs come last, after the built-in
 * ones.
 */
#include "mysql/dsn/attributes.h"

#include <sys/utsname.h>

#include "mysql/dsn/address.h"

namespace mysql {
namespace {

void appendLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

void appendPair(std::string& out, std::string_view name, std::string_view value) {
  AppendLengthEncodedString(out, name);
  AppendLengthEncodedString(out, value);
}

// Splits at commas, then each piece at its first colon, so a value may hold colons but no comma.
// Pieces without a colon are dropped: "a:1,b,c:x:y" adds a = "1" and c = "x:y".
void appendExtraAttributes(std::string& out, std::string_view extra) {
  while (true) {
    size_t comma = extra.find(',');
    std::string_view piece = extra.substr(0, comma);
    size_t colon = piece.find(':');
    if (colon != std::string_view::npos) {
      appendPair(out, piece.substr(0, colon), piece.substr(colon + 1));
    }
    if (comma == std::string_view::npos) {
      return;
    }
    extra.remove_prefix(comma + 1);
  }
}

}  // namespace

// Up to 250 the value is its own single byte; above that a marker byte tells how many bytes
// follow, lowest first. 300 becomes FC 2C 01.
void AppendLengthEncodedInteger(std::string& out, uint64_t value) {
  if (value < 251) {
    out += static_cast<char>(value);
  } else if (value <= 0xFFFF) {
    out += '\xFC';
    appendLittleEndian(out, value, 2);
  } else if (value <= 0xFFFFFF) {
    out += '\xFD';
    appendLittleEndian(out, value, 3);
  } else {
    out += '\xFE';
    appendLittleEndian(out, value, 8);
  }
}

void AppendLengthEncodedString(std::string& out, std::string_view text) {
  AppendLengthEncodedInteger(out, text.size());
  out.append(text);
}

std::string PlatformName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  struct utsname name {};
  if (uname(&name) != 0) {
    return "unknown";
  }
  return name.machine;
#endif
}

std::string BuildAttributeBlock(std::string_view addr, std::string_view extraAttributes, int64_t pid) {
  std::string pairs;
  appendPair(pairs, "_client_name", kClientName);
  appendPair(pairs, "_os", "linux");
  appendPair(pairs, "_platform", PlatformName());
  appendPair(pairs, "_pid", std::to_string(pid));
  if (auto hostPort = SplitHostPort(addr); hostPort.splits() && !hostPort.host.empty()) {
    appendPair(pairs, "_server_host", hostPort.host);
  }
  appendExtraAttributes(pairs, extraAttributes);
  std::string block;
  AppendLengthEncodedInteger(block, pairs.size());
  block += pairs;
  return block;
}

}  // namespace mysql
