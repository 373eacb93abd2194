/*
 * Checks JSON text in one forward pass with a small state machine that stops at the first error.
 * The loop in run() dispatches on step_ to stepValue, stepKey or stepAfterValue, which consume
 * input through the scan functions and choose the next step. They share the cursor pos_, the stack
 * open_ of unclosed containers, and slot_, which records where a value or name stands and so picks
 * the words of a message. Nothing is decoded or stored: success is an empty optional, failure an
 * Error with the offset to point at. The free functions ahead of the class turn the bytes found
 * into message text.
 */
#include "json/syntax.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/digits.h"
#include "json/text_position.h"
#include "json/unicode.h"

namespace json {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return common::HexDigitValue(c) >= 0; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isPrintableAscii(char c) { return c >= 0x20 && c < 0x7f; }
// Used after a member name, to tell a forgotten ':' from some other stray character.
bool startsValue(char c) {
  return c == '"' || c == '{' || c == '[' || c == '-' || c == 't' || c == 'f' || c == 'n' || isDigit(c);
}

// The parameter is unsigned so that a byte from 0x80 up prints as two digits; a negative char
// would widen and print eight.
std::string hexByte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// The character that starts the bytes, in a form that keeps a message on one printable line:
// quoted when printable ASCII, named or in hex when not, as U+XXXX beyond ASCII.
std::string describeFound(std::string_view bytes) {
  // The bytes must not be empty; callers rule out the end of the text first.
  char c = bytes.front();
  auto byte = static_cast<unsigned char>(c);
  // Between single quotes this character would read as ''', so it is shown in double quotes.
  if (c == '\'') return "\"'\"";
  if (isPrintableAscii(c)) return std::string("'") + c + "'";
  if (c == '\t') return "a tab (0x09)";
  if (c == '\n') return "a line feed (0x0A)";
  if (c == '\r') return "a carriage return (0x0D)";
  // Covers the remaining control characters, 0x7F, and bytes from 0x80 up that begin no
  // well-formed sequence and so have no code point to show.
  if (byte < 0x80 || WellFormedSequenceLength(bytes) == 0) return "byte " + hexByte(byte);
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(FirstCodePoint(bytes)));
  return text;
}

bool isTypographicQuote(char32_t c) { return c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D; }

// A likely cause, for characters that people write where JSON has none of them.
std::string_view hintFor(std::string_view bytes, bool valueWanted) {
  char c = bytes.front();
  if (isTypographicQuote(FirstCodePoint(bytes)))
    return " (a typographic quote; strings take plain double quotes)";
  if (c == '/') return " (JSON has no comments)";
  if (c == '\'') return " (strings take double quotes)";
  // A letter suggests unquoted text or a capitalised literal, but just where a value could stand:
  // True at the top level is reported as found 'T' with this hint.
  if (valueWanted && isLetter(c)) return " (text takes double quotes; true, false and null are lower case)";
  return "";
}

// How a control character is written inside a string.
std::string escapeFor(char c) {
  switch (c) {
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    default: {
      char text[8];
      std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned char>(c));
      return text;
    }
  }
}

// Walks the text once with an explicit stack, so no input can exhaust the call stack.
class SyntaxChecker {
 public:
  // The view is kept, not the text, so the text must outlive the checker. The state is never
  // reset, so one checker serves one run().
  explicit SyntaxChecker(std::string_view text) : text_(text) {}

  std::optional<Error> run();

 private:
  // What the grammar allows at the cursor: a value, a member name with its colon, or whatever may
  // follow a complete value.
  enum class Step : uint8_t { kValue, kKey, kAfterValue };
  // Where the next value or member name stands, for the words of a message.
  enum class Slot : uint8_t { kTop, kAfterColon, kFirstElement, kNextElement, kFirstMember, kNextMember };
  struct Container {
    char opener;  // '{' or '['
    std::size_t offset;
  };

  bool atEnd() const { return pos_ >= text_.size(); }
  // Needs !atEnd(); there is no bounds check here.
  char peek() const { return text_[pos_]; }
  void skipSpace() {
    while (!atEnd() && isSpace(peek())) ++pos_;
  }

  static Error errorAt(std::size_t offset, std::string message) {
    return Error{ErrorKind::kSyntax, std::move(message), offset};
  }
  // "expected X, found Y" at the cursor, or that the file ended there.
  Error unexpected(std::string_view expected, bool valueWanted = false) const {
    if (atEnd()) return errorAt(pos_, "unexpected end of file, expected " + std::string(expected));
    return errorAt(pos_, "expected " + std::string(expected) + ", found " +
                             describeFound(text_.substr(pos_)) +
                             std::string(hintFor(text_.substr(pos_), valueWanted)));
  }
  std::string describeOffset(std::size_t offset) const { return DescribePosition(PositionAt(text_, offset)); }
  // Points at the comma rather than the closer: in [1,] the error offset is 2, not 3.
  Error trailingComma(char closer) const {
    return errorAt(commaOffset_, std::string("trailing comma before '") + closer + "'");
  }
  Error unclosed(const Container& open) const;
  Error endedInString(std::size_t quoteOffset) const {
    return errorAt(pos_, "missing closing quote: the file ends inside the string that starts at " +
                             describeOffset(quoteOffset));
  }
  std::string_view valueWanted() const;

