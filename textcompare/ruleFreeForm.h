// The rules class of text files: its settings, the keys under which a set
// stores them, copying, and the one-time upgrade of old rules at start-up.
#pragma once

#include "ruleClassify.h"
#include "ruleTextBase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TZVSettings;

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
};

// The text rules properties dialog, installed by the windows at start-up.
void SetFreeFormPropertiesDialog(TFreeForm1Rules::TPropertiesDialog dialog);

// The speed scale of the properties dialog: position p (0-10) stands for a
// skew of max(30, 400 p) with closeness above 4. False when the settings lie
// off the scale.
bool SpeedScalePosition(int32_t skew, bool closeness, uint8_t lineAlign, int32_t& position);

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
