// A side of a text comparison that holds text taken from the clipboard: a
// file without name or folder whose content is that text as UTF-16 LE with
// its byte-order mark. It refuses every change, as a placeholder does.
#pragma once

#include "entLinks.h"

#include <memory>
#include <string>

class TClipboardEntry : public TNilContainer {
public:
    explicit TClipboardEntry(const std::u16string& text);

    TEntryKind GetKind() override;
    int64_t GetSize() override;
    // A new stream over a copy of the content.
    std::unique_ptr<TStream> OpenRead() override;

protected:
    ~TClipboardEntry() override = default;

private:
    std::string content_;
};
