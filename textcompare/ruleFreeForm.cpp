#include "ruleFreeForm.h"

#include "zvParamList.h"
#include "zvSettings.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<TFreeForm1Rules::TPropertiesDialog> FreeFormPropertiesDialog{nullptr};

// The skew at speed 0, and the skew per speed step.
constexpr int32_t kSlowestSkew = 30;
constexpr int32_t kSkewPerSpeed = 400;
constexpr int32_t kTopSpeed = 10;
// Closeness is on above this speed.
constexpr int32_t kClosenessSpeed = 4;

// Builds before this one stored C-like and Java string delimiters without
// the escape and as multi-line.
constexpr int32_t kEscapeUpgradeBuild = 209;

// Value of an integer item, false when there is none of that kind.
bool FindInteger(const TParameterList& list, const char* name, int32_t& value) {
    int32_t index = list.IndexOfName(name);
    if (index < 0) return false;
    auto* v = dynamic_cast<const TValueParameter*>(list.GetItem(index));
    if (!v) return false;
    value = v->Value;
    return true;
}

// Boolean keys are true only for the value 1.
bool ReadFlag(const TParameterList& list, const char* name) {
    int32_t value = 0;
    return FindInteger(list, name, value) && value == 1;
}

void WriteFlag(TParameterList& list, const char* name, bool on) {
    if (on) list.SetInteger(name, 1);
}

void DeleteItems(TParameterList& list, const char* name) {
    for (int32_t i = list.IndexOfName(name); i >= 0; i = list.IndexOfName(name))
        list.Delete(i);
}

int32_t ClampSkew(int64_t skew) {
    return static_cast<int32_t>(std::clamp<int64_t>(skew, MinSkew, MaxSkew));
}

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i] != 0; ++i) {
        if (i >= text.size()) return false;
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 0x20);
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 0x20);
        if (a != b) return false;
    }
    return true;
}

std::unique_ptr<TClassification> CreateClassification(const std::string& kind) {
    // The kind names are compared with exact case.
    if (kind == "Delim") return std::make_unique<TDelimiterClassification>();
    if (kind == "Col") return std::make_unique<TColumnClassification>();
    if (kind == "RE") return std::make_unique<TRegExpClassification>();
    if (kind == "Head") return std::make_unique<TPageHeadingClassification>();
    return nullptr;
}

} // namespace

bool SpeedScalePosition(int32_t skew, bool closeness, uint8_t lineAlign, int32_t& position) {
    if (lineAlign != 0) return false;
    if (skew == kSlowestSkew && !closeness) {
        position = 0;
        return true;
    }
    if (skew < 1 || skew > kTopSpeed * kSkewPerSpeed || skew % kSkewPerSpeed != 0) return false;
    if ((skew / kSkewPerSpeed > kClosenessSpeed) != closeness) return false;
    position = skew / kSkewPerSpeed;
    return true;
}

void SetFreeFormPropertiesDialog(TFreeForm1Rules::TPropertiesDialog dialog) {
    FreeFormPropertiesDialog.store(dialog);
}

TFreeForm1Rules::TFreeForm1Rules() {
    HandledBy = "File Viewer";
}

TFreeForm1Rules::~TFreeForm1Rules() = default;

std::unique_ptr<TRules> TFreeForm1Rules::Create() const {
    return std::make_unique<TFreeForm1Rules>();
}

std::unique_ptr<TRules> TFreeForm1Rules::Clone() const {
    auto copy = std::make_unique<TFreeForm1Rules>();
    AssignTo(*copy);
    return copy;
}

void TFreeForm1Rules::AssignTo(TRules& target) const {
    if (&target == this) return;
    TRules::AssignTo(target);
    auto* t = dynamic_cast<TFreeForm1Rules*>(&target);
    if (!t) return;
    t->PropertiesDialog = PropertiesDialog;
    t->Classifications.clear();
    for (const auto& c : Classifications)
        t->Classifications.push_back(c->Clone());
    t->Weights.clear();
    for (const auto& w : Weights)
        t->Weights.push_back(w->Clone());
    t->TabStop = TabStop;
    t->CtrlZ = CtrlZ;
    t->CodePage = CodePage;
    t->DefaultIgnore = DefaultIgnore;
    t->LeadingWhitespace = LeadingWhitespace;
    t->TrailingWhitespace = TrailingWhitespace;
    t->EmbeddedWhitespace = EmbeddedWhitespace;
    t->LineEndingsUnimportant = LineEndingsUnimportant;
    t->LineAlign = LineAlign;
    t->CharAlign = CharAlign;
    t->Skew = Skew;
    t->Closeness = Closeness;
    t->NoAlignMM = NoAlignMM;
    t->CompareLineEndings = CompareLineEndings;
    t->BlankLinesUnimportant = BlankLinesUnimportant;
    t->IgnoreCase = IgnoreCase;
    t->MaxLen = MaxLen;
    t->Convert = Convert;
    t->DFMPath = DFMPath;
    t->InCvtCmd = InCvtCmd;
    t->OutCvtCmd = OutCvtCmd;
    t->CvtRO = CvtRO;
}

