/*
 * Packs a line into one memory block, its important characters followed by a map of the rest, and
 * compares such records, turns them back into text and feeds them to display segments.
 * SplitLineText makes the two parts, the New and Fill functions store them, and RebuildLine walks
 * the map to join them again, so both ends must agree on the marker pairs. ClassifyPair judges two
 * records from the packed parts alone, without rebuilding a line. Records made by editing keep
 * their owner count in a negative LineNumber, which TEditNode changes through the reference
 * functions.
 */
#include "textLineRecord.h"

#include "zvExceptions.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Set by SetVisibleWhitespace and read by GetSegmentText. Being atomic, they can be changed while
// another thread reads them, but they are stored one at a time, so a reader may briefly see a mix
// of old and new.
std::atomic<char16_t> VisibleSpace{126};
std::atomic<char16_t> VisibleTab{187};
std::atomic<char16_t> VisibleFill{32};

void WriteRecord(TLineRecord* record, int32_t lineNumber, TLineEndKind lineEnd, std::u16string_view important,
                 std::u16string_view map) {
    record->LineNumber = lineNumber;
    record->Flags = 0;
    record->LineEnd = lineEnd;
    record->ImportantLength = static_cast<uint32_t>(important.size());
    record->MapLength = static_cast<uint32_t>(map.size());
    // Map() finds its place from ImportantLength, so the lengths have to be in the header before
    // either part is copied.
    std::copy(important.begin(), important.end(), record->Important());
    std::copy(map.begin(), map.end(), record->Map());
}

// The header keeps both lengths in 32 bits. Without this check the casts in WriteRecord would cut
// a larger size and the record would describe the wrong characters.
void CheckLengths(std::u16string_view important, std::u16string_view map) {
    constexpr size_t limit = std::numeric_limits<uint32_t>::max();
    if (important.size() > limit || map.size() > limit) throw EZVException("Line too long");
}

// Works on single UTF-16 units with the one-to-one mapping: halves of a surrogate pair come back
// unchanged, so letters outside the BMP that differ in case stay different.
char16_t UpperUnit(char16_t c) {
    return static_cast<char16_t>(u_toupper(c));
}

} // namespace

// ---- Records ----------------------------------------------------------------

size_t LineRecordSize(size_t importantLength, size_t mapLength) {
    return sizeof(TLineRecord) + (importantLength + mapLength) * sizeof(char16_t);
}

size_t MaxLineRecordSize(size_t lineLength) {
    // An important run of r characters takes at most 3r units (the run and
    // its marker pair), an unimportant character at most 2 (U+FFFF escaped).
    return sizeof(TLineRecord) + 3 * lineLength * sizeof(char16_t);
}

// marks needs one entry per character. For "ab  c" with only the letters important, important gets
// "abc" and map gets marker, 2, space, space, marker, 1, so the map length is 6 and 3 is returned.
size_t SplitLineText(std::u16string_view line, const uint8_t* marks, char16_t* important, char16_t* map,
                     size_t& mapLength) {
    const size_t n = line.size();
    const char16_t* text = line.data();
    char16_t* toImportant = important;
    char16_t* toMap = map;
    size_t i = 0;
    // Source lines alternate short runs of both kinds: each run is copied
    // in place, a long important run eight characters at a time.
    constexpr uint64_t allImportant = 0x0101010101010101ULL * ckImportant;
    while (i < n) {
        if (marks[i] == ckImportant) {
            const size_t from = i;
            uint64_t eight = 0;
            // The marks are copied into an integer because they need not be aligned for one. The
            // test on i + 8 comes first, so nothing is read past the end of the line.
            while (i + 8 <= n && (std::memcpy(&eight, marks + i, 8), eight == allImportant)) {
                std::memcpy(toImportant, text + i, 8 * sizeof(char16_t));
                toImportant += 8;
                i += 8;
            }
            // Takes what the steps of eight leave: the last few characters, or those before the
            // first other mark.
            while (i < n && marks[i] == ckImportant)
                *toImportant++ = text[i++];
            // One map entry cannot count past MaxMapRun, so a run of 70000 is written as two
            // pairs, 65535 and 4465. A piece is never 0, which would read as a literal U+FFFF.
            for (size_t left = i - from; left > 0;) {
                const size_t piece = std::min<size_t>(left, MaxMapRun);
                *toMap++ = MapRunMarker;
                *toMap++ = static_cast<char16_t>(piece);
                left -= piece;
            }
        } else {
            do {
                // A literal U+FFFF is escaped so it does not read as a run.
                const char16_t c = text[i++];
                *toMap++ = c;
                if (c == MapRunMarker) *toMap++ = 0;
            } while (i < n && marks[i] != ckImportant);
        }
    }
    mapLength = static_cast<size_t>(toMap - map);
    return static_cast<size_t>(toImportant - important);
}

