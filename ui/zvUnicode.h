// Wide (UTF-16) text on the clipboard: one Unicode text entry, read back
// whole, or several formats put in one go.
#pragma once

#include <string>
#include <vector>

class TStream;

struct TClipboardFormat {
    std::string MimeType; // "text/plain", "text/html", ...
    std::string Data;
};

// Puts every entry on the clipboard at once; an empty list empties it.
void PutClipboardFormats(const std::vector<TClipboardFormat>& formats);
// One Unicode text entry; an empty text empties the clipboard.
void SetClipboardWideText(const std::u16string& text);
// The clipboard's text; empty when it holds none.
std::u16string GetClipboardWideText();
// The clipboard offers text (of any encoding) to paste.
bool ClipboardHasText();
// Appends the clipboard's text to the stream as UTF-16 LE, without a
// terminator; false when the clipboard holds no text.
bool ClipboardTextToStream(TStream& stream);
