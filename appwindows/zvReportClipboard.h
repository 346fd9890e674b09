// Reports copied to the desktop clipboard.
#pragma once

#include <string>

// Puts a report on the clipboard: the HTML page as text/html (when html is
// not empty) and the text as text/plain.
void PutReportOnClipboard(const std::string& html, const std::u16string& text);
// Lets the report commands copy to the clipboard of this run's display.
void InstallReportClipboard();