void SplitLineText(std::u16string_view line, const uint8_t* marks, std::u16string& important,
                   std::u16string& map) {
    // An important run takes at most two map entries per character, any
    // other character at most two.
    important.resize(line.size());
    map.resize(2 * line.size());
    size_t mapLength = 0;
    // The split runs before the resize, which then only trims the string to what was written.
    important.resize(SplitLineText(line, marks, important.data(), map.data(), mapLength));
    map.resize(mapLength);
}

TLineRecord* NewLineRecord(int32_t lineNumber, TLineEndKind lineEnd, std::u16string_view important,
                           std::u16string_view map) {
    // Checked before the allocation, so a line that is too long raises with nothing to free.
    CheckLengths(important, map);
    auto* record = static_cast<TLineRecord*>(::operator new(LineRecordSize(important.size(), map.size())));
    WriteRecord(record, lineNumber, lineEnd, important, map);
    return record;
}

TLineRecord* FillLineRecord(void* buffer, size_t bufferSize, int32_t lineNumber, TLineEndKind lineEnd,
                            std::u16string_view important, std::u16string_view map) {
    CheckLengths(important, map);
    // A misaligned buffer is refused with the same exception as one that is too small.
    if (reinterpret_cast<uintptr_t>(buffer) % alignof(TLineRecord) != 0 ||
        LineRecordSize(important.size(), map.size()) > bufferSize)
        throw EZVException("Line record buffer too small");
    auto* record = static_cast<TLineRecord*>(buffer);
    WriteRecord(record, lineNumber, lineEnd, important, map);
    return record;
}

TLineRecord* FillLineRecordFromLine(void* buffer, size_t bufferSize, int32_t lineNumber, TLineEndKind lineEnd,
                                    std::u16string_view line, const uint8_t* marks, char16_t* mapScratch) {
    // The characters are written before their final lengths are known, so the buffer must fit the
    // worst case, even if this line would need less.
    if (reinterpret_cast<uintptr_t>(buffer) % alignof(TLineRecord) != 0 ||
        MaxLineRecordSize(line.size()) > bufferSize)
        throw EZVException("Line record buffer too small");
    auto* record = static_cast<TLineRecord*>(buffer);
    size_t mapLength = 0;
    // The important characters go straight to their final place. The map starts where they end,
    // which is known only after the split, so it waits in mapScratch.
    const size_t importantLength = SplitLineText(line, marks, record->Important(), mapScratch, mapLength);
    record->LineNumber = lineNumber;
    record->Flags = 0;
    record->LineEnd = lineEnd;
    record->ImportantLength = static_cast<uint32_t>(importantLength);
    record->MapLength = static_cast<uint32_t>(mapLength);
    std::memcpy(record->Map(), mapScratch, mapLength * sizeof(char16_t));
    return record;
}

void FreeLineRecord(TLineRecord* record) noexcept {
    ::operator delete(record);
}

TLineRecord* NewEditedLineRecord() {
    // LineNumber -1 stands for one owner.
    return NewLineRecord(-1, leNone, {}, {});
}

void AddLineRecordReference(TLineRecord* record) noexcept {
    // Owners are counted downwards: a second one turns -1 into -2. The count is a plain integer,
    // so threads that share a record must not change it at the same time.
    if (record && record->LineNumber < 0) --record->LineNumber;
}

void ReleaseLineRecordReference(TLineRecord* record) noexcept {
    if (!record || record->LineNumber >= 0) return;
    // The last owner takes -1 to 0, which frees the record; with two owners -2 becomes -1 and it
    // stays.
    if (++record->LineNumber == 0) FreeLineRecord(record);
}

