/*
 * Reads a file row by row, either as plain lines or, in HTML mode, as table rows whose cells are
 * joined by "<". Open creates the byte stream, and SetCodePage puts a TRowStream and a line parser
 * on top of it, so Open must be followed by SetCodePage before any reading. Plain rows come
 * straight from the line parser; HTML rows are built from tags that NextTag finds in the units
 * NextUnit takes from pieces loaded by NextPiece. PositionToken and SeekToken let a caller note
 * where a row starts and return to it later. Setting a code page goes back to plain mode and the
 * start.
 */
#include "clParse.h"

#include "UnicodeUtils.h"
#include "zvPluginBase.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Sorted by the first two letters after "<" or "</". Anything but TR and TD is tkOther, and tkEnd
// means that the text ran out.
enum TTagKind { tkEnd = -1, tkOther = 0, tkRowStart = 1, tkRowEnd = 2, tkCellStart = 3, tkCellEnd = 4 };

// Units per piece of text in HTML mode; the piece's unit index must fit the
// token's 16 bits.
constexpr int32_t PieceRoom = 16384;
// How far the first "<" of a table is looked for.
constexpr int32_t TagSearchLimit = 16384;

// A file only the host can read, as a stream.
class THostStream : public TStream {
public:
    THostStream(const TFileServicesRec& services, const std::string& name)
        : stream_(services, name, ZV_HFO_READ) {}
    int32_t Read(void* buffer, int32_t count) override { return stream_.Read(buffer, count); }
    int32_t Write(const void*, int32_t) override { throw EWriteError("Stream write error"); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const auto o = origin == TSeekOrigin::soBeginning ? TPluginStream::soBeginning
                       : origin == TSeekOrigin::soCurrent ? TPluginStream::soCurrent
                                                          : TPluginStream::soEnd;
        return stream_.Seek(offset, o);
    }
    int64_t GetSize() override { return stream_.GetSize(); }

private:
    TPluginStream stream_;
};

// The parser's view of the file. Rows are read again one at a time in any
// order: after a seek the first read asks for little, and reads grow while
// reading goes on, so that a single row costs one small read.
class TRowStream : public TStream {
public:
    // Keeps its own position, starting from that of the given stream. With a file handle it reads
    // by pread, which leaves the handle's offset alone.
    explicit TRowStream(TStream& s) : s_(s), pos_(s.GetPosition()) {
        if (auto* h = dynamic_cast<THandleStream*>(&s)) fd_ = h->Handle();
    }
    int32_t Read(void* buffer, int32_t count) override {
        // Reads grow from 512 to 2048, 8192 and so on up to 1 MiB. A read may therefore return
        // less than was asked for long before the end of the file.
        count = std::min(count, window_);
        window_ = std::min(window_ * 4, MaxWindow);
        int32_t n;
        if (fd_ >= 0) {
            ssize_t got;
            do
                got = ::pread(fd_, buffer, size_t(count), pos_);
            while (got < 0 && errno == EINTR);
            if (got < 0) throw EReadError("Stream read error");
            n = int32_t(got);
        } else {
            // Without a handle the position is shared with other users of the stream, so it is set
            // again before each read.
            s_.SetPosition(pos_);
            n = s_.Read(buffer, count);
        }
        pos_ += std::max(n, 0);
        return n;
    }
    int32_t Write(const void*, int32_t) override { throw EWriteError("Stream write error"); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t to = origin == TSeekOrigin::soBeginning ? offset
                           : origin == TSeekOrigin::soCurrent ? pos_ + offset
                                                              : s_.GetSize() + offset;
        // Only a real move shrinks the window; a seek to the current position must not slow down
        // reading in sequence.
        if (to != pos_) window_ = MinWindow;
        pos_ = to;
        return pos_;
    }
    int64_t GetSize() override { return s_.GetSize(); }

private:
    static constexpr int32_t MinWindow = 512, MaxWindow = 1 << 20;
    TStream& s_;
    int64_t pos_;
    int fd_ = -1;
    int32_t window_ = MinWindow;
};

} // namespace

struct TCLParser::TImpl {
    // Declared before lines so that it is destroyed after it: the line parser reads through a
    // reference to this stream.
    std::unique_ptr<TStream> file;
    std::unique_ptr<TStreamParser> lines;
    bool multiByte = false;
    // Remembers errors of line parsers that SetCodePage has since replaced.
    bool convertError = false;
    // HTML mode: the piece being walked.
    std::u16string piece;
    // Where the piece begins in the file; pieceIndex is the next unit to hand out. With pieceValid
    // false, as after a seek, NextUnit loads a new piece first.
    int64_t pieceStart = 0;
    int32_t pieceIndex = 0;
    bool pieceValid = false;
};

