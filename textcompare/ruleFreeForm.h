// The rules class of text files: its settings, the keys under which a set
// stores them, copying, and the one-time upgrade of old rules at start-up.
#pragma once

#include "ruleClassify.h"
#include "ruleTextBase.h"
#include "zvProcess.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TStreamParser;
class TZVSettings;
class TConvertWriterStream;

// Conversions of the input (the "Convert" key).
enum TConvertKind : uint8_t { cvNone = 0, cvDetect = 1, cvStripRTF = 2, cvExternal = 3 };

// Defaults of a new set, also the values some absent keys read as.
inline constexpr int32_t DefaultTabStop = 8;
inline constexpr int32_t DefaultSkew = 2000;
inline constexpr int32_t DefaultMaxLen = 4096;
// The skew tolerance the properties dialog offers; stored values are held to it.
inline constexpr int32_t MinSkew = 1;
inline constexpr int32_t MaxSkew = 30000;
// Widest stored tab: far beyond any real one, small enough that line widths
// counted in columns stay within 32 bits.
inline constexpr int32_t MaxTabStop = 1000;
// The code page that means "ask the user when a file is loaded".
inline constexpr int32_t PromptCodePage = 0xFFFF;

// Bytes gathered before a saved side is written to its stream.
inline constexpr int32_t SaveBufferSize = 16384;

// The line-processing state of a free-form load, copied whole to read a
// block of lines again.
class TFreeFormParserState : public TRulesParserState {
public:
    int32_t LineNumber = 1; // of the next line
    // The multi-line delimiter still open at the end of the previous line.
    const TDelimiterClassification* OpenDelimiter = nullptr;
    int32_t HeadingLinesLeft = 0;
    bool AtEnd = false;
};

// Asks the user for the code page of a file; false when cancelled. The
// windows install it.
using TCodePageQuestion = bool (*)(const std::string& fullPath, int32_t& codePage);
void SetCodePageQuestion(TCodePageQuestion question);

// How long an external converter may run before it is ended, in
// milliseconds (0 or below: no limit). Start-up may change it.
extern std::atomic<int32_t> ConverterTimeout;

// The arguments of a converter command: the template is split into
// arguments first, then in each argument "%1"/"%S" becomes the input file,
// "%2"/"%T" the output file, "%N" the file name, "%X" its extension with the
// dot; "%" before any other character gives that character; a final "%"
// stays. No argument is ever split by what is put into it, and a file or name
// that starts an argument with "-" gets "./" first.
TStringList ExpandConvertCommand(const std::string& commandTemplate, const std::string& inputFile,
                                 const std::string& outputFile, const std::string& fileName);

// Runs a converter with no shell, waiting (the main thread keeps its work
// flowing) and polling cancel, ProgramClosing and ConverterTimeout; a
// converter that must stop is ended with its whole process group. Returns
// the exit code; raises EOSError when it cannot start and EZVException
// when it was ended.
int32_t RunConverter(const TStringList& arguments, const std::atomic<bool>* cancel);

class TFreeForm1Rules : public TTextRules {
public:
    // Shows the text rules properties for the set; true on OK.
    using TPropertiesDialog = bool (*)(TFreeForm1Rules& rules);

    TFreeForm1Rules();
    ~TFreeForm1Rules() override;

    std::string ClassName() const override { return "TFreeForm1Rules"; }
    // The base copy, the dialog, clones of the classifications and weights
    // and every setting; the target's lists are replaced.
    void AssignTo(TRules& target) const override;
    std::unique_ptr<TRules> Create() const override;
    // Raises ERulesNotAvailable while no dialog is installed.
    bool Edit() override;
    void ReadParams(const TParameterList& list) override;
    void WriteParams(TParameterList& list) const override;
    std::unique_ptr<TRules> Clone() const override;

    int32_t GetSkew() const override { return Skew; }
    bool GetIgnoreSimilarity() const override { return !Closeness; }
    bool GetBlankLinesUnimportant() const override { return BlankLinesUnimportant; }
    bool GetIgnoreCase() const override { return IgnoreCase; }
    int32_t GetTabStop() const override { return TabStop; }
    bool IsReadOnlyAfterConversion() const override;
    bool GetCompareLineEndings() const override { return CompareLineEndings; }
    bool GetLineEndingsUnimportant() const override { return LineEndingsUnimportant; }