  std::optional<Error> stepValue();
  std::optional<Error> stepKey();
  std::optional<Error> stepAfterValue();
  std::optional<Error> openContainer(char opener);
  std::optional<Error> scanString();
  std::optional<Error> scanControlInString() const;
  std::optional<Error> scanEscape(std::size_t quoteOffset);
  std::optional<Error> scanNumber();
  std::optional<Error> scanDigits(std::string_view expected);
  std::optional<Error> scanLiteral(std::string_view literal);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Container> open_;  // each container not yet closed
  Step step_ = Step::kValue;
  Slot slot_ = Slot::kTop;
  std::size_t commaOffset_ = 0;  // the last ',' passed, for a trailing comma
  bool done_ = false;
};

// A step that returns no error has either consumed input or set done_, so the loop ends.
std::optional<Error> SyntaxChecker::run() {
  // Tested first, because the mark would otherwise be reported as an unexpected U+FEFF where a
  // value should start.
  if (text_.starts_with(kByteOrderMark)) {
    return errorAt(0,
                   "the file begins with a byte order mark (bytes EF BB BF); save it as UTF-8 without one");
  }
  while (!done_) {
    std::optional<Error> error;
    switch (step_) {
      case Step::kValue:
        error = stepValue();
        break;
      case Step::kKey:
        error = stepKey();
        break;
      case Step::kAfterValue:
        error = stepAfterValue();
        break;
    }
    if (error) return error;
  }
  return std::nullopt;
}

// The default case serves the top level. The member slots do not get here, as stepKey sets
// kAfterColon before a member's value is read.
std::string_view SyntaxChecker::valueWanted() const {
  switch (slot_) {
    case Slot::kAfterColon:
      return "a value after ':'";
    case Slot::kFirstElement:
      return "a value or ']'";
    case Slot::kNextElement:
      return "a value after ','";
    default:
      return "a value";
  }
}

Error SyntaxChecker::unclosed(const Container& open) const {
  char closer = open.opener == '{' ? '}' : ']';
  std::string wanted =
      std::string("'") + closer + "' to close the '" + open.opener + "' at " + describeOffset(open.offset);
  if (atEnd()) return errorAt(pos_, "unexpected end of file, expected " + wanted);
  return errorAt(pos_, "expected " + wanted + ", found " + describeFound(text_.substr(pos_)));
}

std::optional<Error> SyntaxChecker::stepValue() {
  skipSpace();
  // Empty arrays are closed in openContainer, so a ']' in this slot can follow nothing but a
  // comma.
  if (!atEnd() && peek() == ']' && slot_ == Slot::kNextElement) return trailingComma(']');
  if (atEnd()) return unexpected(valueWanted());
  // Set before scanning because it holds for strings, numbers and literals; openContainer replaces
  // it when the container is not empty.
  step_ = Step::kAfterValue;
  switch (peek()) {
    case '{':
    case '[':
      return openContainer(peek());
    case '"':
      return scanString();
    case 't':
      return scanLiteral("true");
    case 'f':
      return scanLiteral("false");
    case 'n':
      return scanLiteral("null");
    default:
      if (peek() == '-' || isDigit(peek())) return scanNumber();
      return unexpected(valueWanted(), true);
  }
}

std::optional<Error> SyntaxChecker::openContainer(char opener) {
  // Tested before the push, so 10000 open containers are accepted and the opener of one more is
  // where the error points.
  if (open_.size() >= kMaxNestingDepth) {
    return errorAt(pos_, "nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels");
  }
  open_.push_back({opener, pos_});
  ++pos_;
  skipSpace();
  char closer = opener == '{' ? '}' : ']';
  // An empty container is closed at once, which lets stepValue and stepKey treat a closer after a
  // comma as an error. slot_ may stay stale here, since the next comma sets it before it is read
  // again.
  if (!atEnd() && peek() == closer) {
    ++pos_;
    open_.pop_back();
    step_ = Step::kAfterValue;
  } else if (opener == '{') {
    step_ = Step::kKey;
    slot_ = Slot::kFirstMember;
  } else {
    step_ = Step::kValue;
    slot_ = Slot::kFirstElement;
  }
  return std::nullopt;
}

// Reads one member name and its colon, leaving the cursor just past the colon. Names are not
// compared with each other, so duplicates pass.
std::optional<Error> SyntaxChecker::stepKey() {
  skipSpace();
  if (!atEnd() && peek() == '}' && slot_ == Slot::kNextMember) return trailingComma('}');
  if (atEnd() || peek() != '"') {
    return unexpected(slot_ == Slot::kFirstMember ? "a member name in double quotes or '}'"
                                                  : "a member name in double quotes");
  }
  if (auto error = scanString()) return error;
  skipSpace();
  // A value right after the name means that the colon was left out: {"a" 1} fails at offset 5 with
  // this message. Other characters get the general one below.
  if (!atEnd() && startsValue(peek()))
    return errorAt(pos_, "missing ':' between the member name and its value");
  if (atEnd() || peek() != ':') return unexpected("':' after the member name");
  ++pos_;
  step_ = Step::kValue;
  slot_ = Slot::kAfterColon;
  return std::nullopt;
}

