/*
 * Checks CheckSyntax, which returns nothing for well-formed JSON and otherwise an error with a
 * message and a byte offset. Most tests are tables of SyntaxCase rows run through expectSyntax,
 * which turns the offset into a line and column and compares the whole text. The expected strings
 * therefore fix the wording as well as the place. The remaining tests cover the nesting limit and
 * a directory of sample files whose names give the expected outcome.
 */
#include "json/syntax.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "json/text_position.h"

namespace json {
namespace {

struct SyntaxCase {
  std::string text;
  std::string error;  // empty: well-formed; else "LINE:COLUMN: message"
};

// The error as the reader places it: line and column of its offset, then the message.
std::string placed(std::string_view text, const Error& error) {
  // The offset only has meaning for the text that was checked, so the same text must be passed
  // here.
  TextPosition position = PositionAt(text, error.offset);
  return std::to_string(position.line) + ":" + std::to_string(position.column) + ": " + error.message;
}

// A failed ASSERT returns from this helper only, so the remaining rows of a table still run. The
// trace names the input, since the reported source location is the same for every row.
void expectSyntax(const SyntaxCase& c) {
  SCOPED_TRACE("input: " + c.text);
  auto error = CheckSyntax(c.text);
  if (c.error.empty()) {
    // The streamed part is evaluated only when the expectation fails, that is, when there is an
    // error to read.
    EXPECT_FALSE(error.has_value()) << error->message;
  } else {
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ErrorKind::kSyntax);
    EXPECT_EQ(placed(c.text, *error), c.error);
  }
}

TEST(SyntaxTest, AcceptsWellFormedTexts) {
  const SyntaxCase cases[] = {
      {"{}", ""},
      {"null", ""},
      {" \t\r\n{ \"a\" : [ 1 , -0.5e+3 , true , false , null , \"\\u00e9\\n\" ] } \n", ""},
      {"0", ""},
      {"-0", ""},
      {"1E-2", ""},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\uD834\\uDD1E\"", ""},
      {"\"\xff\xfe raw bytes\"", ""},  // invalid UTF-8 is replaced later, not refused
      {"[[],{},[{}]]", ""},
      {"\"\\uD800\"", ""},  // a lone surrogate escape is well-formed
      {"\"\x7f\"", ""},     // DEL is no control character to JSON
  };
  for (const auto& c : cases) expectSyntax(c);
}

TEST(SyntaxTest, SaysWhatWasFoundAndWhatWasExpected) {
  // What counts as expected depends on the position: after '[' a value or ']' may follow, but
  // after a comma only a value, as "[1,,2]" shows. A word is judged by its first letter, so
  // "nesting" is read as a misspelt null and fails at its second character. At the end of the text
  // the column is one past the last character, as in "tru" at column 4.
  const SyntaxCase cases[] = {
      {"", "1:1: unexpected end of file, expected a value"},
      {" \n\t ", "2:3: unexpected end of file, expected a value"},
      {"{} x", "1:4: expected the end of the file after the top-level value, found 'x'"},
      {"{}{}", "1:3: expected the end of the file after the top-level value, found '{'"},
      {"{\"a\"}", "1:5: expected ':' after the member name, found '}'"},
      {"{\"a\":}", "1:6: expected a value after ':', found '}'"},
      {"{\"a\":1, 2}", "1:9: expected a member name in double quotes, found '2'"},
      {"{a:1}", "1:2: expected a member name in double quotes or '}', found 'a'"},
      {"{\"a\":1 2}", "1:8: expected ',' or '}' after a member, found '2'"},
      {"[1 2]", "1:4: expected ',' or ']' after an array element, found '2'"},
      {"[1,,2]", "1:4: expected a value after ',', found ','"},
      {"[", "1:2: unexpected end of file, expected a value or ']'"},
      {"[{]", "1:3: expected a member name in double quotes or '}', found ']'"},
      {"\"\\u12G4\"", "1:6: expected four hexadecimal digits after \\u, found 'G'"},
      {"-", "1:2: unexpected end of file, expected a digit after '-'"},
      {"-a", "1:2: expected a digit after '-', found 'a'"},
      {"1.", "1:3: unexpected end of file, expected a digit after the decimal point"},
      {"1.e3", "1:3: expected a digit after the decimal point, found 'e'"},
      {"1e+", "1:4: unexpected end of file, expected a digit in the exponent"},
      {"+1", "1:1: expected a value, found '+'"},
      {".5", "1:1: expected a value, found '.'"},
      {"tru", "1:4: unexpected end of file, expected true"},
      {"nul1", "1:4: expected null, found '1'"},
      {"nesting",
       "1:2: expected null, found 'e' (text takes double quotes; true, false and null are lower case)"},
  };
  for (const auto& c : cases) expectSyntax(c);
}

