/*
 * Turns untrusted or arbitrary text into something that can be shown on one line. Two walkers
 * share the escape helpers. The quoting one decodes UTF-8 and escapes whatever does not print,
 * while the other works byte by byte and escapes controls alone. Both consume their view from the
 * front, and each branch removes at least one byte, so the loops end on malformed input too.
 */
#include "mysql/base/quote.h"

#include <cstdint>
#include <cstdio>

#include "common/utf8.h"

namespace mysql {
namespace {

// Both ends are included, so a single code point is written with first equal to last.
struct Range {
  uint32_t first;
  uint32_t last;
};

// Code points above U+009F that do not print: separators other than the blank, format
// characters, private use and the noncharacters.
constexpr Range kUnprintable[] = {
    {0x00A0, 0x00A0},    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},    {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
    {0x2028, 0x202F},    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0x10FFFF},
};

// Below U+00A0 just 0x20 to 0x7E pass, which leaves out DEL and the C1 controls, so the table need
// not list them.
bool printable(uint32_t codePoint) {
  if (codePoint < 0xA0) {
    return codePoint >= 0x20 && codePoint < 0x7F;
  }
  // The mask drops the plane and the lowest bit: 0x1FFFE and 0x1FFFF both give 0xFFFE.
  if ((codePoint & 0xFFFE) == 0xFFFE) {
    return false;  // U+xFFFE and U+xFFFF of every plane
  }
  for (const Range& range : kUnprintable) {
    if (codePoint >= range.first && codePoint <= range.last) {
      return false;
    }
  }
  return true;
}

// The format must take one unsigned value and fit 15 characters; the longest used here, \U with
// eight digits, takes 10.
void appendHex(std::string& out, const char* format, uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

// \n and its kin, \xNN for the other C0 controls and DEL, \u00NN for the C1 controls.
void appendControlEscape(std::string& out, uint32_t codePoint) {
  switch (codePoint) {
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\v':
      out += "\\v";
      break;
    default:
      appendHex(out, codePoint < 0x80 ? "\\x%02x" : "\\u%04x", codePoint);
  }
}

bool isC0OrDel(uint8_t c) { return c < 0x20 || c == 0x7F; }

// The two bytes of a C1 control in UTF-8: C2 80 to C2 9F.
bool startsWithC1(std::string_view text) {
  return text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0xC2 && static_cast<uint8_t>(text[1]) >= 0x80 &&
         static_cast<uint8_t>(text[1]) <= 0x9F;
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    auto c = static_cast<uint8_t>(text.front());
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (isC0OrDel(c)) {
        appendControlEscape(out, c);
      } else {
        out += static_cast<char>(c);
      }
      text.remove_prefix(1);
      continue;
    }
    auto [codePoint, length] = common::DecodeFirstSequence(text);
    // No sequence could be decoded here, so just this one byte is escaped and decoding resumes at
    // the next: the bytes FF 41 give \xffA.
    if (length == 0) {
      appendHex(out, "\\x%02x", c);
      text.remove_prefix(1);
    } else if (codePoint < 0xA0) {
      appendControlEscape(out, codePoint);
      text.remove_prefix(length);
    } else if (!printable(codePoint)) {
      appendHex(out, codePoint > 0xFFFF ? "\\U%08x" : "\\u%04x", codePoint);
      text.remove_prefix(length);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  out += '"';
  return out;
}

// Backslashes pass unchanged, so an escaped newline and a literal backslash followed by n look
// alike; the result is for reading, not for decoding.
std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto c = static_cast<uint8_t>(text.front());
    if (isC0OrDel(c) && c != '\t') {
      appendControlEscape(out, c);
      text.remove_prefix(1);
    } else if (startsWithC1(text)) {
      // After the lead byte C2 the second byte equals the code point: C2 85 is U+0085, so no
      // decoding is needed.
      appendControlEscape(out, static_cast<uint8_t>(text[1]));
      text.remove_prefix(2);
    } else {
      out += static_cast<char>(c);
      text.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace mysql