    // Loading and saving a side.
    int64_t GetParserPosition() const override;
    void SetParserPosition(int64_t position) override;
    std::unique_ptr<TRulesParserState> SaveParserState() const override;
    void RestoreParserState(const TRulesParserState& state) override;
    bool IsClosed() const override;
    int32_t OpenForLoading(TEntry* entry, bool interactive) override;
    bool ProcessLine(TLineRecord*& record, int32_t& maxWidth, bool newRecord, int32_t& hash,
                     int16_t& weight) override;
    void CloseLoading() override;
    void BeginSave(TStream& target, const std::string& fileName) override;
    void WriteLine(std::u16string_view text, TLineEndKind lineEnd) override;
    void EndSave() override;
    TLoadFlags GetLoadFlags() const override { return static_cast<TLoadFlags>(LoadFlags); }
    TLineEndKind GetDefaultLineEnd() const override {
        return FirstLineEnd != leNone ? static_cast<TLineEndKind>(FirstLineEnd) : leCRLF;
    }
    uint8_t GetLineAlign() const override { return LineAlign; }
    bool GetNoAlignMismatches() const override { return NoAlignMM; }
    uint8_t GetCharAlign() const override { return CharAlign; }
    TLineEndKind GetFirstLineEnd() const override { return static_cast<TLineEndKind>(FirstLineEnd); }
    bool GetMixedLineEnds() const override { return MixedLineEnds; }
    int32_t GetCodePageInUse() const override { return CodePageInUse; }
    void SetCodePageInUse(int32_t codePage) override { CodePageInUse = codePage; }
    TLineEndKind GetSaveLineEnd() const override { return static_cast<TLineEndKind>(SaveLineEnd); }
    void SetSaveLineEnd(TLineEndKind lineEnd) override { SaveLineEnd = static_cast<uint8_t>(lineEnd); }
    bool CanEncodeSave() const override { return true; }
    void EncodeSavedLine(int32_t codePage, std::u16string_view text, TLineEndKind lineEnd,
                         std::string& bytes) const override {
        EncodeLine(codePage, text, lineEnd, bytes);
    }

    // The stream to read, at position 0, after the conversion the set asks for.
    virtual std::unique_ptr<TStream> ConvertInput(TEntry* entry); // 36
    // The bytes a save writes for a line in the code page, with its line end.
    static void EncodeLine(int32_t codePage, std::u16string_view text, TLineEndKind lineEnd,
                           std::string& bytes);
    std::string SavedByteOrderMark(int32_t codePage) const override;
    // The text read is the file's content itself: no conversion made it and
    // no Ctrl+Z ended it before the file's end.
    bool TextIsFileContent() const { return !InputConverted && !EndedAtCtrlZ; }

    // The converting writer a save needs; nullptr: write to the target itself.
    virtual std::unique_ptr<TConvertWriterStream> CreateOutputStream(TStream& target,
                                                                     const std::string& fileName); // 37

    // nullptr: the text rules dialog the windows installed.
    TPropertiesDialog PropertiesDialog = nullptr;
    std::vector<std::unique_ptr<TClassification>> Classifications;
    std::vector<std::unique_ptr<TWeightClassification>> Weights;
    // 0: "Only spaces": tabs are not whitespace and have no width.
    int32_t TabStop = DefaultTabStop;
    // A Ctrl+Z character (26) ends the file.
    bool CtrlZ = false;
    // Files without a detected encoding: 0 ANSI, 1 OEM, 1200/1201 UTF-16,
    // 65001 UTF-8, any installed code page, PromptCodePage to ask.
    int32_t CodePage = 0;
    // Text that no classification claims is unimportant.
    bool DefaultIgnore = false;
    bool LeadingWhitespace = false;
    bool TrailingWhitespace = false;
    bool EmbeddedWhitespace = false;
    // Only with CompareLineEndings.
    bool LineEndingsUnimportant = false;
    // 0 "Standard Method", 1 "Alternate Method".
    uint8_t LineAlign = 0;
    // 0 standard, 1 simple, 2 column-based.
    uint8_t CharAlign = 0;
    // The largest alignment window in lines.
    int32_t Skew = DefaultSkew;
    // "Align similar lines".
    bool Closeness = true;
    // "Never align mismatches".
    bool NoAlignMM = false;
    bool CompareLineEndings = false;
    bool BlankLinesUnimportant = true;
    bool IgnoreCase = true;
    // Longest line in characters; a longer one continues as the next line.
    int32_t MaxLen = DefaultMaxLen;
    uint8_t Convert = cvDetect;
    // External converter of binary form files.
    std::string DFMPath;
    // Commands run when loading and saving with an external conversion.
    std::string InCvtCmd;
    std::string OutCvtCmd;
    // An externally converted file is not saved back.
    bool CvtRO = false;

