// The base of the rules for text files: the operations the text comparison
// calls while it loads, compares and saves a side, each with its default.
#pragma once

#include "ruleBase.h"
#include "zvParse.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TEntry;
class TStream;
struct TLineRecord;

// The longest line the text parts accept; start-up sets it from the
// program-wide line limit before the rules file is read.
extern int32_t TextMaxLineLength;

enum TTextCompareResult : uint8_t { tcrCancelled = 0, tcrSame = 1, tcrSimilar = 2, tcrDifferent = 3 };

// Bits of GetLoadFlags.
enum TLoadFlags : uint8_t {
    lfNone = 0,
    lfConversionFailed = 0x01,   // the input conversion failed
    lfUnconvertibleChars = 0x04, // characters the code page could not convert
};

// A saved line-processing state; each rules class keeps its own kind.
class TRulesParserState {
public:
    virtual ~TRulesParserState() = default;
};

class TTextRules : public TRules {
public:
    // Copies the base settings, then every key of the class through its
    // stored form, so that the copy shares nothing with the source.
    void Assign(const TRules& source) override; // 11

    // Largest alignment window in lines.
    virtual int32_t GetSkew() const { return 500; } // 14
    // Partly similar lines get no similarity score when aligning.
    virtual bool GetIgnoreSimilarity() const { return true; } // 15
    // Lines without important text are skipped when comparing.
    virtual bool GetBlankLinesUnimportant() const { return true; } // 16
    virtual bool GetIgnoreCase() const { return true; }            // 17
    // Tab width in columns; 0: tabs are not whitespace.
    virtual int32_t GetTabStop() const { return 8; } // 18
    // Line end given to new lines when saving.
    virtual TLineEndKind GetDefaultLineEnd() const { return leCRLF; } // 19
    virtual int64_t GetParserPosition() const = 0;                    // 20
    virtual void SetParserPosition(int64_t position) = 0;             // 21
    // A copy of the line-processing state, owned by the caller.
    virtual std::unique_ptr<TRulesParserState> SaveParserState() const = 0; // 22
    virtual void RestoreParserState(const TRulesParserState& state) = 0;    // 23
    virtual TLoadFlags GetLoadFlags() const { return lfNone; }              // 24
    // No input is open.
    virtual bool IsClosed() const = 0; // 25
    // The loaded text is a conversion that cannot be written back.
    virtual bool IsReadOnlyAfterConversion() const { return false; } // 26
    // Line-end kinds take part in the comparison.
    virtual bool GetCompareLineEndings() const { return false; } // 27
    // Differing line ends count as unimportant differences.
    virtual bool GetLineEndingsUnimportant() const { return true; } // 28
    // Opens a side for reading (entry nullptr: the side has no file);
    // returns the code page in use.
    virtual int32_t OpenForLoading(TEntry* entry, bool interactive) = 0; // 29
    // Reads one line into a line record; false when no line was read.
    virtual bool ProcessLine(TLineRecord*& record, int32_t& maxWidth, bool newRecord, int32_t& hash,
                             int16_t& weight) = 0;                              // 30
    virtual void CloseLoading() = 0;                                            // 31
    virtual void BeginSave(TStream& target, const std::string& fileName) = 0;   // 32
    virtual void WriteLine(std::u16string_view text, TLineEndKind lineEnd) = 0; // 33
    virtual void EndSave() = 0;                                                 // 34
    // A quick comparison without alignment; tcrCancelled when cancelled.
    virtual TTextCompareResult CompareFiles(TEntry* left, TEntry* right); // 35

    // What the text comparison reads beyond the slots above, so that it
    // needs no particular rules class. The defaults are those of rules that
    // keep none of these settings.

    // Alignment: 0 the standard method, 1 the alternate one.
    virtual uint8_t GetLineAlign() const { return 0; }
    // Different lines never share a row.
    virtual bool GetNoAlignMismatches() const { return false; }
    // How a row's lines are compared character by character: 0 standard,
    // 1 simple, 2 column-based.
    virtual uint8_t GetCharAlign() const { return 0; }
    // The last load: the first line's end, and whether the lines had more
    // than one kind of end.
    virtual TLineEndKind GetFirstLineEnd() const { return leNone; }
    virtual bool GetMixedLineEnds() const { return false; }
    // The next save: the code page it writes and the line end it gives every
    // line that has one (leNone: each keeps its own). Rules that cannot
    // encode a save ignore the setters.
    virtual int32_t GetCodePageInUse() const { return 0; }
    virtual void SetCodePageInUse(int32_t) {}
    virtual TLineEndKind GetSaveLineEnd() const { return leNone; }
    virtual void SetSaveLineEnd(TLineEndKind) {}
    // The rules can give a save's bytes without a stream.
    virtual bool CanEncodeSave() const { return false; }
    // The byte-order mark a save in the code page begins with; empty for none.
    virtual std::string SavedByteOrderMark(int32_t) const { return {}; }
    // The bytes a save writes for a line in the code page, with its end.
    virtual void EncodeSavedLine(int32_t codePage, std::u16string_view text, TLineEndKind lineEnd,
                                 std::string& bytes) const;
};
