#include "json/syntax.h"

#include <cstdio>
#include <string>

namespace json {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A printable ASCII character in quotes, anything else by its value.
std::string describeByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) {
    return std::string("character '") + c + "'";
  }
  char text[16];
  std::snprintf(text, sizeof text, "byte 0x%02X", byte);
  return text;
}

// Walks the text once with an explicit stack, so no input can exhaust the call stack.
class SyntaxChecker {
 public:
  explicit SyntaxChecker(std::string_view text) : text_(text) {}

  std::optional<Error> run();

 private:
  enum class Step : uint8_t { kValue, kKey, kAfterValue };

  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skipSpace() {
    while (!atEnd() && isSpace(peek())) ++pos_;
  }

  Error invalid(std::string_view expected) const {
    return syntaxError("invalid " + describeByte(peek()) + " at offset " + std::to_string(pos_) +
                       ", expected " + std::string(expected));
  }
  Error endedEarly(std::string_view expected) const {
    return syntaxError("unexpected end of input at offset " + std::to_string(pos_) + ", expected " +
                       std::string(expected));
  }
  // Either error for the current position.
  Error unexpected(std::string_view expected) const {
    return atEnd() ? endedEarly(expected) : invalid(expected);
  }
  static Error syntaxError(std::string message) { return Error{ErrorKind::kSyntax, std::move(message)}; }

  std::optional<Error> stepValue();
  std::optional<Error> stepKey();
  std::optional<Error> stepAfterValue();
  std::optional<Error> openContainer(char opener);
  std::optional<Error> scanString();
  std::optional<Error> scanEscape();
  std::optional<Error> scanNumber();
  std::optional<Error> scanDigits(std::string_view expected);
  std::optional<Error> scanLiteral(std::string_view literal);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string open_;  // '{' or '[' for each container not yet closed
  Step step_ = Step::kValue;
  std::string_view expected_ = "a value";
  bool done_ = false;
};

std::optional<Error> SyntaxChecker::run() {
  while (!done_) {
    std::optional<Error> error;
    switch (step_) {
      case Step::kValue: error = stepValue(); break;
      case Step::kKey: error = stepKey(); break;
      case Step::kAfterValue: error = stepAfterValue(); break;
    }
    if (error) return error;
  }
  return std::nullopt;
}

std::optional<Error> SyntaxChecker::stepValue() {
  skipSpace();
  if (atEnd()) return endedEarly(expected_);
  step_ = Step::kAfterValue;
  switch (peek()) {
    case '{':
    case '[': return openContainer(peek());
    case '"': return scanString();
    case 't': return scanLiteral("true");
    case 'f': return scanLiteral("false");
    case 'n': return scanLiteral("null");
    default:
      if (peek() == '-' || isDigit(peek())) return scanNumber();
      return invalid(expected_);
  }
}

std::optional<Error> SyntaxChecker::openContainer(char opener) {
  if (open_.size() >= kMaxNestingDepth) {
    return syntaxError("nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels at offset " +
                       std::to_string(pos_));
  }
  open_.push_back(opener);
  ++pos_;
  skipSpace();
  char closer = opener == '{' ? '}' : ']';
  if (!atEnd() && peek() == closer) {
    ++pos_;
    open_.pop_back();
    step_ = Step::kAfterValue;
  } else if (opener == '{') {
    step_ = Step::kKey;
    expected_ = "a string key or '}'";
  } else {
    step_ = Step::kValue;
    expected_ = "a value or ']'";
  }
  return std::nullopt;
}

std::optional<Error> SyntaxChecker::stepKey() {
  skipSpace();
  if (atEnd() || peek() != '"') return unexpected(expected_);
  if (auto error = scanString()) return error;
  skipSpace();
  if (atEnd() || peek() != ':') return unexpected("':' after an object key");
  ++pos_;
  step_ = Step::kValue;
  expected_ = "a value";
  return std::nullopt;
}

std::optional<Error> SyntaxChecker::stepAfterValue() {
  skipSpace();
  if (open_.empty()) {
    if (!atEnd()) return invalid("only white space after the top-level value");
    done_ = true;
    return std::nullopt;
  }
  bool inObject = open_.back() == '{';
  std::string_view expected =
      inObject ? "',' or '}' after an object member" : "',' or ']' after an array element";
  if (atEnd()) return endedEarly(expected);
  char c = peek();
  if (c == ',') {
    ++pos_;
    step_ = inObject ? Step::kKey : Step::kValue;
    expected_ = inObject ? "a string key" : "a value";
  } else if (c == (inObject ? '}' : ']')) {
    ++pos_;
    open_.pop_back();
  } else {
    return invalid(expected);
  }
  return std::nullopt;
}

std::optional<Error> SyntaxChecker::scanString() {
  ++pos_;  // the opening quote
  while (true) {
    if (atEnd()) return endedEarly("the closing '\"' of a string");
    char c = peek();
    if (c == '"') {
      ++pos_;
      return std::nullopt;
    }
    if (c == '\\') {
      if (auto error = scanEscape()) return error;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      return syntaxError("invalid " + describeByte(c) + " at offset " + std::to_string(pos_) +
                         " in a string, where control characters must be escaped");
    }
    ++pos_;
  }
}

std::optional<Error> SyntaxChecker::scanEscape() {
  ++pos_;  // the backslash
  constexpr std::string_view kEscapable = "\"\\/bfnrt";
  if (atEnd()) return endedEarly("an escape character after '\\'");
  if (kEscapable.find(peek()) != std::string_view::npos) {
    ++pos_;
    return std::nullopt;
  }
  if (peek() != 'u') return invalid("one of \" \\ / b f n r t u after '\\'");
  ++pos_;
  for (int i = 0; i < 4; ++i) {
    if (atEnd() || !isHexDigit(peek())) return unexpected("a hexadecimal digit in a \\u escape");
    ++pos_;
  }
  return std::nullopt;
}

std::optional<Error> SyntaxChecker::scanNumber() {
  if (peek() == '-') {
    ++pos_;
    if (atEnd() || !isDigit(peek())) return unexpected("a digit after '-'");
  }
  if (peek() == '0') {
    ++pos_;  // a leading zero stands alone; a digit after it is refused by the next step
  } else if (auto error = scanDigits("a digit")) {
    return error;
  }
  if (!atEnd() && peek() == '.') {
    ++pos_;
    if (auto error = scanDigits("a digit after the decimal point")) return error;
  }
  if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
    ++pos_;
    if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
    if (auto error = scanDigits("a digit in the exponent")) return error;
  }
  return std::nullopt;
}

// One or more digits.
std::optional<Error> SyntaxChecker::scanDigits(std::string_view expected) {
  if (atEnd() || !isDigit(peek())) return unexpected(expected);
  while (!atEnd() && isDigit(peek())) ++pos_;
  return std::nullopt;
}

std::optional<Error> SyntaxChecker::scanLiteral(std::string_view literal) {
  for (char want : literal) {
    if (atEnd() || peek() != want) return unexpected("the literal " + std::string(literal));
    ++pos_;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> CheckSyntax(std::string_view text) { return SyntaxChecker(text).run(); }

}  // namespace json
