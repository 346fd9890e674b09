// Reads a table's text file as lines of UTF-16, in any code page, or walks
// an HTML table giving each row as one line whose cells are separated by
// "<". No line is kept: each can be found again by its position token.
#pragma once

#include "zvFileAPI.h"
#include "zvParse.h"
#include "zvPluginApi.h"

#include <cstdint>
#include <memory>
#include <string>

// Position token: bits 0-47 the byte offset in the file of the piece of text
// that holds the position, bits 48-63 the unit index within that piece.
using TPositionToken = uint64_t;
inline constexpr TPositionToken MakeToken(int64_t offset, int32_t index) {
    return (static_cast<uint64_t>(offset) & 0xFFFFFFFFFFFFull) | (static_cast<uint64_t>(index) << 48);
}
inline constexpr int64_t TokenOffset(TPositionToken token) {
    return static_cast<int64_t>(token & 0xFFFFFFFFFFFFull);
}
inline constexpr int32_t TokenIndex(TPositionToken token) {
    return static_cast<int32_t>(token >> 48);
}
inline constexpr TPositionToken NoToken = ~TPositionToken(0);

class TCLParser {
public:
    // Opens the file (a local file, or through the host's file services) and
    // picks the code page by its byte-order mark: FF FE 1200, FE FF 1201,
    // EF BB BF 65001, else 0. Raises the file layer's error when the file
    // cannot be opened.
    TCLParser(const std::string& fileName, bool localFile, const TFileServicesRec* services = nullptr);
    ~TCLParser();
    TCLParser(const TCLParser&) = delete;
    TCLParser& operator=(const TCLParser&) = delete;

    // Reopens the file (to see it changed), HTML mode off, code page again.
    void Reopen();
    // 1200, 1201, 65001, 0, 1 or any code page with a converter; one without
    // becomes 0. Skips the code page's own byte-order mark only.
    void SetCodePage(int32_t codePage);
    int32_t CodePage() const { return codePage_; }
    bool MultiByte() const;

    TPositionToken PositionToken();
    void SeekToken(TPositionToken token);
    TPositionToken StartToken() const { return startToken_; }

    // The next line (or table row in HTML mode) into buffer; length goes in
    // as the room and comes out as the units stored. False only at the end
    // of the file with nothing read. A longer line is cut at the room and its
    // rest is the next line.
    bool ReadLine(char16_t* buffer, int32_t& length);
    void SetHTMLMode(bool on);
    bool HTMLMode() const { return htmlMode_; }

    // Some bytes could not be converted and were replaced.
    bool ConvertError() const;
    bool AtEnd() const { return atEnd_; }
    const std::string& FileName() const { return fileName_; }
    int64_t FileSize();
    // The byte offset reading has reached, for progress estimates.
    int64_t BytePosition();

private:
    struct TImpl;
    void Open();
    void StartParser(int64_t offset);
    bool NextPiece();
    bool NextUnit(char16_t& c);
    int NextTag();
    void SkipToRowStart();
    bool AtEndOfText();

    std::string fileName_;
    bool localFile_;
    const TFileServicesRec* services_;
    int32_t codePage_ = 0;
    int32_t bomCodePage_ = 0;
    bool htmlMode_ = false;
    bool atEnd_ = false;
    TPositionToken startToken_ = 0;
    TPositionToken otherStartToken_ = NoToken;
    std::unique_ptr<TImpl> impl_;
};