// Undoes SplitLineText: marker, 2, space, space, marker, 1 with the important text "abc" gives "ab
// c" again. When kinds is given, it gets one entry for each character written to text.
size_t RebuildLine(const TLineRecord* record, std::u16string& text, std::vector<uint8_t>* kinds) {
    text.clear();
    if (kinds) kinds->clear();
    if (!record) return 0;
    const char16_t* important = record->Important();
    const char16_t* map = record->Map();
    const size_t importantLength = record->ImportantLength;
    const size_t mapLength = record->MapLength;
    // Written in place: the line is never longer than its two parts, and a
    // text reused by the caller is not allocated again.
    text.resize(importantLength + mapLength);
    char16_t* const start = text.data();
    char16_t* to = start;
    size_t used = 0;
    for (size_t i = 0; i < mapLength; ++i) {
        if (map[i] != MapRunMarker) {
            // The unimportant characters up to the next marker, at once.
            const size_t from = i;
            while (i + 1 < mapLength && map[i + 1] != MapRunMarker)
                ++i;
            to = std::copy(map + from, map + i + 1, to);
            if (kinds) kinds->insert(kinds->end(), i + 1 - from, ckUnimportant);
            continue;
        }
        if (++i >= mapLength) break; // a marker without its length
        const size_t run = map[i];
        // The escape for a literal U+FFFF: it gives one unimportant character and uses up no
        // important ones.
        if (run == 0) {
            *to++ = MapRunMarker;
            if (kinds) kinds->push_back(ckUnimportant);
            continue;
        }
        // Limits a run to the important characters still left, so a map that claims too many
        // cannot read on into the map or past the record.
        const size_t take = std::min(run, importantLength - used);
        to = std::copy(important + used, important + used + take, to);
        if (kinds) kinds->insert(kinds->end(), take, ckImportant);
        used += take;
    }
    // Drops the room taken by markers and run lengths: in the example above, 9 units shrink to 5.
    text.resize(static_cast<size_t>(to - start));
    return text.size();
}

namespace {

void AddUnits(const char16_t* chars, size_t count, TUnitSet& units) {
    // Without branches, so the loop keeps up with the reading of the lines.
    uint64_t low = 0, high = 0;
    for (size_t i = 0; i < count; ++i) {
        const char16_t c = chars[i];
        // The mask keeps the shift below 64 for any unit, and the two tests below pick the half.
        // 'A' is 65, so it sets bit 1 of high; units from 128 up set nothing.
        const uint64_t bit = uint64_t{1} << (c & 63);
        low |= c < 64 ? bit : 0;
        high |= c >= 64 && c < 128 ? bit : 0;
    }
    units.Bits[0] |= low;
    units.Bits[1] |= high;
}

} // namespace

void AddLineUnits(const TLineRecord& record, TUnitSet& units) {
    AnyLineText(record, [&units](const char16_t* text, size_t length) {
        AddUnits(text, length, units);
        // Returning true would end the walk after this stretch and leave the later units out.
        return false;
    });
}

// The tab itself stays and fills follow it: with a tab stop of 4, "a\tb" becomes a, tab, two
// fills, b, which puts b at offset 4. Offsets count UTF-16 units from the start of this string.
// Since the tab is kept, GetText gets the line back by dropping the fills.
void ExpandTabs(std::u16string& text, int32_t tabStop) {
    if (tabStop <= 0 || text.find(u'\t') == std::u16string::npos) return;
    const auto stop = static_cast<size_t>(tabStop);
    std::u16string expanded;
    expanded.reserve(text.size() + stop);
    for (char16_t c : text) {
        expanded.push_back(c);
        if (c == u'\t')
            while (expanded.size() % stop != 0)
                expanded.push_back(TabFillCharacter);
    }
    text.swap(expanded);
}

bool SameImportant(const TLineRecord& a, const TLineRecord& b, bool ignoreCase) {
    // The loops below read both texts up to a's length, so unequal lengths must end here.
    if (a.ImportantLength != b.ImportantLength) return false;
    const char16_t* pa = a.Important();
    const char16_t* pb = b.Important();
    if (!ignoreCase) return std::equal(pa, pa + a.ImportantLength, pb);
    for (uint32_t i = 0; i < a.ImportantLength; ++i)
        if (pa[i] != pb[i] && UpperUnit(pa[i]) != UpperUnit(pb[i])) return false;
    return true;
}

bool SameInFull(const TLineRecord& a, const TLineRecord& b) {
    if (a.ImportantLength != b.ImportantLength || a.MapLength != b.MapLength) return false;
    // The map directly follows the important characters, so one comparison covers both parts. That
    // holds only because both lengths were found equal. Line numbers and line ends play no part.
    const size_t units = size_t{a.ImportantLength} + a.MapLength;
    return std::equal(a.Important(), a.Important() + units, b.Important());
}

