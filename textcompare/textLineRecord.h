// Line records: one line as read, split into the characters that matter to
// the comparison (important text) and a map that rebuilds the full line;
// the per-line summary used for alignment; display rows as segments; and the
// undo step of a line edit.
#pragma once

#include "zvParse.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A map entry that stands for a run of important characters; the entry after
// it holds the run's length (1..MaxMapRun). The same marker followed by 0
// stands for a literal U+FFFF that is not important.
inline constexpr char16_t MapRunMarker = 0xFFFF;
inline constexpr uint32_t MaxMapRun = 0xFFFF;
// Follows a tab up to the next tab stop in display text.
inline constexpr char16_t TabFillCharacter = 0xF000;
// Character kinds given by RebuildLine.
inline constexpr uint8_t ckImportant = 1;
inline constexpr uint8_t ckUnimportant = 2;

// One allocated block: this header, then ImportantLength important
// characters, then MapLength map entries. Records never leave memory, so
// the lengths are as wide as a line can be.
struct TLineRecord {
    // A line read from a file: its 1-based number. A line made by editing:
    // minus the number of its owners.
    int32_t LineNumber;
    uint8_t Flags;   // 0 when read from a file
    uint8_t LineEnd; // TLineEndKind
    uint32_t ImportantLength;
    uint32_t MapLength;

    char16_t* Important() { return reinterpret_cast<char16_t*>(this + 1); }
    const char16_t* Important() const { return reinterpret_cast<const char16_t*>(this + 1); }
    char16_t* Map() { return Important() + ImportantLength; }
    const char16_t* Map() const { return Important() + ImportantLength; }
};
static_assert(sizeof(TLineRecord) % alignof(char16_t) == 0);

struct TLineSummary {
    int32_t Hash = 0;
    uint32_t ImportantLength = 0;
    uint32_t MapLength = 0;
    int16_t Weight = 0;
};

enum TLineMatchKind : uint8_t {
    lmNone = 0,
    lmSame = 1,
    lmUnimportant = 2,
    lmDifferent = 3,
    lmOrphan = 4,
    lmEdited = 5,
};

enum TSegmentKind : uint8_t {
    skSame = 0,
    skCaseOnly = 1,
    skOrphan = 2,
    skDifferent = 3,
    skUnimportantSame = 4,
    skUnimportantDifferent = 5,
    skUnimportantOrphan = 6,
    skNone = 7,
};

// ---- Records ----------------------------------------------------------------

// Bytes of a record with these lengths.
size_t LineRecordSize(size_t importantLength, size_t mapLength);
// Bytes that the record of any line of this many characters fits in.
size_t MaxLineRecordSize(size_t lineLength);

// Splits a line by its marks (ckImportant or anything else per character):
// runs of important characters go to important and stand in map as the
// marker and the run's length; other characters go to map as they are. Both
// outputs are replaced.
void SplitLineText(std::u16string_view line, const uint8_t* marks, std::u16string& important,
                   std::u16string& map);
// The same into raw buffers of at least line.size() (important) and
// 2 × line.size() (map) units. Returns the important length; mapLength gets the map's.
size_t SplitLineText(std::u16string_view line, const uint8_t* marks, char16_t* important, char16_t* map,
                     size_t& mapLength);

// Allocates a record; free it with FreeLineRecord. Flags is 0.
TLineRecord* NewLineRecord(int32_t lineNumber, TLineEndKind lineEnd, std::u16string_view important,
                           std::u16string_view map);
// Writes a record into a caller's buffer of bufferSize bytes (aligned for
// the record). Raises EZVException when it does not fit.
TLineRecord* FillLineRecord(void* buffer, size_t bufferSize, int32_t lineNumber, TLineEndKind lineEnd,
                            std::u16string_view important, std::u16string_view map);
// Splits the line by its marks straight into a record in a caller's buffer,
// as SplitLineText and FillLineRecord together; mapScratch holds 2 ×
// line.size() units. Raises EZVException when the buffer is too small for
// any line of this length.
TLineRecord* FillLineRecordFromLine(void* buffer, size_t bufferSize, int32_t lineNumber, TLineEndKind lineEnd,
                                    std::u16string_view line, const uint8_t* marks, char16_t* mapScratch);
void FreeLineRecord(TLineRecord* record) noexcept;

struct TLineRecordDeleter {
    void operator()(TLineRecord* record) const noexcept { FreeLineRecord(record); }
};
using TLineRecordPtr = std::unique_ptr<TLineRecord, TLineRecordDeleter>;

// A record made by editing: no characters, one owner. Its text lives in the
// edit steps.
TLineRecord* NewEditedLineRecord();
// Owners of an edited record; a file line's record is not counted.
void AddLineRecordReference(TLineRecord* record) noexcept;
// Frees an edited record when its last owner lets go; nothing for a file
// line's record or nil.
void ReleaseLineRecordReference(TLineRecord* record) noexcept;

// The full line and, when kinds is given, ckImportant or ckUnimportant per
// character. A nil record gives an empty text. A map that claims more
// important characters than the record holds gives only those it holds.
size_t RebuildLine(const TLineRecord* record, std::u16string& text, std::vector<uint8_t>* kinds = nullptr);

