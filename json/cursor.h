// Reading of a text that has already passed the syntax check: no step needs to look for errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace json {

// The kind of value that begins at a position, told by its first byte.
enum class ValueKind : uint8_t { kObject, kArray, kString, kNumber, kBoolean, kNull };

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  void skipSpace();
  // The kind of the value at the cursor (white space already skipped).
  ValueKind peekKind() const;
  bool peekIs(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  void advance() { ++pos_; }
  std::size_t offset() const { return pos_; }

  // Decodes the string at the cursor into `out` (replacing its content, whose bytes are wiped
  // first): escapes resolved, surrogate pairs joined, lone surrogates and invalid UTF-8 bytes each
  // made U+FFFD. The room for the decoded text is taken at once, so that no copy of it is left
  // behind in a freed block as the string grows (the text may be a password).
  void readString(std::string& out);
  // The text of the number at the cursor, as written.
  std::string_view readNumberText();
  // Passes over the value at the cursor, however deeply nested, without recursion.
  void skipValue();

  // Starts an object at the cursor: true when it has a first member, the cursor then at its key.
  bool enterObject();
  // After a member's value: true when another member follows, the cursor then at its key.
  bool nextMember();
  // After a key: passes the ':' and the white space around it.
  void passColon();

 private:
  void skipString();
  // Just past the closing quote of the string that opens at `quote`.
  std::size_t stringEnd(std::size_t quote) const;
  // The most bytes that the string at the cursor can decode to.
  std::size_t decodedSizeBound() const;
  void skipScalar();
  void appendEscape(std::string& out);
  char32_t readHexQuad();

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace json
