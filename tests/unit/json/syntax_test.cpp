#include "json/syntax.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace json {
namespace {

struct SyntaxCase {
  std::string text;
  std::string error;  // empty: well-formed
};

void expectSyntax(const SyntaxCase& c) {
  SCOPED_TRACE("input: " + c.text);
  auto error = CheckSyntax(c.text);
  if (c.error.empty()) {
    EXPECT_FALSE(error.has_value()) << error->message;
  } else {
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, ErrorKind::kSyntax);
    EXPECT_EQ(error->message, c.error);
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
  };
  for (const auto& c : cases) expectSyntax(c);
}

TEST(SyntaxTest, NamesTheOffendingByteAndWhatWasExpected) {
  const SyntaxCase cases[] = {
      {"", "unexpected end of input at offset 0, expected a value"},
      {" \n\t ", "unexpected end of input at offset 4, expected a value"},
      {"\xEF\xBB\xBF{}", "invalid byte 0xEF at offset 0, expected a value"},
      {"{} x", "invalid character 'x' at offset 3, expected only white space after the top-level value"},
      {"{}{}", "invalid character '{' at offset 2, expected only white space after the top-level value"},
      {"{\"a\" 1}", "invalid character '1' at offset 5, expected ':' after an object key"},
      {"{\"a\"}", "invalid character '}' at offset 4, expected ':' after an object key"},
      {"{\"a\":}", "invalid character '}' at offset 5, expected a value"},
      {"{\"a\":1,}", "invalid character '}' at offset 7, expected a string key"},
      {"{a:1}", "invalid character 'a' at offset 1, expected a string key or '}'"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' at offset 7, expected ',' or '}' after an object member"},
      {"[1 2]", "invalid character '2' at offset 3, expected ',' or ']' after an array element"},
      {"[1,]", "invalid character ']' at offset 3, expected a value"},
      {"[", "unexpected end of input at offset 1, expected a value or ']'"},
      {"{\"a\":1", "unexpected end of input at offset 6, expected ',' or '}' after an object member"},
      {"\"abc", "unexpected end of input at offset 4, expected the closing '\"' of a string"},
      {"\"a\nb\"", "invalid byte 0x0A at offset 2 in a string, where control characters must be escaped"},
      {"\"\t\"", "invalid byte 0x09 at offset 1 in a string, where control characters must be escaped"},
      {"\"\\x\"", "invalid character 'x' at offset 2, expected one of \" \\ / b f n r t u after '\\'"},
      {"\"\\u12G4\"", "invalid character 'G' at offset 5, expected a hexadecimal digit in a \\u escape"},
      {"\"\\u12", "unexpected end of input at offset 5, expected a hexadecimal digit in a \\u escape"},
      {"-", "unexpected end of input at offset 1, expected a digit after '-'"},
      {"-a", "invalid character 'a' at offset 1, expected a digit after '-'"},
      {"01", "invalid character '1' at offset 1, expected only white space after the top-level value"},
      {"1.", "unexpected end of input at offset 2, expected a digit after the decimal point"},
      {"1.e3", "invalid character 'e' at offset 2, expected a digit after the decimal point"},
      {"1e+", "unexpected end of input at offset 3, expected a digit in the exponent"},
      {"+1", "invalid character '+' at offset 0, expected a value"},
      {".5", "invalid character '.' at offset 0, expected a value"},
      {"tru", "unexpected end of input at offset 3, expected the literal true"},
      {"nul1", "invalid character '1' at offset 3, expected the literal null"},
      {"True", "invalid character 'T' at offset 0, expected a value"},
      {"\v{}", "invalid byte 0x0B at offset 0, expected a value"},
      {"{}\f", "invalid byte 0x0C at offset 2, expected only white space after the top-level value"},
      {"\xC2\xA0{}", "invalid byte 0xC2 at offset 0, expected a value"},  // no-break space is not white space
      {"[NaN]", "invalid character 'N' at offset 1, expected a value or ']'"},
  };
  for (const auto& c : cases) expectSyntax(c);
}

std::string nested(std::size_t depth, std::string_view open, std::string_view close, std::string_view inner = "") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(SyntaxTest, NestingIsLimitedToTenThousandLevels) {
  EXPECT_FALSE(CheckSyntax(nested(kMaxNestingDepth, "[", "]")));
  EXPECT_FALSE(CheckSyntax(nested(kMaxNestingDepth, "{\"a\":", "}", "1")));

  const SyntaxCase refused[] = {
      {nested(kMaxNestingDepth + 1, "[", "]"), "nesting deeper than 10000 levels at offset 10000"},
      {nested(kMaxNestingDepth + 1, "{\"a\":", "}", "1"), "nesting deeper than 10000 levels at offset 50000"},
      // Far deeper than any call stack would allow, and never closed.
      {std::string(1000000, '['), "nesting deeper than 10000 levels at offset 10000"},
  };
  for (const auto& c : refused) {
    auto error = CheckSyntax(c.text);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, c.error);
  }
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// File names say the expected outcome: y_ accepted, n_ refused, i_ either way.
TEST(SyntaxTest, AgreesWithTheJsonTestSuite) {
  const std::filesystem::path dir = CARDROLL_SOURCE_DIR "/tests/data/jsontestsuite/test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "the suite's copy is missing: " << dir;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::string text = readFile(entry.path());
    auto error = CheckSyntax(text);
    ++seen;
    if (name.starts_with("y_")) {
      EXPECT_FALSE(error.has_value()) << name << ": " << error->message;
    } else if (name.starts_with("n_")) {
      EXPECT_TRUE(error.has_value()) << name << " was accepted";
    }
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace json