TCLParser::TCLParser(const std::string& fileName, bool localFile, const TFileServicesRec* services)
    : fileName_(fileName), localFile_(localFile), services_(services), impl_(std::make_unique<TImpl>()) {
    Open();
    uint8_t head[3] = {0, 0, 0};
    int32_t got = 0;
    // One read may return fewer bytes than asked for, so it goes on until three are there or the
    // file ends.
    while (got < 3) {
        const int32_t n = impl_->file->Read(head + got, 3 - got);
        if (n <= 0) break;
        got += n;
    }
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) bomCodePage_ = 1200;
    else if (got >= 2 && head[0] == 0xFE && head[1] == 0xFF) bomCodePage_ = 1201;
    else if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) bomCodePage_ = 65001;
    // Also moves the file back from the bytes just read to where the text starts.
    SetCodePage(bomCodePage_);
}

TCLParser::~TCLParser() = default;

void TCLParser::Open() {
    // The old line parser refers to the old file stream, so it goes before that stream is
    // replaced.
    impl_->lines.reset();
    if (localFile_ || !services_) impl_->file = std::make_unique<TZVFileStream>(fileName_, fmOpenRead | fmShareDenyNone);
    else impl_->file = std::make_unique<THostStream>(*services_, fileName_);
}

// Keeps the code page but not HTML mode, which the caller has to switch on again.
void TCLParser::Reopen() {
    Open();
    htmlMode_ = false;
    SetCodePage(codePage_);
}

bool TCLParser::MultiByte() const {
    return impl_->multiByte;
}

bool TCLParser::ConvertError() const {
    return impl_->convertError || (impl_->lines && impl_->lines->ConversionError());
}

int64_t TCLParser::FileSize() {
    return impl_->file->GetSize();
}

// In HTML mode this is where the loaded piece ends, which can be ahead of the unit being read.
int64_t TCLParser::BytePosition() {
    return impl_->lines ? impl_->lines->GetPosition() : 0;
}

void TCLParser::SetCodePage(int32_t codePage) {
    // Both UTF-16 code pages skip the availability test; any other that is not available falls
    // back to 0.
    if (codePage != 1200 && codePage != 1201 && !IsCodePageAvailable(codePage)) codePage = 0;
    if (impl_->lines && impl_->lines->ConversionError()) impl_->convertError = true;
    codePage_ = codePage;
    // Only the code page's own byte-order mark is skipped.
    int64_t start = 0;
    // A file marked as UTF-8 starts at byte 3 when read as 65001, but at byte 0 under another code
    // page.
    if (codePage == 1200 && bomCodePage_ == 1200) start = 2;
    else if (codePage == 1201 && bomCodePage_ == 1201) start = 2;
    else if (codePage == 65001 && bomCodePage_ == 65001) start = 3;
    impl_->file->SetPosition(start);
    impl_->lines = CreateStreamParser(std::make_unique<TRowStream>(*impl_->file), codePage);
    if (auto* mbcs = dynamic_cast<TMBCSStreamParser*>(impl_->lines.get())) impl_->multiByte = mbcs->MultiByte();
    else impl_->multiByte = false;
    impl_->pieceValid = false;
    htmlMode_ = false;
    atEnd_ = false;
    startToken_ = MakeToken(start, 0);
    // Makes the next switch to HTML mode look for the table again, since the text is now decoded
    // differently.
    otherStartToken_ = NoToken;
}

TPositionToken TCLParser::PositionToken() {
    // The line parser already stands behind the piece, so its own position would be too far on. A
    // piece from byte 1000 with 37 units used gives the token (1000, 37).
    if (htmlMode_ && impl_->pieceValid) return MakeToken(impl_->pieceStart, impl_->pieceIndex);
    return MakeToken(impl_->lines->GetPosition(), 0);
}

void TCLParser::SeekToken(TPositionToken token) {
    // Rows read one after the other need no seek.
    if (!htmlMode_ && TokenIndex(token) == 0 && impl_->lines->GetPosition() == TokenOffset(token)) {
        atEnd_ = false;
        return;
    }
    impl_->lines->SetPosition(TokenOffset(token));
    impl_->pieceValid = false;
    atEnd_ = false;
    if (htmlMode_ && TokenIndex(token) > 0) {
        // Loads the same piece again from its start and then skips the units already used; the
        // limit keeps the index inside the piece.
        NextPiece();
        impl_->pieceIndex = std::min<int32_t>(TokenIndex(token), static_cast<int32_t>(impl_->piece.size()));
    }
}