bool TFreeForm1Rules::Edit() {
    TPropertiesDialog dialog = PropertiesDialog ? PropertiesDialog : FreeFormPropertiesDialog.load();
    if (!dialog) throw ERulesNotAvailable("Text rules properties");
    return dialog(*this);
}

bool TFreeForm1Rules::IsReadOnlyAfterConversion() const {
    return Convert == cvStripRTF || (Convert == cvExternal && CvtRO);
}

void TFreeForm1Rules::ReadParams(const TParameterList& list) {
    // Out of range the tab width would break the column arithmetic.
    TabStop = std::clamp(list.GetInteger("Tab"), 0, MaxTabStop);

    int32_t speed = list.GetInteger("Speed");
    int64_t skew = std::max<int64_t>(kSlowestSkew, int64_t{speed} * kSkewPerSpeed);
    bool closeness = speed > kClosenessSpeed;
    int32_t value = 0;
    if (FindInteger(list, "Skew", value)) skew = value;
    if (FindInteger(list, "Closeness", value)) closeness = value == 1;
    // The stored skew is held to what the dialog offers: an unbounded one
    // makes the aligner's window as long as the file.
    Skew = ClampSkew(skew);
    Closeness = closeness;
    LineAlign = static_cast<uint8_t>(list.GetInteger("LineAlign"));
    CharAlign = static_cast<uint8_t>(list.GetInteger("CharAlign"));
    NoAlignMM = ReadFlag(list, "NoAlignMM");

    CodePage = list.GetInteger("CodePage");
    IgnoreCase = !ReadFlag(list, "Case");
    CtrlZ = ReadFlag(list, "CtrlZ");
    DefaultIgnore = ReadFlag(list, "DefaultIgnore");
    MaxLen = std::min(list.GetIntegerDef("MaxLen", DefaultMaxLen), TextMaxLineLength);
    if (MaxLen <= 0) MaxLen = DefaultMaxLen;
    CompareLineEndings = ReadFlag(list, "Terms");
    Convert = static_cast<uint8_t>(list.GetIntegerDef("Convert", cvDetect));
    DFMPath = list.GetString("DFMPath");
    InCvtCmd = list.GetString("InCvtCmd");
    CvtRO = ReadFlag(list, "CvtRO");
    OutCvtCmd = list.GetString("OutCvtCmd");

    std::string ws = list.GetString("WS");
    if (!ws.empty() && ws[0] == '-') {
        auto has = [&](char c) { return ws.find(c) != std::string::npos; };
        LeadingWhitespace = has('L');
        TrailingWhitespace = has('T');
        EmbeddedWhitespace = has('E');
        BlankLinesUnimportant = has('B');
        LineEndingsUnimportant = has('F') && CompareLineEndings;
    }

    Classifications.clear();
    Weights.clear();
    const TParameterList* classify = list.GetList("Classify");
    if (!classify) return;
    for (const auto& item : classify->Items) {
        if (item->Name == "LW") {
            auto weight = std::make_unique<TWeightClassification>();
            weight->ReadParameter(*item);
            Weights.push_back(std::move(weight));
            continue;
        }
        std::string kind = item->Name;
        uint8_t importance = imImportant;
        if (!kind.empty() && (kind[0] == '+' || kind[0] == '-')) {
            importance = kind[0] == '-' ? imUnimportant : imImportant;
            kind.erase(0, 1);
        }
        auto c = CreateClassification(kind);
        if (!c) continue;
        c->Importance = importance;
        c->ReadParameter(*item);
        Classifications.push_back(std::move(c));
    }
}