TLineMatchKind ClassifyPair(const TLineRecord* left, const TLineRecord* right, bool blankLinesUnimportant,
                            bool ignoreCase, bool compareLineEnds, bool lineEndsUnimportant) {
    if (!left && !right) return lmNone;
    if (!left || !right) {
        // A line with no important characters, such as one of unimportant spaces only, counts as
        // blank here even though its map is not empty.
        const TLineRecord* only = left ? left : right;
        return blankLinesUnimportant && only->ImportantLength == 0 ? lmUnimportant : lmOrphan;
    }
    // SameInFull does not ignore case, so with ignoreCase "Abc" against "abc" gives lmUnimportant,
    // not lmSame.
    TLineMatchKind result = !SameImportant(*left, *right, ignoreCase) ? lmDifferent
                            : SameInFull(*left, *right)               ? lmSame
                                                                      : lmUnimportant;
    // Line ends can only worsen the result: lmSame drops to lmUnimportant or lmDifferent, and a
    // pair whose text already differs stays lmDifferent.
    if (compareLineEnds && left->LineEnd != right->LineEnd && result != lmDifferent)
        result = lineEndsUnimportant ? lmUnimportant : lmDifferent;
    return result;
}

// ---- Segments ---------------------------------------------------------------

void SetVisibleWhitespace(char16_t space, char16_t tab, char16_t fill) {
    VisibleSpace = space;
    VisibleTab = tab;
    VisibleFill = fill;
}

void TSegmentedLine::Clear() {
    // ShowWhitespace is kept, so a line filled again is shown the same way.
    Segments.clear();
    Edited = false;
    Deleted = false;
}

void TSegmentedLine::GetSegmentText(int32_t index, std::u16string& text) const {
    text = GetSegment(index).Text;
    if (ShowWhitespace) {
        // Read once for the whole segment, so a change of the preferences meanwhile cannot mix two
        // sets of characters within it.
        const char16_t space = VisibleSpace;
        const char16_t tab = VisibleTab;
        const char16_t fill = VisibleFill;
        for (char16_t& c : text)
            c = c == TabFillCharacter ? fill : c == u' ' ? space : c == u'\t' ? tab : c;
    } else {
        for (char16_t& c : text)
            if (c == TabFillCharacter || c == u'\t') c = u' ';
    }
}

void TSegmentedLine::GetText(std::u16string& text) const {
    text.clear();
    for (const TSegment& segment : Segments)
        for (char16_t c : segment.Text)
            if (c != TabFillCharacter) text.push_back(c);
}

void TSegmentedLine::AddChars(const char16_t* chars, size_t length, uint8_t sides, TSegmentKind kind) {
    Segments.push_back({sides, kind, std::u16string(chars, length)});
}

void TSegmentedLine::AddText(std::u16string_view text, uint8_t sides, int32_t tabStop, TSegmentKind kind) {
    TSegment segment{sides, kind, std::u16string(text)};
    ExpandTabs(segment.Text, tabStop);
    Segments.push_back(std::move(segment));
}

void TSegmentedLine::AddRecord(const TLineRecord* record, uint8_t sides, TSegmentKind kind, int32_t tabStop) {
    TSegment segment{sides, kind, {}};
    // A null record still adds a segment, with empty text.
    RebuildLine(record, segment.Text);
    ExpandTabs(segment.Text, tabStop);
    Segments.push_back(std::move(segment));
}

void TSegmentedLine::AddSegment(const TSegment& segment) {
    Segments.push_back(segment);
}

void TSegmentedLine::Mirror() {
    // 3 minus the side swaps 1 and 2. Segments of both sides (3) or of an edited side (0) mean the
    // same after the swap.
    for (TSegment& segment : Segments)
        if (segment.Sides == 1 || segment.Sides == 2) segment.Sides = static_cast<uint8_t>(3 - segment.Sides);
}

// ---- Edits ------------------------------------------------------------------

TEditNode::~TEditNode() {
    if (OwnsRecord) ReleaseLineRecordReference(Record);
}

void TEditNode::SetRecord(TLineRecord* record) noexcept {
    // The new record gains its owner before the old one loses it. When both are the same record
    // with one owner, the count goes from -1 to -2 and back; the other order would free it while
    // it is still needed.
    AddLineRecordReference(record);
    if (OwnsRecord) ReleaseLineRecordReference(Record);
    Record = record;
    // Also true for a file line's record, which the reference functions leave uncounted, so
    // letting go of it frees nothing.
    OwnsRecord = record != nullptr;
}
