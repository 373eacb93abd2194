/*
 * Percent-escapes text byte by byte and turns it back. The public functions choose between two
 * variants of one escaper and one unescaper: which bytes stay as they are, and whether a blank
 * travels as "+". Text must be read by the counterpart of its writer, because the path form leaves
 * a real "+" in place, which the query form would read as a blank.
 */
#include "mysql/dsn/escape.h"

#include <cstdint>

#include "common/digits.h"
#include "mysql/base/quote.h"

namespace mysql {
namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isUnreserved(unsigned char c) { return isAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// "/" and "?" are not kept, so an escaped database name cannot add to the characters at which
// ParseConnectionString splits.
bool staysInPathSegment(unsigned char c) {
  switch (c) {
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@':
      return true;
    default:
      return isUnreserved(c);
  }
}

void appendPercent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

Result<std::string> unescape(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plusIsBlank) {
      out += ' ';
      continue;
    }
    if (c != '%') {
      out += c;
      continue;
    }
    // A "%" too close to the end gives -1 here instead of a read past the text.
    int high = i + 1 < text.size() ? common::HexDigitValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? common::HexDigitValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      return Error::Refused("invalid URL escape " + QuoteText(text.substr(i, 3)));
    }
    // "%2F" gives 2 * 16 + 15 = 47, a "/". The result is not scanned again, so "%252F" ends as
    // "%2F".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Bytes that `stays` accepts are kept, a blank becomes "+" when `blankAsPlus`, all else "%XX".
std::string escape(std::string_view text, bool (*stays)(unsigned char), bool blankAsPlus) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a byte above 7F would be negative and its shifted value no valid index
    // into the hex digits.
    auto byte = static_cast<unsigned char>(c);
    if (stays(byte)) {
      out += c;
    } else if (blankAsPlus && c == ' ') {
      out += '+';
    } else {
      appendPercent(out, byte);
    }
  }
  return out;
}

}  // namespace

std::string EscapeQueryComponent(std::string_view text) { return escape(text, isUnreserved, true); }

std::string EscapePathSegment(std::string_view text) { return escape(text, staysInPathSegment, false); }

Result<std::string> UnescapeQueryComponent(std::string_view text) { return unescape(text, true); }

Result<std::string> UnescapePathSegment(std::string_view text) { return unescape(text, false); }

}  // namespace mysql
