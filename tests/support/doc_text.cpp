/*
 * Supports checks of the program's output against its documentation: it loads files of the source
 * tree, turns manual markup into plain lines and compares a printed line with a documented one.
 * The comparison is a recursive matcher that consumes both texts from the left. A flag passed down
 * the recursion says whether the shown text stands at the start of a word, since upper-case
 * placeholders count only there. No state is kept between calls.
 */
#include "tests/support/doc_text.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "tests/support/report_lines.h"

namespace cardroll::testing {
namespace {

// The search resumes behind the inserted text, so a replacement is not itself searched again.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordCharacter(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

// The length of a "name.cpp:123" at the start of the text, or 0.
size_t sourcePositionLength(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || text[i] == '_')) ++i;
  if (i == 0 || text.substr(i, 5) != ".cpp:") return 0;
  size_t digits = i + 5;
  while (digits < text.size() && isDigit(text[digits])) ++digits;
  // A colon without digits is no position: "login_exchange.cpp:145" gives 22,
  // "login_exchange.cpp:" gives 0.
  return digits > i + 5 ? digits : 0;
}

// NUMBER, LINE, COLUMN and PORT stand for digits only.
constexpr std::array<std::string_view, 16> kAnyTextWords = {
    "REASON", "TEXT", "VALUE", "NAME",   "USER",  "HOST", "PORT",   "ADDR",
    "LOCAL",  "PATH", "DB",    "NUMBER", "STATE", "LINE", "COLUMN", "..."};

// The placeholder for any text that the shown text begins with, as a whole word; empty if none.
std::string_view anyTextPlaceholder(std::string_view shown, bool atWordStart) {
  if (shown.starts_with("...")) return "...";
  if (!atWordStart) return {};
  for (std::string_view word : kAnyTextWords) {
    // The whole-word test keeps "USERS" literal although it begins with USER.
    if (shown.starts_with(word) && (shown.size() == word.size() || !isWordCharacter(shown[word.size()]))) {
      return word;
    }
  }
  return {};
}

bool matchesFrom(std::string_view printed, std::string_view shown, bool atWordStart) {
  if (shown.empty()) return printed.empty();
  for (std::string_view stamp : {kDocStamp, std::string_view("DATE TIME")}) {
    if (shown.starts_with(stamp)) {
      // The two sides advance by different lengths: 19 characters of the printed stamp, but only 9
      // of the shown text when it says "DATE TIME".
      return StartsWithStamp(printed) &&
             matchesFrom(printed.substr(kDocStamp.size()), shown.substr(stamp.size()), false);
    }
  }
  // Tried before the single words, because LINE is one of them and would otherwise match alone
  // after a literal "FILE:".
  if (atWordStart && shown.starts_with("FILE:LINE")) {
    size_t length = sourcePositionLength(printed);
    return length > 0 && matchesFrom(printed.substr(length), shown.substr(9), false);
  }
  if (std::string_view word = anyTextPlaceholder(shown, atWordStart); !word.empty()) {
    bool digitsOnly = word == "NUMBER" || word == "LINE" || word == "COLUMN" || word == "PORT";
    // Tries the shortest text first and lengthens it until the rest matches too. For "PORT in use"
    // against "3306 in use", lengths 1 to 3 leave digits before the blank and fail, and length 4
    // succeeds. Starting at 1 keeps a placeholder from standing for nothing.
    for (size_t length = 1; length <= printed.size(); ++length) {
      if (digitsOnly && !isDigit(printed[length - 1])) return false;
      if (matchesFrom(printed.substr(length), shown.substr(word.size()), false)) return true;
    }
    return false;
  }
  // A placeholder may follow any literal character except an upper-case letter or underscore, so
  // NAME in "MY_NAME" stays literal.
  return !printed.empty() && printed[0] == shown[0] &&
         matchesFrom(printed.substr(1), shown.substr(1), !isWordCharacter(shown[0]));
}

}  // namespace

std::string ReadSourceFile(const std::string& relativePath) {
  std::ifstream in(std::string(CARDROLL_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
  // A missing file fails the test without ending it, and the caller gets an empty string.
  EXPECT_TRUE(in) << "cannot open " << relativePath;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> ManualLines(std::string_view section) {
  std::vector<std::string> lines;
  std::istringstream in(ReadSourceFile("man/cardroll.1"));
  bool inSection = section.empty();
  for (std::string line; std::getline(in, line);) {
    if (!section.empty() && line.starts_with(".SH ")) {
      std::string name = line.substr(4);
      replaceAll(name, "\"", "");
      inSection = name == section;
    }
    if (!inSection) continue;
    if (line.starts_with(".")) {  // the quotes of a macro's arguments go before \(dq becomes one
      size_t blank = line.find(' ');
      line = blank == std::string::npos ? "" : line.substr(blank + 1);
      replaceAll(line, "\"", "");
    }
    // The backslash escape \e comes last: resolved earlier, "\efI" would become "\fI" and then
    // vanish as a font change.
    for (auto [from, to] : {std::pair{"\\(aq", "'"},
                            {"\\(dq", "\""},
                            {"\\(lq", "\""},
                            {"\\(rq", "\""},
                            {"\\-", "-"},
                            {"\\fI", ""},
                            {"\\fB", ""},
                            {"\\fP", ""},
                            {"\\fR", ""},
                            {"\\&", ""},
                            {"\\(ga", "`"},
                            {"\\e", "\\"}}) {
      replaceAll(line, from, to);
    }
    lines.push_back(line);
  }
  return lines;
}

std::string FlowedText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    // Runs of white space shrink to one blank and empty lines disappear. The result ends with a
    // blank unless it is empty.
    for (std::string word; words >> word;) text += word + " ";
  }
  return text;
}

bool MatchesShownText(std::string_view printed, std::string_view shown) {
  return matchesFrom(printed, shown, true);
}

}  // namespace cardroll::testing