// The mistakes people make in a hand-written file, each named for what it is.
TEST(SyntaxTest, NamesTheCommonMistakes) {
  // The place is where the mistake is, not always where reading stopped. A trailing comma is
  // reported at the comma even when the brace is on the next line, and a leading zero at the start
  // of the number, so "[-012]" gives column 2. An unclosed bracket is reported at the end of the
  // text, and the message adds where it was opened. The typographic quote case splits its literal
  // because the letter b is a hexadecimal digit and would otherwise extend the \x9C escape.
  const SyntaxCase cases[] = {
      {"{\"a\":1,}", "1:7: trailing comma before '}'"},
      {"{\"a\":1,\n}", "1:7: trailing comma before '}'"},
      {"[1,]", "1:3: trailing comma before ']'"},
      {"{\"a\" 1}", "1:6: missing ':' between the member name and its value"},
      {"{\"a\":1 \"b\":2}", "1:8: missing ',' between two members"},
      {"{\"a\":1", "1:7: unexpected end of file, expected '}' to close the '{' at line 1, column 1"},
      {"{\"a\":\n  [1,\n  {}",
       "3:5: unexpected end of file, expected ']' to close the '[' at line 2, column 3"},
      {"{\"a\":[1}", "1:8: expected ']' to close the '[' at line 1, column 6, found '}'"},
      {"\"a\nb\"", "1:3: missing closing quote: the string runs to the end of the line"},
      {"\"a\r\nb\"", "1:3: missing closing quote: the string runs to the end of the line"},
      {"\"abc",
       "1:5: missing closing quote: the file ends inside the string that starts at line 1, column 1"},
      {"{\"a\":\"b\\",
       "1:9: missing closing quote: the file ends inside the string that starts at line 1, column 6"},
      {"\"\\u12",
       "1:6: missing closing quote: the file ends inside the string that starts at line 1, column 1"},
      {"\"\\x\"", "1:2: invalid escape '\\x' in a string (a backslash itself is written \\\\)"},
      {"\"\\\x01\"",
       "1:2: invalid escape '\\' followed by byte 0x01 in a string (a backslash itself is written \\\\)"},
      {"\"\t\"", "1:2: a tab (0x09) in a string must be written as \\t"},
      {"\"\x01\"", "1:2: byte 0x01 in a string must be written as \\u0001"},
      {"01", "1:1: a number may not begin with 0 followed by more digits"},
      {"[-012]", "1:2: a number may not begin with 0 followed by more digits"},
      {"\xEF\xBB\xBF{}",
       "1:1: the file begins with a byte order mark (bytes EF BB BF); save it as UTF-8 without one"},
      {"True",
       "1:1: expected a value, found 'T' (text takes double quotes; true, false and null are lower case)"},
      {"[NaN]",
       "1:2: expected a value or ']', found 'N' (text takes double quotes; true, false and null are lower "
       "case)"},
      {"{\"a\":'b'}", "1:6: expected a value after ':', found \"'\" (strings take double quotes)"},
      {"{'a':1}",
       "1:2: expected a member name in double quotes or '}', found \"'\" (strings take double quotes)"},
      {"{} // end",
       "1:4: expected the end of the file after the top-level value, found '/' (JSON has no comments)"},
      {"{\"a\":\xE2\x80\x9C"
       "b\xE2\x80\x9D}",
       "1:6: expected a value after ':', found U+201C (a typographic quote; strings take plain double "
       "quotes)"},
  };
  for (const auto& c : cases) expectSyntax(c);
}

