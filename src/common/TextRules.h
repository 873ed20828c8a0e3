#pragma once
// Small text rules shared by start-up and error reporting.
#include <string>
#include <string_view>

namespace homepanel {

// The application title from the executable's path: the file name without its
// folder ('/' and '\' both separate), cut at its first '.', every character after
// the first in lower case (ASCII). "C:\Apps\MyPanel.Demo.exe" gives "Mypanel".
std::string ApplicationTitle(std::string_view exePath);

// The text of the standard error box: the message with a full stop appended
// when its last character sorts after '.' ("...!" and "...)" stay unchanged).
std::string ErrorReportText(std::string_view message);

// ErrorReportText cut to at most maxCharacters characters (UTF-8 code points),
// for a box that must stay quick to show: the value quoted between the first
// and the last "'" is shortened and ends in "…", so the closing words stay.
// A message without a quoted value long enough to take the cut loses its end
// instead. Never splits a character.
std::string ShownErrorText(std::string_view message, std::size_t maxCharacters);

}  // namespace homepanel
