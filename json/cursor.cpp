#include "json/cursor.h"

#include <cstring>

#include "common/digits.h"
#include "common/secret_text.h"
#include "json/unicode.h"

namespace json {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

void Cursor::skipSpace() {
  while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
}

ValueKind Cursor::peekKind() const {
  switch (text_[pos_]) {
    case '{':
      return ValueKind::kObject;
    case '[':
      return ValueKind::kArray;
    case '"':
      return ValueKind::kString;
    case 't':
    case 'f':
      return ValueKind::kBoolean;
    case 'n':
      return ValueKind::kNull;
    default:
      return ValueKind::kNumber;
  }
}

void Cursor::readString(std::string& out) {
  common::WipeText(out);
  out.reserve(decodedSizeBound());
  ++pos_;  // the opening quote
  while (true) {
    // The run up to the next quote or backslash; neither byte occurs inside a multi-byte
    // sequence, so the run holds whole sequences.
    std::size_t runEnd = pos_;
    while (runEnd < text_.size() && text_[runEnd] != '"' && text_[runEnd] != '\\') ++runEnd;
    AppendSanitizedUtf8(text_.substr(pos_, runEnd - pos_), out);
    pos_ = runEnd;
    if (text_[pos_] == '"') {
      ++pos_;
      return;
    }
    appendEscape(out);
  }
}

void Cursor::appendEscape(std::string& out) {
  ++pos_;  // the backslash
  char c = text_[pos_++];
  switch (c) {
    case 'b':
      out.push_back('\b');
      return;
    case 'f':
      out.push_back('\f');
      return;
    case 'n':
      out.push_back('\n');
      return;
    case 'r':
      out.push_back('\r');
      return;
    case 't':
      out.push_back('\t');
      return;
    case 'u':
      break;
    default:
      out.push_back(c);
      return;  // " \ /
  }
  char32_t unit = readHexQuad();
  if (isHighSurrogate(unit) && text_.substr(pos_, 2) == "\\u") {
    std::size_t pairStart = pos_;
    pos_ += 2;
    char32_t low = readHexQuad();
    if (isLowSurrogate(low)) {
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
      return;
    }
    pos_ = pairStart;  // not a pair: the next escape stands on its own
  }
  AppendUtf8(unit, out);  // a lone surrogate becomes U+FFFD there
}

char32_t Cursor::readHexQuad() {
  char32_t value = 0;
  // The syntax pass has seen four hexadecimal digits here.
  for (int i = 0; i < 4; ++i)
    value = (value << 4) | static_cast<char32_t>(common::HexDigitValue(text_[pos_++]));
  return value;
}

std::string_view Cursor::readNumberText() {
  std::size_t start = pos_;
  skipScalar();
  return text_.substr(start, pos_ - start);
}

void Cursor::skipValue() {
  std::size_t depth = 0;
  do {
    char c = text_[pos_];
    if (c == '"') {
      skipString();
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
      ++pos_;
    } else if (c == '}' || c == ']') {
      --depth;
      ++pos_;
    } else if (c == ',' || c == ':' || isSpace(c)) {
      ++pos_;
    } else {
      skipScalar();
    }
  } while (depth > 0);
}

void Cursor::skipString() { pos_ = stringEnd(pos_); }

std::size_t Cursor::stringEnd(std::size_t quote) const {
  std::size_t from = quote + 1;
  while (true) {
    const char* start = text_.data() + from;
    // The closing quote is the first one not escaped; find candidates quickly.
    const void* candidate = std::memchr(start, '"', text_.size() - from);
    std::size_t quotePos = static_cast<const char*>(candidate) - text_.data();
    std::size_t backslashes = 0;
    while (quotePos - backslashes > from && text_[quotePos - backslashes - 1] == '\\') ++backslashes;
    from = quotePos + 1;
    if (backslashes % 2 == 0) return from;
  }
}

// Escapes decode to fewer bytes than they take; only a byte that is not ASCII can grow, to the
// three bytes of U+FFFD.
std::size_t Cursor::decodedSizeBound() const {
  std::size_t end = stringEnd(pos_) - 1;
  std::size_t bound = end - pos_ - 1;
  for (std::size_t i = pos_ + 1; i < end; ++i) {
    if (static_cast<unsigned char>(text_[i]) >= 0x80) bound += 2;
  }
  return bound;
}

void Cursor::skipScalar() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == ',' || c == '}' || c == ']' || c == ':' || isSpace(c)) return;
    ++pos_;
  }
}

bool Cursor::enterObject() {
  ++pos_;  // '{'
  skipSpace();
  if (peekIs('}')) {
    ++pos_;
    return false;
  }
  return true;
}

bool Cursor::nextMember() {
  skipSpace();
  bool more = text_[pos_] == ',';
  ++pos_;  // ',' or '}'
  if (more) skipSpace();
  return more;
}

void Cursor::passColon() {
  skipSpace();
  ++pos_;
  skipSpace();
}

}  // namespace json