// A byte that is not printable never reaches the message as itself, so the message stays one line.
TEST(SyntaxTest, ShowsBytesThatAreNotPrintableByValue) {
  // A complete UTF-8 character is named by its code point, as U+00A0 is. In a broken sequence only
  // the first byte is named, so E2 82 is reported as 0xE2.
  const SyntaxCase cases[] = {
      {"\v{}", "1:1: expected a value, found byte 0x0B"},
      {"{}\f", "1:3: expected the end of the file after the top-level value, found byte 0x0C"},
      {"{}\n\n\x7f", "3:1: expected the end of the file after the top-level value, found byte 0x7F"},
      {"[1\t\x1b]", "1:4: expected ',' or ']' after an array element, found byte 0x1B"},
      {"\xC2\xA0{}", "1:1: expected a value, found U+00A0"},  // no-break space is not white space
      {"[\xFF]", "1:2: expected a value or ']', found byte 0xFF"},
      {"[\xE2\x82]", "1:2: expected a value or ']', found byte 0xE2"},  // a sequence cut short
  };
  for (const auto& c : cases) expectSyntax(c);
}

// Columns count characters: a tab, a two-byte letter and a byte that is no UTF-8 are one each.
TEST(SyntaxTest, ColumnsCountCharactersNotBytes) {
  // In the first row the last comma is the 15th character but the 17th byte, because the two
  // accented letters take two bytes each. Counting bytes would give 1:17.
  const SyntaxCase cases[] = {
      {"{\t\"\xC3\xA9\":1,\t\"\xC3\xBC\":2,}", "1:15: trailing comma before '}'"},
      {"\"\xFF\xFE\"x", "1:5: expected the end of the file after the top-level value, found 'x'"},
      {"{\n\t\"\xF0\x9F\x83\x8F\":1 2}", "2:8: expected ',' or '}' after a member, found '2'"},
  };
  for (const auto& c : cases) expectSyntax(c);
}

// Repeats the opening text, adds the inner text, then repeats the closing text: nested(2, "[",
// "]", "1") gives "[[1]]".
std::string nested(std::size_t depth, std::string_view open, std::string_view close,
                   std::string_view inner = "") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Exactly the limit is accepted and one level more is refused. The objects need the inner "1",
// since a member name and colon must be followed by a value.
TEST(SyntaxTest, NestingIsLimitedToTenThousandLevels) {
  EXPECT_FALSE(CheckSyntax(nested(kMaxNestingDepth, "[", "]")));
  EXPECT_FALSE(CheckSyntax(nested(kMaxNestingDepth, "{\"a\":", "}", "1")));

  // The error is placed at the bracket that goes one level too deep. Each object level takes five
  // characters, so level 10001 opens at column 10000 * 5 + 1 = 50001. In the unclosed text the
  // limit is reported, not the missing brackets, so checking stops long before the end.
  const SyntaxCase refused[] = {
      {nested(kMaxNestingDepth + 1, "[", "]"), "1:10001: nesting deeper than 10000 levels"},
      {nested(kMaxNestingDepth + 1, "{\"a\":", "}", "1"), "1:50001: nesting deeper than 10000 levels"},
      // Far deeper than any call stack would allow, and never closed.
      {std::string(1000000, '['), "1:10001: nesting deeper than 10000 levels"},
  };
  // Compared directly rather than through expectSyntax, whose trace would print the whole input on
  // a failure, up to a million characters.
  for (const auto& c : refused) {
    auto error = CheckSyntax(c.text);
    ASSERT_TRUE(error);
    EXPECT_EQ(placed(c.text, *error), c.error);
  }
}

// Binary mode matters because the samples must reach the checker byte for byte, with no line
// ending translated.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// File names say the expected outcome: y_ accepted, n_ refused, i_ either way.
TEST(SyntaxTest, AgreesWithTheJsonTestSuite) {
  const std::filesystem::path dir = CARDROLL_SOURCE_DIR "/tests/data/jsontestsuite/test_parsing";
  // Stops the test before the iterator below would throw on a missing directory.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "the suite's copy is missing: " << dir;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::string text = readFile(entry.path());
    // The check also runs for the i_ files. Nothing is asserted about their result, but the call
    // still has to return normally.
    auto error = CheckSyntax(text);
    ++seen;
    if (name.starts_with("y_")) {
      EXPECT_FALSE(error.has_value()) << name << ": " << error->message;
    } else if (name.starts_with("n_")) {
      EXPECT_TRUE(error.has_value()) << name << " was accepted";
    }
  }
  // An empty directory would run no checks and pass unnoticed, so at least one file is required.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace json
