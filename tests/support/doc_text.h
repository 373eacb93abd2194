// Reading what README.md, the manual and examples/README.md show, and matching a line the program
// printed against a line shown there, whose placeholders stand for the parts that vary.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cardroll::testing {

// The time stamp the documents show in full lines: "2024/03/05 06:07:08".
inline constexpr std::string_view kDocStamp = "2024/03/05 06:07:08";

// A file of the source tree, whole.
std::string ReadSourceFile(const std::string& relativePath);

// The manual's lines as they read on the screen: escapes resolved, font changes dropped, a macro's
// text kept without the macro and its quotes. With a section name, only the lines of that section.
std::vector<std::string> ManualLines(std::string_view section = {});

// All lines joined by single blanks, so that a text wrapped across lines is found whole.
std::string FlowedText(const std::vector<std::string>& lines);

// Whether a printed line (or the text of a fatal report after its time stamp) is the one shown.
// In the shown text "2024/03/05 06:07:08" and "DATE TIME" stand for any time stamp, FILE:LINE for
// a source position such as "login_exchange.cpp:145", and each of the upper-case words REASON,
// TEXT, VALUE, NAME, USER, HOST, PORT, ADDR, LOCAL, PATH, DB, NUMBER, STATE, LINE, COLUMN and the
// ellipsis "..." for any non-empty text (NUMBER, LINE, COLUMN and PORT for digits only).
bool MatchesShownText(std::string_view printed, std::string_view shown);

}  // namespace cardroll::testing