// The ASCII code units some lines hold, a bit each: a search rules out the
// lines that lack a character every match needs without their text.
struct TUnitSet {
    uint64_t Bits[2] = {0, 0};

    bool Has(char16_t unit) const { return unit < 128 && ((Bits[unit >> 6] >> (unit & 63)) & 1) != 0; }
    void Add(const TUnitSet& other) {
        Bits[0] |= other.Bits[0];
        Bits[1] |= other.Bits[1];
    }
};
// Calls take(text, length) on each stretch of the record's own characters:
// the important ones, then the map's, not the run lengths that follow its
// markers; stops at the first call that returns true, and says whether one did.
template <typename TTake>
bool AnyLineText(const TLineRecord& record, TTake take) {
    if (take(record.Important(), static_cast<size_t>(record.ImportantLength))) return true;
    const char16_t* map = record.Map();
    const size_t length = record.MapLength;
    for (size_t i = 0; i < length;) {
        if (map[i] == MapRunMarker) {
            // A run length, or 0 for a literal marker, which is not ASCII.
            i += 2;
            continue;
        }
        const size_t from = i;
        while (i < length && map[i] != MapRunMarker)
            ++i;
        if (take(map + from, i - from)) return true;
    }
    return false;
}

// Adds the units of the record's line: its important characters and the
// map's own characters, not the run lengths.
void AddLineUnits(const TLineRecord& record, TUnitSet& units);

// Inserts fill characters after every tab up to the next multiple of
// tabStop (1-based positions); nothing when tabStop is 0 or below.
void ExpandTabs(std::u16string& text, int32_t tabStop);

bool SameImportant(const TLineRecord& a, const TLineRecord& b, bool ignoreCase);
bool SameInFull(const TLineRecord& a, const TLineRecord& b);
TLineMatchKind ClassifyPair(const TLineRecord* left, const TLineRecord* right, bool blankLinesUnimportant,
                            bool ignoreCase, bool compareLineEnds, bool lineEndsUnimportant);

// ---- Segments ---------------------------------------------------------------

// Characters that show a space, a tab and a tab's fill when whitespace is
// shown; start-up sets them from the preferences.
void SetVisibleWhitespace(char16_t space, char16_t tab, char16_t fill);

// A run of characters of one comparison kind; tabs already expanded.
struct TSegment {
    uint8_t Sides = 0; // 1 left, 2 right, 3 both, 0 the text of an edited side
    TSegmentKind Kind = skNone;
    std::u16string Text;
};

// One side of a display row.
class TSegmentedLine {
public:
    bool ShowWhitespace = false;
    bool Edited = false;  // the side shows edited, copied or inserted text
    bool Deleted = false; // the side's line was deleted by an edit

    // Drops the segments and clears Edited and Deleted.
    void Clear();
    int32_t GetSegmentCount() const { return static_cast<int32_t>(Segments.size()); }
    const TSegment& GetSegment(int32_t index) const { return Segments.at(static_cast<size_t>(index)); }
    // The text as shown: with ShowWhitespace, spaces, tabs and fills as their
    // visible characters; without, tabs and fills as spaces.
    void GetSegmentText(int32_t index, std::u16string& text) const;
    // All segments joined, fill characters dropped.
    void GetText(std::u16string& text) const;

    // Characters taken as they are.
    void AddChars(const char16_t* chars, size_t length, uint8_t sides, TSegmentKind kind);
    // Text with its tabs expanded.
    void AddText(std::u16string_view text, uint8_t sides, int32_t tabStop, TSegmentKind kind);
    // The record's full line with its tabs expanded.
    void AddRecord(const TLineRecord* record, uint8_t sides, TSegmentKind kind, int32_t tabStop);
    void AddSegment(const TSegment& segment);
    // Left becomes right and right left.
    void Mirror();

private:
    std::vector<TSegment> Segments;
};

// ---- Edits ------------------------------------------------------------------

enum TEditContent : uint8_t { ecOriginal = 0, ecDeleted = 1, ecCopied = 2, ecText = 3, ecInserted = 4 };
enum TEditAction : uint8_t {
    eaRevert = 0,
    eaDeleteLine = 1,
    eaCopyLine = 2,
    eaEditLine = 3,
    eaInsertLine = 4
};

// One undo step of one row side.
struct TEditNode {
    TEditNode() = default;
    TEditNode(const TEditNode&) = delete;
    TEditNode& operator=(const TEditNode&) = delete;
    // Lets go of the edited record it holds.
    ~TEditNode();

    // Becomes one more owner of an edited record (counted in its
    // LineNumber) and lets go of the one it held.
    void SetRecord(TLineRecord* record) noexcept;

    uint8_t FocusSide = 0;  // handed back on undo and redo
    uint8_t Side = 0;       // 1 left or 2 right
    uint8_t Generation = 0; // 0-7: steps of one user action
    TEditContent Content = ecOriginal;
    TEditAction Action = eaRevert;
    bool OwnsRecord = false; // Record is set, LineIndex is not used
    int32_t LineIndex = -1;  // the file line the side held
    TLineRecord* Record = nullptr;
    std::u16string Text;           // ecText and ecInserted
    int32_t CopiedLine = -1;       // ecCopied: the other side's line
    TEditNode* Previous = nullptr; // the side's previous step in the row (not owned)
    int32_t Row = 0;
};