void TFreeForm1Rules::WriteParams(TParameterList& list) const {
    list.SetInteger("Tab", TabStop);
    int32_t position = 0;
    if (SpeedScalePosition(Skew, Closeness, LineAlign, position)) {
        list.SetInteger("Speed", position);
    } else {
        list.SetInteger("Skew", Skew);
        if (LineAlign != 0) list.SetInteger("LineAlign", LineAlign);
        WriteFlag(list, "Closeness", Closeness);
    }
    if (CharAlign != 0) list.SetInteger("CharAlign", CharAlign);
    WriteFlag(list, "NoAlignMM", NoAlignMM);
    list.SetInteger("CodePage", CodePage);
    WriteFlag(list, "Case", !IgnoreCase);
    WriteFlag(list, "CtrlZ", CtrlZ);
    WriteFlag(list, "DefaultIgnore", DefaultIgnore);
    if (MaxLen != DefaultMaxLen) list.SetInteger("MaxLen", MaxLen);
    WriteFlag(list, "Terms", CompareLineEndings);
    if (Convert != cvDetect)
        list.SetInteger("Convert", Convert);
    else
        DeleteItems(list, "Convert");
    if (Convert == cvDetect && !DFMPath.empty()) list.SetString("DFMPath", DFMPath);
    if (Convert == cvExternal) {
        list.SetString("InCvtCmd", InCvtCmd);
        WriteFlag(list, "CvtRO", CvtRO);
        if (!CvtRO && !OutCvtCmd.empty()) list.SetString("OutCvtCmd", OutCvtCmd);
    }

    std::string ws = "-";
    if (LeadingWhitespace) ws += 'L';
    if (TrailingWhitespace) ws += 'T';
    if (EmbeddedWhitespace) ws += 'E';
    if (BlankLinesUnimportant) ws += 'B';
    if (LineEndingsUnimportant) ws += 'F';
    list.SetString("WS", ws);

    auto classify = std::make_unique<TListParameter>("Classify");
    for (const auto& c : Classifications) {
        auto item = c->CreateParameter();
        item->Name.insert(0, c->Importance == imUnimportant ? "-" : "+");
        classify->List.Add(std::move(item));
    }
    for (const auto& w : Weights)
        classify->List.Add(w->CreateParameter());
    DeleteItems(list, "Classify");
    list.Add(std::move(classify));
}

// ---- Loading and saving a side --------------------------------------------------------
// The line processing is not built into this layer yet: every entry that
// would need it says so.

int64_t TFreeForm1Rules::GetParserPosition() const {
    throw ERulesNotAvailable("Text rules parser position");
}

void TFreeForm1Rules::SetParserPosition(int64_t) {
    throw ERulesNotAvailable("Text rules parser position");
}

std::unique_ptr<TRulesParserState> TFreeForm1Rules::SaveParserState() const {
    throw ERulesNotAvailable("Text rules parser state");
}

void TFreeForm1Rules::RestoreParserState(const TRulesParserState&) {
    throw ERulesNotAvailable("Text rules parser state");
}

bool TFreeForm1Rules::IsClosed() const {
    // Nothing can be opened yet.
    return true;
}

int32_t TFreeForm1Rules::OpenForLoading(TEntry*, bool) {
    throw ERulesNotAvailable("Text loading");
}

bool TFreeForm1Rules::ProcessLine(TLineRecord*&, int32_t&, bool, int32_t&, int16_t&) {
    throw ERulesNotAvailable("Text loading");
}

void TFreeForm1Rules::CloseLoading() {
    // Nothing is ever open; closing stays harmless for cleanup paths.
}

void TFreeForm1Rules::BeginSave(TStream&, const std::string&) {
    throw ERulesNotAvailable("Text saving");
}

void TFreeForm1Rules::WriteLine(std::u16string_view, TLineEndKind) {
    throw ERulesNotAvailable("Text saving");
}

void TFreeForm1Rules::EndSave() {
    throw ERulesNotAvailable("Text saving");
}

// ---- Upgrade after an update ------------------------------------------------------------

bool UpgradeRulesAfterUpdate(const TRulesUpgradeContext& context, const std::vector<TRules*>& sets) {
    if (context.StoreKind != skRegistry || context.PrivateBuild || !context.Store) return false;
    int32_t latest = 0;
    try {
        TSettingsKeyGuard key(*context.Store, "\\");
        if (context.Store->ValueExists("LatestBuild")) latest = context.Store->ReadInteger("LatestBuild");
        if (latest < context.RunningBuild) context.Store->WriteInteger("LatestBuild", context.RunningBuild);
        key.Close();
    } catch (const std::exception& e) {
        // Without a recorded build the upgrade would repeat on every start.
        ReportSettingsError(e);
        return false;
    }
    // Only a start that records a newer build upgrades, so that a build
    // numbered below 209 itself does not repeat it on every start.
    if (latest >= kEscapeUpgradeBuild || latest >= context.RunningBuild) return false;

    bool changed = false;
    for (TRules* rules : sets) {
        auto* ff = dynamic_cast<TFreeForm1Rules*>(rules);
        if (!ff || ff->Version == ConfirmedRulesVersion) continue;
        std::string masks = ff->GetFileTypes();
        if (!StartsWithIgnoringCase(masks, "*.cpp") && !StartsWithIgnoringCase(masks, "*.jav")) continue;
        for (auto& c : ff->Classifications) {
            auto* d = dynamic_cast<TDelimiterClassification*>(c.get());
            if (!d || d->Importance != imImportant) continue;
            if (d->Escape != u'\\' || d->MultiLine) changed = true;
            d->Escape = u'\\';
            d->MultiLine = false;
        }
    }
    return changed;
}
