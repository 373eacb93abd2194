#pragma once

#include <string>
#include <string_view>

namespace mysql {

// The text in double quotes, with a backslash before '"' and '\\' and escapes for bytes that
// do not print (\n, \t, \xNN, \uNNNN for non-printable code points); valid UTF-8 stays as it is.
std::string QuoteText(std::string_view text);

// Text from the server or the network as it may go into an error or a diagnostic line: every
// C0 control but the tab, DEL and every C1 control (U+0080..U+009F in UTF-8) escaped as
// QuoteText escapes them, so that the line stays one line and nothing acts on the terminal.
// All other bytes, invalid UTF-8 included, stay as they are.
std::string EscapeControls(std::string_view text);

}  // namespace mysql
