/*
 * Serves a clipboard text as a file held in memory: the constructor encodes it once into content_,
 * and GetSize and OpenRead both answer from those bytes.
 */
#include "fvClipboardEntry.h"

#include "zvMemoryStream.h"

TClipboardEntry::TClipboardEntry(const std::u16string& text) : TNilContainer(std::string(), ekFile, nullptr) {
    content_.reserve(2 + 2 * text.size());
    content_ += '\xFF';
    content_ += '\xFE';
    for (const char16_t c : text) {
        // Low byte first: U+20AC is stored as AC 20.
        content_ += static_cast<char>(c & 0xFF);
        content_ += static_cast<char>(c >> 8);
    }
}

TEntryKind TClipboardEntry::GetKind() {
    return ekFile;
}

int64_t TClipboardEntry::GetSize() {
    return static_cast<int64_t>(content_.size());
}

std::unique_ptr<TStream> TClipboardEntry::OpenRead() {
    return std::make_unique<TMemoryStream>(content_);
}