std::optional<Error> SyntaxChecker::stepAfterValue() {
  skipSpace();
  // With no container open, the value just read was the top-level one, so nothing but white space
  // may remain.
  if (open_.empty()) {
    if (!atEnd()) return unexpected("the end of the file after the top-level value");
    done_ = true;
    return std::nullopt;
  }
  // The reference points into open_ and is invalid after the pop below; inObject is a copy.
  const Container& innermost = open_.back();
  bool inObject = innermost.opener == '{';
  if (atEnd()) return unclosed(innermost);
  char c = peek();
  if (c == ',') {
    // Remembered because a trailing comma is noticed one step later, when the cursor has already
    // passed it.
    commaOffset_ = pos_++;
    step_ = inObject ? Step::kKey : Step::kValue;
    slot_ = inObject ? Slot::kNextMember : Slot::kNextElement;
  } else if (c == (inObject ? '}' : ']')) {
    // step_ stays kAfterValue: a closed container is itself a finished value, either of its parent
    // or at the top level.
    ++pos_;
    open_.pop_back();
  } else if (c == (inObject ? ']' : '}')) {
    return unclosed(innermost);
  } else if (inObject && c == '"') {
    // A quote here looks like the next member's name: {"a":1 "b":2} fails at offset 7.
    return errorAt(pos_, "missing ',' between two members");
  } else {
    return unexpected(inObject ? "',' or '}' after a member" : "',' or ']' after an array element");
  }
  return std::nullopt;
}

// Expects the cursor on the opening quote and leaves it past the closing one. Member names and
// string values both come through here.
std::optional<Error> SyntaxChecker::scanString() {
  std::size_t quoteOffset = pos_++;
  while (true) {
    if (atEnd()) return endedInString(quoteOffset);
    char c = peek();
    if (c == '"') {
      ++pos_;
      return std::nullopt;
    }
    // An escape is consumed as a unit, so that the quote in \" does not end the string.
    if (c == '\\') {
      if (auto error = scanEscape(quoteOffset)) return error;
      continue;
    }
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return scanControlInString();
    ++pos_;
  }
}

// A raw control character: at a line end nearly always a string that was not closed.
std::optional<Error> SyntaxChecker::scanControlInString() const {
  char c = peek();
  if (c == '\n' || c == '\r')
    return errorAt(pos_, "missing closing quote: the string runs to the end of the line");
  return errorAt(pos_, describeFound(text_.substr(pos_)) + " in a string must be written as " + escapeFor(c));
}

std::optional<Error> SyntaxChecker::scanEscape(std::size_t quoteOffset) {
  std::size_t backslash = pos_++;
  constexpr std::string_view kEscapable = "\"\\/bfnrt";
  if (atEnd()) return endedInString(quoteOffset);
  if (kEscapable.find(peek()) != std::string_view::npos) {
    ++pos_;
    return std::nullopt;
  }
  if (peek() != 'u') {
    std::string escape = isPrintableAscii(peek()) ? std::string("'\\") + peek() + "'"
                                                  : "'\\' followed by " + describeFound(text_.substr(pos_));
    return errorAt(backslash,
                   "invalid escape " + escape + " in a string (a backslash itself is written \\\\)");
  }
  ++pos_;
  for (int i = 0; i < 4; ++i) {
    if (atEnd()) return endedInString(quoteOffset);
    if (!isHexDigit(peek())) return unexpected("four hexadecimal digits after \\u");
    ++pos_;
  }
  return std::nullopt;
}

// Checks the form and not the size, so 1e999 passes. What follows the number is left to
// stepAfterValue, which refuses the x in 1x.
std::optional<Error> SyntaxChecker::scanNumber() {
  std::size_t start = pos_;
  if (peek() == '-') {
    ++pos_;
    if (atEnd() || !isDigit(peek())) return unexpected("a digit after '-'");
  }
  // A digit is certain here, either from stepValue or from the test after '-'. A leading 0 must be
  // the whole integer part: 0.5 is accepted, while 01 and -01 are refused at their first
  // character.
  if (peek() == '0') {
    ++pos_;
    if (!atEnd() && isDigit(peek()))
      return errorAt(start, "a number may not begin with 0 followed by more digits");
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
  // Insisting on a first digit is what rejects 1. and 1e+ when the text ends there.
  if (atEnd() || !isDigit(peek())) return unexpected(expected);
  while (!atEnd() && isDigit(peek())) ++pos_;
  return std::nullopt;
}

std::optional<Error> SyntaxChecker::scanLiteral(std::string_view literal) {
  for (char want : literal) {
    // The error points at the first character that differs: trux fails at offset 3. Extra
    // characters, as in truex, are caught by stepAfterValue.
    if (atEnd() || peek() != want) return unexpected(literal, true);
    ++pos_;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> CheckSyntax(std::string_view text) { return SyntaxChecker(text).run(); }

}  // namespace json
