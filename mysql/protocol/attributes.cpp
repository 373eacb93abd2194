/*
 * Encodes the connection attributes as length-encoded names and values in one string. The pairs
 * are gathered in a buffer of their own, because their total length goes in front and is known
 * only once the last pair is in.
 */
#include "mysql/protocol/attributes.h"

#include <sys/utsname.h>

#include "mysql/protocol/bytes.h"

namespace mysql::protocol {
namespace {

void appendPair(std::string& out, std::string_view name, std::string_view value) {
  ByteWriter writer(out);
  writer.lengthEncodedString(name);
  writer.lengthEncodedString(value);
}

// From "a:b:c,d,e:" this appends a with "b:c" and e with an empty value, and skips d. An empty
// list is one piece without a colon, so it adds nothing.
void appendExtraAttributes(std::string& out, std::string_view extra) {
  while (true) {
    size_t comma = extra.find(',');
    // Without a comma the count is npos, which takes all that is left.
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

std::string GetPlatformName() {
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

std::string BuildAttributeBlock(std::string_view serverHost, std::string_view extraAttributes, int64_t pid) {
  std::string pairs;
  appendPair(pairs, "_client_name", kClientName);
  appendPair(pairs, "_os", "linux");
  appendPair(pairs, "_platform", GetPlatformName());
  appendPair(pairs, "_pid", std::to_string(pid));
  if (!serverHost.empty()) {
    appendPair(pairs, "_server_host", serverHost);
  }
  appendExtraAttributes(pairs, extraAttributes);
  std::string block;
  ByteWriter writer(block);
  writer.lengthEncoded(pairs.size());
  writer.raw(pairs);
  return block;
}

}  // namespace mysql::protocol