// On entry length is the room in buffer, on return the number of units written.
bool TCLParser::ReadLine(char16_t* buffer, int32_t& length) {
    const int32_t room = length;
    length = 0;
    if (!htmlMode_) {
        TLineEndKind lineEnd = leNone;
        int32_t count = room;
        if (room <= 0 || !impl_->lines->ReadLine(buffer, count, lineEnd)) {
            atEnd_ = true;
            return false;
        }
        length = count;
        return true;
    }
    // HTML: the parser stands after a row's start tag.
    bool any = false;
    // For <tr><td>a</td><td>b</td></tr> this returns "a<b". "<" can serve as the separator because
    // a "<" in the text is always taken as the start of a tag.
    for (;;) {
        const int tag = NextTag();
        if (tag == tkEnd) break;
        any = true;
        if (tag == tkRowEnd) {
            // Moves on past the next row's start tag, so that a position token taken now belongs
            // to that row.
            SkipToRowStart();
            break;
        }
        if (tag == tkCellStart) {
            char16_t c;
            for (;;) {
                if (!NextUnit(c)) break;
                if (c == u'<') {
                    --impl_->pieceIndex; // NextTag starts at the "<"
                    const int inner = NextTag();
                    // Other tags inside a cell, such as <b>, are dropped and the text after them
                    // still belongs to the cell.
                    if (inner == tkCellEnd || inner == tkEnd) break;
                    continue;
                }
                if (c == u'\r' || c == u'\n') continue;
                // Units beyond the room are dropped, but reading goes on to the row's end so that
                // the next call starts at a row.
                if (length < room) buffer[length++] = c;
            }
        }
        if (length < room) buffer[length++] = u'<';
    }
    // Takes off just one separator, so an empty last cell survives: cells "a" and "" build "a<<"
    // and return "a<".
    if (length > 0 && buffer[length - 1] == u'<') --length;
    if (!any) atEnd_ = true;
    return any;
}

bool TCLParser::NextPiece() {
    TImpl& m = *impl_;
    // Must be taken before the read, which moves the parser past the piece. A piece ends at a line
    // end or after PieceRoom units.
    m.pieceStart = m.lines->GetPosition();
    m.piece.resize(PieceRoom);
    int32_t count = PieceRoom;
    TLineEndKind lineEnd = leNone;
    if (!m.lines->ReadLine(m.piece.data(), count, lineEnd)) {
        m.piece.clear();
        m.pieceIndex = 0;
        m.pieceValid = true;
        return false;
    }
    m.piece.resize(static_cast<size_t>(count));
    m.pieceIndex = 0;
    m.pieceValid = true;
    return true;
}

// Line ends between pieces are dropped: in a table they only separate text.
bool TCLParser::NextUnit(char16_t& c) {
    TImpl& m = *impl_;
    // A loop, not a single test, because blank lines give empty pieces that have to be passed
    // over.
    while (!m.pieceValid || m.pieceIndex >= static_cast<int32_t>(m.piece.size())) {
        const bool wasAtEnd = m.pieceValid && m.piece.empty() && m.lines->EndOfData();
        if (wasAtEnd || !NextPiece()) return false;
    }
    c = m.piece[static_cast<size_t>(m.pieceIndex++)];
    return true;
}

int TCLParser::NextTag() {
    char16_t c;
    do {
        if (!NextUnit(c)) return tkEnd;
    } while (c != u'<');
    if (!NextUnit(c)) return tkEnd;
    const bool closing = c == u'/';
    if (closing && !NextUnit(c)) return tkEnd;
    int kind = tkOther;
    if (c == u'T' || c == u't') {
        if (!NextUnit(c)) return tkEnd;
        if (c == u'R' || c == u'r') kind = closing ? tkRowEnd : tkRowStart;
        else if (c == u'D' || c == u'd') kind = closing ? tkCellEnd : tkCellStart;
    }
    while (c != u'>')
        if (!NextUnit(c)) return kind == tkOther ? tkEnd : kind;
    return kind;
}

void TCLParser::SkipToRowStart() {
    for (;;) {
        const int tag = NextTag();
        if (tag == tkEnd || tag == tkRowStart) return;
    }
}

// startToken_ belongs to the current mode and otherStartToken_ to the other. The first switch to
// HTML searches for the first row; later switches only swap the two tokens and seek.
void TCLParser::SetHTMLMode(bool on) {
    if (on == htmlMode_) return;
    impl_->pieceValid = false;
    if (on && otherStartToken_ == NoToken) {
        otherStartToken_ = startToken_;
        impl_->lines->SetPosition(TokenOffset(startToken_));
        htmlMode_ = true;
        // A table begins with a "<" near the start, or the file has none.
        char16_t c;
        int32_t seen = 0;
        bool found = false;
        while (seen < TagSearchLimit && NextUnit(c)) {
            if (c == u'<') {
                found = true;
                // Steps back onto the "<", which NextTag needs to see. TagSearchLimit covers only
                // this first "<"; the search for a row start may run to the end of the file.
                --impl_->pieceIndex;
                break;
            }
            ++seen;
        }
        if (found) SkipToRowStart();
        if (!found || AtEndOfText()) {
            // Without a row to read, the start is put at the end of the file, so that reading from
            // it finds nothing.
            startToken_ = MakeToken(FileSize(), 0);
        } else {
            startToken_ = PositionToken();
        }
        SeekToken(startToken_);
        return;
    }
    htmlMode_ = on;
    std::swap(startToken_, otherStartToken_);
    SeekToken(startToken_);
}

// False right after a seek, when no piece is loaded yet, even if the position is the end of the
// file.
bool TCLParser::AtEndOfText() {
    TImpl& m = *impl_;
    return m.pieceValid && m.pieceIndex >= static_cast<int32_t>(m.piece.size()) && m.lines->EndOfData();
}