    // State of one load and one save.
    int32_t CodePageInUse = 0;
    bool HadByteOrderMark = false;
    // The input was a binary form file converted to text (by DFMPath when
    // ExternalFormConversion).
    bool BinaryFormFile = false;
    bool ExternalFormConversion = false;
    // The text was made from the file by a conversion (form, rich text, a converter).
    bool InputConverted = false;
    // A Ctrl+Z ended the text (CtrlZ on); what followed it was not read.
    bool EndedAtCtrlZ = false;
    // The code page the load chose, before any change for a save.
    int32_t LoadedCodePage = 0;
    uint8_t FirstLineEnd = leNone;
    // Given to every saved line that has a line end; leNone: each keeps its own.
    uint8_t SaveLineEnd = leNone;
    bool MixedLineEnds = false;
    uint8_t LoadFlags = lfNone;
    uint8_t FormFormat = 0;
    // Set from any thread to end a running converter; cleared when a load or
    // save begins.
    std::atomic<bool> CancelConversion{false};

private:
    void ResetLoadState();
    void MarkLine(int32_t length);
    // Undecided whitespace the rules ignore becomes unimportant, every other
    // undecided character rest (imUndecided: left for later marks).
    void MarkWhitespace(int32_t length, uint8_t rest);
    int16_t LineWeight(int32_t length, bool hasImportant);
    void FlushSaveBuffer();
    void DropSave() noexcept;
    std::unique_ptr<TStream> ConvertExternally(TEntry* entry);
    std::unique_ptr<TStream> ConvertFormFile(std::unique_ptr<TStream> input);

    std::unique_ptr<TStreamParser> Parser;
    std::vector<const TDelimiterClassification*> ActiveDelimiters;
    TDelimiterStarts DelimiterStarts;
    std::u16string StartCharacters;
    std::vector<const TColumnClassification*> ColumnRanges;
    std::vector<const TRegExpClassification*> Expressions;
    int32_t HeadingLines = 0;
    TFreeFormParserState State;
    TStream* SaveTarget = nullptr;
    TStream* SaveStream = nullptr;
    std::unique_ptr<TConvertWriterStream> SaveConverter;
    std::vector<uint8_t> SaveBuffer;
    int32_t SaveBuffered = 0;
    std::vector<char16_t> LineText;
    std::u16string ImportantText;
    std::u16string UpperText;
    std::u16string MapText;
    std::vector<char16_t> MapScratch; // the map of a line split straight into a caller's record
    std::vector<uint8_t> ImportanceMap;
    TRegExprSubject Subject;
};

// A save that goes through a temporary file and a conversion: the saved text
// is written to the temporary file, and Finish converts it and only then
// replaces the target's content. A failed conversion raises and leaves the
// target as it was; the temporary file goes with the stream.
class TConvertWriterStream : public TZVFileStream {
public:
    explicit TConvertWriterStream(TStream& target);
    ~TConvertWriterStream() override;

    void Finish();

protected:
    // A stream over the converted content, at position 0.
    virtual std::unique_ptr<TStream> ConvertContent() = 0; // 7

    TStream& Target;
    std::string TempName;
    const std::atomic<bool>* Cancel = nullptr;

    friend class TFreeForm1Rules;
};

// Writes back a binary form file through its external converter.
class TExternalDFMWriterStream : public TConvertWriterStream {
public:
    TExternalDFMWriterStream(TStream& target, std::string converterPath);

protected:
    std::unique_ptr<TStream> ConvertContent() override;

private:
    std::string ConverterPath;
};

// Writes back a binary form file with the built-in converter, keeping the
// string encodings the file had.
class TDFMWriterStream : public TConvertWriterStream {
public:
    TDFMWriterStream(TStream& target, uint8_t formFormat);

protected:
    std::unique_ptr<TStream> ConvertContent() override;

private:
    uint8_t FormFormat;
};

// Writes through the set's output converter command.
class TUConvertWriterStream : public TConvertWriterStream {
public:
    TUConvertWriterStream(TStream& target, std::string fileName, std::string command);

protected:
    std::unique_ptr<TStream> ConvertContent() override;

private:
    std::string Command;
    std::string FileName;
};

// The text rules properties dialog, installed by the windows at start-up.
void SetFreeFormPropertiesDialog(TFreeForm1Rules::TPropertiesDialog dialog);

// The speed scale of the properties dialog: position p (0-10) stands for a
// skew of max(30, 400 p) with closeness above 4. False when the settings lie
// off the scale.
bool SpeedScalePosition(int32_t skew, bool closeness, uint8_t lineAlign, int32_t& position);
// The skew and closeness a position of the speed scale stands for.
int32_t SpeedScaleSkew(int32_t position);
bool SpeedScaleCloseness(int32_t position);

// What the upgrade of old rules needs to know of the run.
struct TRulesUpgradeContext {
    TZVSettings* Store = nullptr;
    // SettingsKind: only the registry store records the builds that ran.
    uint8_t StoreKind = 0;
    bool PrivateBuild = false;
    // The fourth part of the running program's version.
    int32_t RunningBuild = 0;
};

// Records the running build as "LatestBuild" at the store's root and, the
// first time a build runs where only builds below 209 ran before, gives the
// important delimited classifications of the C-like and Java sets the user
// never confirmed an escape backslash and a stop at the end of the line.
// Returns true when a set changed: the caller saves the rules file.
bool UpgradeRulesAfterUpdate(const TRulesUpgradeContext& context, const std::vector<TRules*>& sets);
