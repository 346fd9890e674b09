/*
 * Turns a file into compared lines and writes edited text back in the file's encoding and format.
 * OpenForLoading rebuilds the load state, converts the input where needed, settles the code page
 * and creates the parser. Each ProcessLine call then reads a line, marks its characters important
 * or not, and either builds a record with hash and weight or refills a given one. Saving runs
 * BeginSave, WriteLine and EndSave, through a temporary file when a converter must finish the job.
 * State carries what one line leaves for the next, and results of the load, such as CodePageInUse
 * and BinaryFormFile, decide how a save is written.
 */
#include "ruleFreeForm.h"

#include "SynchedThreads.h"
#include "entLocal.h"
#include "textLineRecord.h"
#include "textStripRTF.h"
#include "zvClasses.h"
#include "zvLog.h"
#include "zvMemoryStream.h"
#include "zvParamList.h"
#include "zvProcess.h"
#include "zvSettings.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace {

// Process-wide fallback for Edit, used when a rules object has no dialog of its own. While both
// are null, Edit raises ERulesNotAvailable.
std::atomic<TFreeForm1Rules::TPropertiesDialog> FreeFormPropertiesDialog{nullptr};

// The skew at speed 0, and the skew per speed step.
constexpr int32_t kSlowestSkew = 30;
// Speed 5 therefore means a skew of 2000, and the top speed 10 means 4000.
constexpr int32_t kSkewPerSpeed = 400;
constexpr int32_t kTopSpeed = 10;
// Closeness is on above this speed.
constexpr int32_t kClosenessSpeed = 4;

// A weight at or above this one no longer doubles: it takes the top value.
constexpr int32_t kWeightCeilingFrom = 8191;
// Characters hashed per piece.
constexpr size_t kHashPiece = 8192;

// The CRC-32 of the line's UTF-16LE bytes. A little-endian machine holds
// the characters as those bytes already, and the pieces do not change the value.
uint32_t LineHash(std::u16string_view text) {
    // Passes the character memory straight to the CRC, which gives the same value as the
    // byte-by-byte path below without copying.
    if constexpr (std::endian::native == std::endian::little)
        return UpdateCRC32(0, text.data(), text.size() * sizeof(char16_t));
    // Other machines write the low byte first into a fixed buffer, piece by piece, so the stack
    // use stays the same however long the line is.
    uint32_t crc = 0;
    char bytes[2 * kHashPiece];
    for (size_t at = 0; at < text.size(); at += kHashPiece) {
        const size_t n = std::min(kHashPiece, text.size() - at);
        for (size_t i = 0; i < n; ++i) {
            const char16_t c = text[at + i];
            bytes[2 * i] = static_cast<char>(c & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(c >> 8);
        }
        crc = UpdateCRC32(crc, bytes, 2 * n);
    }
    return crc;
}

// Builds before this one stored C-like and Java string delimiters without
// the escape and as multi-line.
constexpr int32_t kEscapeUpgradeBuild = 209;

// Value of an integer item, false when there is none of that kind.
bool FindInteger(const TParameterList& list, const char* name, int32_t& value) {
    // On false, value is left untouched, so a caller can put its default there first. An item of
    // the right name but another kind counts as absent.
    int32_t index = list.IndexOfName(name);
    if (index < 0) return false;
    auto* v = dynamic_cast<const TValueParameter*>(list.GetItem(index));
    if (!v) return false;
    value = v->Value;
    return true;
}

// Boolean keys are true only for the value 1.
bool ReadFlag(const TParameterList& list, const char* name) {
    // A missing item, an item of another kind and a stored 2 all read as false.
    int32_t value = 0;
    return FindInteger(list, name, value) && value == 1;
}

// An off flag is left out altogether, which ReadFlag reads back as false.
void WriteFlag(TParameterList& list, const char* name, bool on) {
    if (on) list.SetInteger(name, 1);
}

// Looks the name up again after each deletion, because deleting shifts the later indexes and the
// list may hold the name more than once.
void DeleteItems(TParameterList& list, const char* name) {
    for (int32_t i = list.IndexOfName(name); i >= 0; i = list.IndexOfName(name))
        list.Delete(i);
}

// Takes 64 bits so that a product of speed and step can be clamped before it is narrowed.
int32_t ClampSkew(int64_t skew) {
    return static_cast<int32_t>(std::clamp<int64_t>(skew, MinSkew, MaxSkew));
}

// Folds only the ASCII letters, so the result does not depend on the locale. A text shorter than
// the prefix does not match.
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

// The kind comes without its sign. An unknown one gives nullptr, which ReadParams takes as an item
// to pass over.
std::unique_ptr<TClassification> CreateClassification(const std::string& kind) {
    // The kind names are compared with exact case.
    if (kind == "Delim") return std::make_unique<TDelimiterClassification>();
    if (kind == "Col") return std::make_unique<TColumnClassification>();
    if (kind == "RE") return std::make_unique<TRegExpClassification>();
    if (kind == "Head") return std::make_unique<TPageHeadingClassification>();
    return nullptr;
}

} // namespace

// The inverse of SpeedScaleSkew and SpeedScaleCloseness: it succeeds when a single speed expresses
// all three settings. Skew 2000 with closeness gives 5 and skew 1600 without it gives 4, but 1600
// with closeness, or any skew between the steps such as 1000, gives false. On false, position is
// not set.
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

// Position 0 would give a skew of 0, so the maximum raises it to 30; position 1 already gives 400.
int32_t SpeedScaleSkew(int32_t position) {
    return std::max(kSlowestSkew, position * kSkewPerSpeed);
}

bool SpeedScaleCloseness(int32_t position) {
    return position > kClosenessSpeed;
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

// Copies the settings through AssignTo. The parser, the buffers and a save in progress stay with
// the original.
std::unique_ptr<TRules> TFreeForm1Rules::Clone() const {
    auto copy = std::make_unique<TFreeForm1Rules>();
    AssignTo(*copy);
    return copy;
}

// The self check matters, since clearing the target's lists would destroy the very items to be
// cloned. A target of another rules class still receives the part that TRules holds. A new setting
// must be added to the list below or clones lose it.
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

// Stripping RTF has no way back, as CreateOutputStream offers no converter for it. An external
// conversion is read-only when its settings say so.
bool TFreeForm1Rules::IsReadOnlyAfterConversion() const {
    return Convert == cvStripRTF || (Convert == cvExternal && CvtRO);
}

// Expects values in the form WriteParams leaves them, but holds the tab width, skew and line
// length to their limits whatever the list contains.
void TFreeForm1Rules::ReadParams(const TParameterList& list) {
    // Out of range the tab width would break the column arithmetic.
    TabStop = std::clamp(list.GetInteger("Tab"), 0, MaxTabStop);

    // Speed gives the starting values, and explicit Skew and Closeness items override them one by
    // one. Speed 3 alone gives skew 1200 without closeness; adding a Closeness of 1 changes only
    // the latter.
    int32_t speed = list.GetInteger("Speed");
    // The product is taken in 64 bits, because a stored speed of 10000000 gives 4000000000, beyond
    // a 32-bit integer.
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
    // Stored the other way round: the item says that case matters, so a list without it ignores
    // case.
    IgnoreCase = !ReadFlag(list, "Case");
    CtrlZ = ReadFlag(list, "CtrlZ");
    DefaultIgnore = ReadFlag(list, "DefaultIgnore");
    // Never above TextMaxLineLength, for which ResetLoadState sizes the line buffers. Zero or a
    // negative length falls back to the default.
    MaxLen = std::min(list.GetIntegerDef("MaxLen", DefaultMaxLen), TextMaxLineLength);
    if (MaxLen <= 0) MaxLen = DefaultMaxLen;
    CompareLineEndings = ReadFlag(list, "Terms");
    Convert = static_cast<uint8_t>(list.GetIntegerDef("Convert", cvDetect));
    DFMPath = list.GetString("DFMPath");
    InCvtCmd = list.GetString("InCvtCmd");
    CvtRO = ReadFlag(list, "CvtRO");
    OutCvtCmd = list.GetString("OutCvtCmd");

    std::string ws = list.GetString("WS");
    // The leading minus marks a written value, so a lone minus switches all five settings off. A
    // text without it leaves them as they were.
    if (!ws.empty() && ws[0] == '-') {
        auto has = [&](char c) { return ws.find(c) != std::string::npos; };
        LeadingWhitespace = has('L');
        TrailingWhitespace = has('T');
        EmbeddedWhitespace = has('E');
        BlankLinesUnimportant = has('B');
        // Needs the Terms item read above: line endings can be unimportant only where they are
        // compared at all.
        LineEndingsUnimportant = has('F') && CompareLineEndings;
    }

    // Cleared before the list is looked up, so that a set without a Classify list ends up with no
    // items instead of keeping the old ones.
    Classifications.clear();
    Weights.clear();
    const TParameterList* classify = list.GetList("Classify");
    if (!classify) return;
    for (const auto& item : classify->Items) {
        // Weights share the list with the classifications but carry no sign, so they are picked
        // out before the sign is looked at.
        if (item->Name == "LW") {
            auto weight = std::make_unique<TWeightClassification>();
            weight->ReadParameter(*item);
            Weights.push_back(std::move(weight));
            continue;
        }
        std::string kind = item->Name;
        uint8_t importance = imImportant;
        // A name such as "-RE" splits into unimportant and the kind "RE". A name without a sign
        // counts as important.
        if (!kind.empty() && (kind[0] == '+' || kind[0] == '-')) {
            importance = kind[0] == '-' ? imUnimportant : imImportant;
            kind.erase(0, 1);
        }
        auto c = CreateClassification(kind);
        // An item of an unknown kind is dropped here and will be missing from the next
        // WriteParams. An item of a known kind with wrong content raises instead, leaving the
        // items before it in place.
        if (!c) continue;
        c->Importance = importance;
        c->ReadParameter(*item);
        Classifications.push_back(std::move(c));
    }
}

// Writes mostly what differs from the values ReadParams assumes for absent items, so the two
// methods must change together.
void TFreeForm1Rules::WriteParams(TParameterList& list) const {
    list.SetInteger("Tab", TabStop);
    int32_t position = 0;
    // Either one Speed item or the separate items are written. ReadParams lets the separate ones
    // win, and those include closeness only when it is on: skew 2000 without closeness reads back
    // right because the absent Speed gives no closeness.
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
    // cvDetect is what an absent item means, so an item already in the list has to go or it would
    // be read back in its place.
    if (Convert != cvDetect)
        list.SetInteger("Convert", Convert);
    else
        DeleteItems(list, "Convert");
    if (Convert == cvDetect && !DFMPath.empty()) list.SetString("DFMPath", DFMPath);
    if (Convert == cvExternal) {
        list.SetString("InCvtCmd", InCvtCmd);
        WriteFlag(list, "CvtRO", CvtRO);
        // The output command is stored only when it can be used, which a read-only conversion
        // rules out.
        if (!CvtRO && !OutCvtCmd.empty()) list.SetString("OutCvtCmd", OutCvtCmd);
    }

    // The minus is written even with no letters after it, as ReadParams skips a text that does not
    // start with it.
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
        // CreateParameter names the item by its kind alone, so an unimportant column range becomes
        // "-Col" here.
        item->Name.insert(item->Name.begin(), c->Importance == imUnimportant ? '-' : '+');
        classify->List.Add(std::move(item));
    }
    // Their order among themselves is kept and matters, because LineWeight takes the first weight
    // that matches.
    for (const auto& w : Weights)
        classify->List.Add(w->CreateParameter());
    // Removed only once the new list is complete, so a failure while building it leaves the stored
    // one alone.
    DeleteItems(list, "Classify");
    list.Add(std::move(classify));
}

// ---- Converters -------------------------------------------------------------------------

std::atomic<int32_t> ConverterTimeout{10 * 60 * 1000};

namespace {

// Asked by OpenForLoading when the rules leave the code page to the user. While it is null, code
// page 0 is taken.
std::atomic<TCodePageQuestion> CodePageQuestion{nullptr};

// The extension includes its dot: "x.tar.gz" gives ".gz". A dot that belongs to a directory, as in
// "a.b/c", gives an empty result.
std::string ExtensionOf(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return {};
    return name.substr(dot);
}

// Looks at exactly five bytes, so the caller must have read that many. Letter case is ignored.
bool StartsWithRtf(const char* bytes) {
    static const char kRtf[] = "{\\rtf";
    for (int i = 0; i < 5; ++i)
        if (std::tolower(static_cast<unsigned char>(bytes[i])) != kRtf[i]) return false;
    return true;
}

// Deletes a temporary file on every path unless released.
class TTempFileGuard {
public:
    // An empty path makes a guard that deletes nothing.
    explicit TTempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TTempFileGuard() {
        if (!path_.empty()) LongDeleteFile(path_);
    }
    TTempFileGuard(const TTempFileGuard&) = delete;
    TTempFileGuard& operator=(const TTempFileGuard&) = delete;
    const std::string& path() const { return path_; }
    // Leaves the path empty, so the destructor then does nothing. Call it only after something
    // else has taken over the deletion.
    std::string release() { return std::exchange(path_, {}); }

private:
    std::string path_;
};

// Never returns an empty name, so callers can put the result straight into a guard.
std::string NewTempFile() {
    std::string name = CreateTempFileName({});
    if (name.empty()) throw EOSError("Unable to create a temporary file", errno);
    return name;
}

// Starts at the beginning wherever earlier reads left the source. The output is closed on return,
// before a converter is given its path.
void CopyToFile(TStream& source, const std::string& path) {
    TZVFileStream out(path, fmCreate);
    source.SetPosition(0);
    out.CopyFrom(source, 0);
}

// Always raises, so code after a call runs only for a converter that succeeded.
void FailConversion(const std::string& what, int32_t exitCode) {
    throw EZVException(what + " failed (exit code " + std::to_string(exitCode) + ")");
}

} // namespace

void SetCodePageQuestion(TCodePageQuestion question) {
    CodePageQuestion.store(question);
}

// The template is split before the names are put in, so a file name with spaces or quotes stays
// within one argument. "conv %1 -o %2" gives four arguments whatever the names contain. The
// letters after the percent sign work in either case.
TStringList ExpandConvertCommand(const std::string& commandTemplate, const std::string& inputFile,
                                 const std::string& outputFile, const std::string& fileName) {
    TStringList arguments = SplitCommandTemplate(commandTemplate);
    for (std::string& argument : arguments) {
        std::string out;
        for (size_t i = 0; i < argument.size(); ++i) {
            char c = argument[i];
            // A percent sign at the very end of an argument has nothing to introduce and stands
            // for itself.
            if (c != '%' || i + 1 == argument.size()) {
                out += c;
                continue;
            }
            char k = argument[++i];
            // A name that starts the argument with "-" would read as an option.
            auto guarded = [&out](const std::string& name) {
                // Only a name at the start of the argument needs this. In "-o%2" the output
                // already holds "-o", so the name follows unchanged.
                return out.empty() ? PathAsArgument(name) : name;
            };
            switch (std::toupper(static_cast<unsigned char>(k))) {
            case '1':
            case 'S':
                out += guarded(inputFile);
                break;
            case '2':
            case 'T':
                out += guarded(outputFile);
                break;
            case 'N':
                out += guarded(fileName);
                break;
            case 'X':
                // Needs no guarding, since an extension is either empty or starts with a dot.
                out += ExtensionOf(fileName);
                break;
            default:
                // An unknown letter is kept without its percent sign, which also makes "%%" a
                // single percent sign.
                out += k;
            }
        }
        argument = std::move(out);
    }
    return arguments;
}

// Returns the exit code and leaves its judgement to the caller. The run is stopped by the caller's
// flag, which may be null, by the program closing or by the timeout, and each of these raises an
// EZVException. Other exceptions pass through unchanged.
int32_t RunConverter(const TStringList& arguments, const std::atomic<bool>* cancel) {
    try {
        return RunProcessStoppable(
            arguments, std::string(), [cancel] { return (cancel && cancel->load()) || ProgramClosing.load(); },
            ConverterTimeout.load());
    } catch (const EProcessStopped& e) {
        throw EZVException(e.TimedOut ? "The converter took too long" : "The converter was cancelled");
    }
}

// ---- Converting writers -------------------------------------------------------------------

TConvertWriterStream::TConvertWriterStream(TStream& target)
    : TZVFileStream(-1), Target(target), TempName(NewTempFile()) {
    // The base was constructed without a file, so the handle is set here, once TempName exists.
    handle_ = LongOpenFile(TempName, fmOpenReadWrite);
    if (handle_ < 0) {
        // The error number is saved first because the deletion may change it. The deletion is
        // needed here, as the destructor does not run for an object whose constructor raises.
        int e = errno;
        LongDeleteFile(TempName);
        throw EFCreateError("Cannot create file \"" + TempName + "\". " + SystemErrorMessage(e));
    }
}

TConvertWriterStream::~TConvertWriterStream() {
    if (handle_ >= 0) close(handle_);
    // Marks the handle as closed, so that the base destructor, which runs next, does not find a
    // descriptor number that may already belong to another file.
    handle_ = -1;
    LongDeleteFile(TempName);
}

// To be called after the last write. ConvertContent reads the temporary file by name and raises on
// failure, in which case the target keeps its old content.
void TConvertWriterStream::Finish() {
    std::unique_ptr<TStream> converted = ConvertContent();
    converted->SetPosition(0);
    // Only a finished conversion touches the target.
    Target.SetPosition(0);
    // Without the truncation, a result shorter than the old content would leave the old tail
    // behind it.
    if (Target.GetSize() > 0) Target.SetSize(0);
    Target.CopyFrom(*converted, 0);
}

TExternalDFMWriterStream::TExternalDFMWriterStream(TStream& target, std::string converterPath)
    : TConvertWriterStream(target), ConverterPath(std::move(converterPath)) {}

std::unique_ptr<TStream> TExternalDFMWriterStream::ConvertContent() {
    // The converter is given one path and rewrites that file in place, so the result is read back
    // from the same name.
    int32_t code = RunConverter({ConverterPath, "-i", "-b", TempName}, Cancel);
    if (code != 0) FailConversion("The form converter", code);
    return std::make_unique<TZVFileStream>(TempName, fmOpenRead);
}

TDFMWriterStream::TDFMWriterStream(TStream& target, uint8_t formFormat)
    : TConvertWriterStream(target), FormFormat(formFormat) {}

std::unique_ptr<TStream> TDFMWriterStream::ConvertContent() {
    // The binary form is built in memory, so a failure halfway leaves both the text file and the
    // target as they were.
    auto binary = std::make_unique<TMemoryStream>();
    try {
        TZVFileStream text(TempName, fmOpenRead);
        FormTextToResource(text, *binary, FormFormat);
    } catch (const std::exception& e) {
        LogMessage(std::string("The form could not be written in binary: ") + e.what(), llInfo);
        // Yes hands the unconverted text to Finish as the result. Any other answer marks the
        // operation as cancelled and raises, so Finish never reaches the target.
        if (ShowMessageDlg("Failure saving DFM in binary.  Save as text instead?", mtWarning, mbYes | mbNo) == mrYes)
            return std::make_unique<TZVFileStream>(TempName, fmOpenRead);
        OperationCancelled = true;
        throw EZVException("Failed to write DFM.  Save canceled.");
    }
    return binary;
}

TUConvertWriterStream::TUConvertWriterStream(TStream& target, std::string fileName, std::string command)
    : TConvertWriterStream(target), Command(std::move(command)), FileName(std::move(fileName)) {}

std::unique_ptr<TStream> TUConvertWriterStream::ConvertContent() {
    // The guard removes the output file on every failure below, until the returned stream takes
    // over.
    TTempFileGuard output(NewTempFile());
    // Measured before the run, because the converter is handed this path and might change the
    // file.
    const int64_t textSize = LongFileSize(TempName);
    int32_t code = RunConverter(ExpandConvertCommand(Command, TempName, output.path(), FileName), Cancel);
    if (code != 0) FailConversion("The output converter", code);
    // An empty result of a text that was not empty is a converter that
    // wrote nothing, not an empty file.
    const int64_t outSize = LongFileSize(output.path());
    // A negative size counts as no output as well. An empty result is accepted when the text
    // itself was empty.
    if (outSize < 0 || (outSize == 0 && textSize > 0))
        throw EZVException("The output converter wrote no output");
    auto stream = std::make_unique<TZVDeleteFileStream>(output.path(), fmOpenRead);
    // Released only now: had opening the stream failed, the guard would still delete the file.
    output.release();
    return stream;
}

// ---- Loading a side ---------------------------------------------------------------------

void TFreeForm1Rules::ResetLoadState() {
    // Everything a previous load left is cleared here, and the working lists are rebuilt from the
    // current rules. A change to Classifications takes effect at the next load.
    Parser.reset();
    LoadFlags = lfNone;
    CodePageInUse = 0;
    FirstLineEnd = leNone;
    SaveLineEnd = leNone;
    MixedLineEnds = false;
    HadByteOrderMark = false;
    BinaryFormFile = false;
    ExternalFormConversion = false;
    InputConverted = false;
    EndedAtCtrlZ = false;
    LoadedCodePage = 0;
    CancelConversion = false;
    // These lists hold plain pointers into Classifications, so replacing or removing an item there
    // during a load would leave them dangling.
    ActiveDelimiters.clear();
    ColumnRanges.clear();
    Expressions.clear();
    StartCharacters.clear();
    HeadingLines = 0;
    for (const auto& c : Classifications) {
        if (auto* d = dynamic_cast<const TDelimiterClassification*>(c.get())) {
            // A delimiter without a start text could begin nowhere, and the code below reads the
            // first character of each start text.
            if (!d->StartText.empty()) ActiveDelimiters.push_back(d);
        } else if (auto* col = dynamic_cast<const TColumnClassification*>(c.get())) {
            ColumnRanges.push_back(col);
        } else if (auto* re = dynamic_cast<const TRegExpClassification*>(c.get())) {
            Expressions.push_back(re);
        } else if (auto* h = dynamic_cast<const TPageHeadingClassification*>(c.get())) {
            // With several heading items the last one counts. A negative count becomes 0, which
            // switches page headings off.
            HeadingLines = std::max(0, h->LineCount);
        }
    }
    DelimiterStarts = DelimiterStartsOf(ActiveDelimiters);
    for (const auto* d : ActiveDelimiters)
        StartCharacters += d->StartText[0];
    if (!StartCharacters.empty()) StartCharacters += u'\0';
    State = TFreeFormParserState();
    // The first page starts with the first line, without a form feed before it, so its heading is
    // counted from here.
    State.HeadingLinesLeft = HeadingLines;
    // One place more than the longest line. ProcessLine relies on this when it limits its reads to
    // the buffer size less one.
    const size_t capacity = static_cast<size_t>(std::max(1, TextMaxLineLength)) + 1;
    LineText.assign(capacity, 0);
    ImportanceMap.assign(capacity, 0);
    ImportantText.reserve(capacity);
    UpperText.reserve(capacity);
    MapText.reserve(2 * capacity);
    MapScratch.resize(2 * capacity);
}

// Returns the code page really used, which may differ from the one in the rules. Without
// interaction a failed conversion or an unavailable code page raises; otherwise the user is told
// and loading goes on.
int32_t TFreeForm1Rules::OpenForLoading(TEntry* entry, bool interactive) {
    ResetLoadState();
    bool noContent = !entry;
    // An entry whose parent has no content to offer loads as an empty text, just as a null entry
    // does.
    if (entry && entry->Parent && !(entry->Parent->GetCapabilities() & capContent)) noContent = true;

    std::unique_ptr<TStream> input;
    if (noContent) {
        input = std::make_unique<TMemoryStream>();
    } else {
        try {
            input = ConvertInput(entry);
        } catch (const std::exception& e) {
            // Set before the exception goes on, so the flag tells of the failure in both modes.
            // The interactive mode continues with an empty input.
            LoadFlags |= lfConversionFailed;
            if (!interactive) throw;
            ShowMessageDlg(ExceptionMessageText(e), mtError, mbOK);
            input = std::make_unique<TMemoryStream>();
        }
    }

    CodePageInUse = CodePage;
    input->SetPosition(0);
    // Detection starts from the code page of the rules and may replace it. It also records whether
    // the file had a byte order mark, which SavedByteOrderMark needs later.
    DetectEncoding(*input, CodePageInUse, HadByteOrderMark);

    if (CodePageInUse == PromptCodePage) {
        int32_t picked = 0;
        TCodePageQuestion question = CodePageQuestion.load();
        // The order of the tests matters: noContent stands first, so a null entry is never asked
        // for its path. A refused question gives 0 even if it had filled in a choice.
        if (noContent || !interactive || !question || !question(entry->GetFullPath(), picked)) picked = 0;
        CodePageInUse = picked;
    }

    // The three Unicode encodings are exempt from the check for an installed code page.
    if (CodePageInUse != CP_UTF16LE && CodePageInUse != CP_UTF16BE && CodePageInUse != CP_UTF8 &&
        !IsCodePageAvailable(CodePageInUse)) {
        CodePageInUse = 0;
        // Falls back to code page 0 only where the user can be told of it. Unattended, reading
        // with another code page than the one asked for is an error.
        if (!IsCodePageAvailable(0) || !interactive) throw EZVException("Code page fault");
        ShowMessageDlg("Code Page " + std::to_string(CodePage) +
                           " not available.\rUsing system default instead.",
                       mtError, mbOK);
    }
    Parser = CreateStreamParser(std::move(input), CodePageInUse);
    // Kept apart from CodePageInUse so that a save can tell whether another encoding has been
    // chosen since.
    LoadedCodePage = CodePageInUse;
    return CodePageInUse;
}

std::unique_ptr<TStream> TFreeForm1Rules::ConvertInput(TEntry* entry) {
    // With an external conversion but no command, the file is read as it is.
    if (Convert == cvExternal && !InCvtCmd.empty()) return ConvertExternally(entry);
    std::unique_ptr<TStream> input = entry->OpenRead();
    input->SetPosition(0);
    if (Convert == cvDetect) {
        unsigned char head[2] = {0, 0};
        // The form is recognised by its first two bytes, FF 0A. An input shorter than two bytes is
        // no form.
        BinaryFormFile = input->Read(head, 2) == 2 && head[0] == 0xFF && head[1] == 0x0A;
        ExternalFormConversion = false;
        if (BinaryFormFile) return ConvertFormFile(std::move(input));
    } else if (Convert == cvStripRTF) {
        char head[5] = {};
        // A file without the RTF opening, or shorter than it, passes through unconverted even when
        // stripping is on.
        if (input->Read(head, 5) == 5 && StartsWithRtf(head)) {
            TTempFileGuard temp(NewTempFile());
            {
                // The inner block closes the output file before it is opened again for reading.
                TZVFileStream out(temp.path(), fmCreate);
                input->SetPosition(0);
                StripRTF(*input, out, MaxLen);
            }
            input.reset();
            auto stripped = std::make_unique<TZVDeleteFileStream>(temp.path(), fmOpenRead | fmShareDenyWrite);
            temp.release();
            InputConverted = true;
            return stripped;
        }
    }
    // The look at the first bytes moved the position, and a file that needs no conversion must be
    // read from its start.
    input->SetPosition(0);
    return input;
}

std::unique_ptr<TStream> TFreeForm1Rules::ConvertFormFile(std::unique_ptr<TStream> input) {
    // Without an external converter the form is turned into text in memory. FormFormat is filled
    // in here and used again by TDFMWriterStream when the text is saved.
    if (DFMPath.empty()) {
        auto text = std::make_unique<TMemoryStream>();
        try {
            FormResourceToText(*input, *text, FormFormat);
        } catch (const std::exception& e) {
            // Not a form after all: the file is compared as it is.
            LogMessage(std::string("The binary form file was not converted: ") + e.what(), llInfo);
            // Cleared so that a save writes the file as plain content and does not try to build a
            // form from it.
            BinaryFormFile = false;
            input->SetPosition(0);
            return input;
        }
        text->SetPosition(0);
        InputConverted = true;
        return text;
    }
    TTempFileGuard temp(NewTempFile());
    CopyToFile(*input, temp.path());
    // The converter works on a temporary copy and rewrites it in place, so the user's file is not
    // touched.
    int32_t code = RunConverter({DFMPath, "-i", "-t", temp.path()}, &CancelConversion);
    if (code != 0) FailConversion("The form converter", code);
    input.reset();
    auto converted = std::make_unique<TZVDeleteFileStream>(temp.path(), fmOpenRead | fmShareDenyWrite);
    temp.release();
    BinaryFormFile = true;
    // Tells CreateOutputStream to save through the same external converter.
    ExternalFormConversion = true;
    InputConverted = true;
    return converted;
}

std::unique_ptr<TStream> TFreeForm1Rules::ConvertExternally(TEntry* entry) {
    const bool local = IsLocalDiskEntry(entry);
    std::string inputFile;
    // For a local file the guard gets an empty path, because it must not delete the user's own
    // file. Any other entry is copied to a temporary file first, as the converter needs a path on
    // disk.
    TTempFileGuard inputCopy(local ? std::string() : NewTempFile());
    if (local) {
        inputFile = entry->GetFullPath();
    } else {
        std::unique_ptr<TStream> source = entry->OpenRead();
        CopyToFile(*source, inputCopy.path());
        inputFile = inputCopy.path();
    }
    TTempFileGuard output(NewTempFile());
    // Passes the entry's own name beside the input path, so %N and %X give the real name and
    // extension even when the converter reads a temporary copy.
    int32_t code = RunConverter(ExpandConvertCommand(InCvtCmd, inputFile, output.path(), entry->Name),
                                &CancelConversion);
    // A side read from a failed conversion could be saved back over the file.
    if (code != 0) FailConversion("The input converter", code);
    auto stream = std::make_unique<TZVDeleteFileStream>(output.path(), fmOpenRead | fmShareDenyWrite);
    output.release();
    InputConverted = true;
    return stream;
}

int64_t TFreeForm1Rules::GetParserPosition() const {
    if (!Parser) throw EZVException("No text input is open");
    return Parser->GetPosition();
}

void TFreeForm1Rules::SetParserPosition(int64_t position) {
    if (!Parser) throw EZVException("No text input is open");
    Parser->SetPosition(position);
}

// Copies what the next line depends on: the line number, the heading lines left, the open
// delimiter and the end mark. Going back to an earlier line takes this state and the parser
// position together. The open delimiter points into Classifications, so a saved state does not
// outlive a change there.
std::unique_ptr<TRulesParserState> TFreeForm1Rules::SaveParserState() const {
    return std::make_unique<TFreeFormParserState>(State);
}

void TFreeForm1Rules::RestoreParserState(const TRulesParserState& state) {
    auto* s = dynamic_cast<const TFreeFormParserState*>(&state);
    if (!s) throw EZVException("Parser state of another rules class");
    State = *s;
}

bool TFreeForm1Rules::IsClosed() const {
    return !Parser;
}

// What the load found out, such as the encoding and the form format, is kept, since a save needs
// it after the input is closed. The buffers must be set up again by ResetLoadState before another
// line is read.
void TFreeForm1Rules::CloseLoading() {
    Parser.reset();
    LineText = {};
    ImportanceMap = {};
    ImportantText = {};
    UpperText = {};
    MapText = {};
    MapScratch = {};
}

// Fills in undecided characters only, so delimited stretches marked before keep their marks.
// Characters that are not unimportant whitespace receive rest, and imUndecided as rest leaves them
// open for later steps.
void TFreeForm1Rules::MarkWhitespace(int32_t length, uint8_t rest) {
    // A tab counts as whitespace only while the tab width is not 0.
    auto isSpace = [&](char16_t c) { return c == u' ' || (c == u'\t' && TabStop != 0); };
    uint8_t* map = ImportanceMap.data();
    const char16_t* line = LineText.data();
    int32_t first = 0;
    while (first < length && isSpace(line[first]))
        ++first;
    // For two spaces, "a b" and one space, first is 2 and last is 4: leading is 0 to 1, the middle
    // 2 to 4, trailing 5. In a blank line first equals the length, so the whole line is leading
    // and the other two ranges are empty.
    int32_t last = length - 1;
    while (last >= first && isSpace(line[last]))
        --last;
    // Without branches on the characters, so that the loops run many at a time.
    auto markAll = [map](int32_t from, int32_t to, uint8_t value) {
        for (int32_t i = from; i < to; ++i)
            map[i] = map[i] != imUndecided ? map[i] : value;
    };
    // Every character before first and after last is a space.
    markAll(0, first, LeadingWhitespace ? uint8_t{imUnimportant} : rest);
    if (EmbeddedWhitespace) {
        // When tabs are not whitespace, the second comparison just repeats the one with the space,
        // which keeps the loop free of a test of TabStop.
        const char16_t tab = TabStop != 0 ? u'\t' : u' ';
        for (int32_t i = first; i <= last; ++i) {
            const char16_t c = line[i];
            const uint8_t value = c == u' ' || c == tab ? uint8_t{imUnimportant} : rest;
            map[i] = map[i] != imUndecided ? map[i] : value;
        }
    } else {
        markAll(first, last + 1, rest);
    }
    markAll(last + 1, length, TrailingWhitespace ? uint8_t{imUnimportant} : rest);
}

// The steps run in order of their claim: delimiters, whitespace, expressions, columns, then the
// fallback for what is still undecided. It must run once for every line in sequence, because it
// also moves State on.
void TFreeForm1Rules::MarkLine(int32_t length) {
    uint8_t* map = ImportanceMap.data();
    // Stands before the test for an empty line, so empty heading lines are counted too. Delimiters
    // are not looked at in a heading, and one left open before it is still open after it.
    if (State.HeadingLinesLeft > 0) {
        std::fill(map, map + length, imUnimportant);
        --State.HeadingLinesLeft;
        return;
    }
    if (length == 0) return;
    const std::u16string_view line(LineText.data(), static_cast<size_t>(length));
    if (!ActiveDelimiters.empty()) MarkDelimited(ActiveDelimiters, DelimiterStarts, line, map, State.OpenDelimiter);
    const uint8_t fallback = DefaultIgnore ? imUnimportant : imImportant;
    if (Expressions.empty() && ColumnRanges.empty()) {
        // Nothing else marks: what the whitespace leaves takes the fallback in the same pass.
        MarkWhitespace(length, fallback);
    } else {
        // Leaves the other characters undecided, so that the fallback below can tell them from
        // characters already marked.
        MarkWhitespace(length, imUndecided);
        if (!Expressions.empty()) {
            Subject.Assign(line);
            // An expression that fails also ends the turn of those after it on this line. Marks
            // made so far stay.
            for (const auto* re : Expressions)
                if (!re->MarkLine(Subject, map)) break;
        }
        for (const auto* col : ColumnRanges)
            col->MarkLine(line, TabStop, map);
        for (int32_t i = 0; i < length; ++i)
            if (map[i] == imUndecided) map[i] = fallback;
    }
    // A form feed starts a new page. It comes last so that it overrides all other marks from there
    // to the end of the line.
    if (HeadingLines > 0) {
        size_t ff = line.find(u'\f');
        if (ff != std::u16string_view::npos) {
            std::fill(map + ff, map + length, imUnimportant);
            // The current line counts as the first heading line: with a count of 3, the next two
            // lines are marked whole.
            State.HeadingLinesLeft = HeadingLines - 1;
        }
    }
}

// A line no weight matches gets 20 with important text and 1 without. The first matching weight
// replaces the base value, and important text doubles it, so the default 600 becomes 1200. Empty
// lines are not searched.
int16_t TFreeForm1Rules::LineWeight(int32_t length, bool hasImportant) {
    int32_t weight = hasImportant ? 10 : 1;
    if (length > 0 && !Weights.empty()) {
        const std::u16string_view line(LineText.data(), static_cast<size_t>(length));
        if (Expressions.empty()) Subject.Assign(line); // else already prepared by the marking
        for (const auto& w : Weights) {
            try {
                if (w->Matches(Subject)) {
                    weight = w->Weight;
                    break;
                }
            } catch (const ERegExprError&) {
                // A failing weight is passed over.
            }
        }
    }
    // 8190 doubles to 16380, while 8191 and above go straight to 32767. A negative weight doubles
    // downwards and is held by the clamp.
    if (hasImportant) weight = weight >= kWeightCeilingFrom ? INT16_MAX : weight * 2;
    return static_cast<int16_t>(std::clamp<int32_t>(weight, INT16_MIN, INT16_MAX));
}

// Delivers the next line, or returns false at the end of the text. With newRecord it creates a
// record and works out width, hash and weight; without it, the given record is refilled with a
// line read again. Lines must be taken in order from a matching State.
bool TFreeForm1Rules::ProcessLine(TLineRecord*& record, int32_t& maxWidth, bool newRecord, int32_t& hash,
                                  int16_t& weight) {
    if (!Parser) return false;
    if (Parser->EndOfData()) State.AtEnd = true;
    if (State.AtEnd) return false;

    // MaxLen may have been set without ReadParams, so it is held to the buffer here as well. The
    // parser receives this limit in length and puts the number of characters read in its place.
    const int32_t capacity = std::clamp(MaxLen, 1, static_cast<int32_t>(LineText.size()) - 1);
    int32_t length = capacity;
    TLineEndKind lineEnd = leNone;
    if (!Parser->ReadLine(LineText.data(), length, lineEnd)) return false;
    // Clears only the part this line uses, not the whole buffer, which is sized for the longest
    // line.
    std::fill(ImportanceMap.begin(), ImportanceMap.begin() + length, imUndecided);
    if (Parser->ConversionError()) LoadFlags |= lfUnconvertibleChars;
    // No characters and no line ending means nothing was left to read. An empty line with an
    // ending is a line and goes on.
    if (length == 0 && lineEnd == leNone) return false;

    if (lineEnd != leNone) {
        // Later endings are compared with the first one found. A last line without an ending does
        // not make them mixed.
        if (FirstLineEnd == leNone)
            FirstLineEnd = lineEnd;
        else if (lineEnd != FirstLineEnd)
            MixedLineEnds = true;
    }
    // Character 26 ends the text. What stands before it becomes a last line without an ending, and
    // AtEnd makes the next call return false. If nothing stands before it, no line is delivered.
    if (CtrlZ) {
        const char16_t* z = std::find(LineText.data(), LineText.data() + length, char16_t{26});
        if (z != LineText.data() + length) {
            length = static_cast<int32_t>(z - LineText.data());
            lineEnd = leNone;
            State.AtEnd = true;
            EndedAtCtrlZ = true;
            if (length == 0) return false;
        }
    }

    // Needed for refilled records too, since it both fills the map and carries delimiters and
    // headings on to the next line.
    MarkLine(length);
    const std::u16string_view line(LineText.data(), static_cast<size_t>(length));
    const int32_t lineNumber = State.LineNumber++;

    if (newRecord) {
        SplitLineText(line, ImportanceMap.data(), ImportantText, MapText);
        int64_t width = length;
        const auto tabs = std::count(line.begin(), line.end(), u'\t');
        // Counts each tab at its full width, which can exceed what is shown: with a tab width of
        // 8, "a", tab, "b" gives 10 columns where 9 are used. The sum is held in 64 bits because
        // many tabs could overflow 32.
        width += tabs * (int64_t{TabStop} - 1);
        maxWidth = static_cast<int32_t>(std::max<int64_t>(maxWidth, std::min<int64_t>(width, INT32_MAX)));

        // The hash covers the important text, so lines that differ only in unimportant parts hash
        // alike. A line without important text is hashed by its MapText.
        const std::u16string* hashed = &MapText;
        if (!ImportantText.empty()) {
            hashed = &ImportantText;
            if (IgnoreCase) {
                // Folded in a copy, because the record below must keep the text as written. Only a
                // to z are folded.
                UpperText = ImportantText;
                for (char16_t& c : UpperText)
                    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
                hashed = &UpperText;
            }
        }
        hash = static_cast<int32_t>(LineHash(*hashed));
        weight = LineWeight(length, !ImportantText.empty());
        record = NewLineRecord(lineNumber, lineEnd, ImportantText, MapText);
    } else {
        // Fixed values: a line read again is not hashed or weighed, and maxWidth stays as it was.
        hash = 0;
        weight = 10;
        // Passes the size needed for the longest line, not for this one. The returned pointer
        // replaces the caller's.
        record = FillLineRecordFromLine(record, MaxLineRecordSize(static_cast<size_t>(capacity)), lineNumber,
                                        lineEnd, line, ImportanceMap.data(), MapScratch.data());
    }
    return true;
}

// ---- Saving a side ------------------------------------------------------------------------

std::unique_ptr<TConvertWriterStream> TFreeForm1Rules::CreateOutputStream(TStream& target,
                                                                          const std::string& fileName) {
    // Returns nullptr when the encoded text can go straight to the target. A form file comes
    // first, so its format is restored whatever the conversion settings say by then.
    if (BinaryFormFile) {
        // Only the external converter can have turned a form file into text here.
        if (!ExternalFormConversion) return std::make_unique<TDFMWriterStream>(target, FormFormat);
        return std::make_unique<TExternalDFMWriterStream>(target, DFMPath);
    }
    if (Convert == cvExternal && !CvtRO && !OutCvtCmd.empty())
        return std::make_unique<TUConvertWriterStream>(target, fileName, OutCvtCmd);
    return nullptr;
}

void TFreeForm1Rules::BeginSave(TStream& target, const std::string& fileName) {
    // A save still open is abandoned first. This also discards its converter and temporary file.
    DropSave();
    CancelConversion = false;
    SaveBuffer.assign(SaveBufferSize, 0);
    SaveBuffered = 0;
    SaveTarget = &target;
    SaveConverter = CreateOutputStream(target, fileName);
    // Lets a cancellation reach the converter process that Finish starts.
    if (SaveConverter) SaveConverter->Cancel = &CancelConversion;
    SaveStream = SaveConverter ? static_cast<TStream*>(SaveConverter.get()) : &target;
    SaveStream->SetPosition(0);
    // A target written directly is emptied at once. With a converter it keeps its content until
    // Finish has a result.
    if (!SaveConverter && target.GetSize() > 0) target.SetSize(0);

    const std::string mark = SavedByteOrderMark(CodePageInUse);
    // Written past the buffer, which is still empty, so the mark stays in front of the first line.
    if (!mark.empty()) SaveStream->WriteBuffer(mark.data(), static_cast<int32_t>(mark.size()));
}

// Encodings without a mark give an empty string, even for a file that had one. Choosing UTF-8 for
// a file loaded without a mark adds none.
std::string TFreeForm1Rules::SavedByteOrderMark(int32_t codePage) const {
    // A file read as UTF-16 without a mark keeps having none; one saved in
    // UTF-16 by choice gets one, so that it reads back as UTF-16.
    const bool utf16 = codePage == CP_UTF16LE || codePage == CP_UTF16BE;
    if (!HadByteOrderMark && !(utf16 && codePage != LoadedCodePage)) return {};
    if (codePage == CP_UTF16LE) return "\xFF\xFE";
    if (codePage == CP_UTF16BE) return "\xFE\xFF";
    if (codePage == CP_UTF8) return "\xEF\xBB\xBF";
    return {};
}

void TFreeForm1Rules::EncodeLine(int32_t codePage, std::u16string_view text, TLineEndKind lineEnd,
                                 std::string& bytes) {
    // Indexed by the line end kind, so the order must follow the values of TLineEndKind.
    static const char16_t* const kEnds[] = {u"", u"\r\n", u"\n", u"\r", u"\r\r\n"};
    std::u16string line(text);
    // The ending is added before encoding so that it takes the form of the code page: "a" with a
    // line feed becomes 61 00 0A 00 in UTF-16LE. A kind beyond the table adds nothing.
    if (lineEnd <= leCRCRLF) line += kEnds[lineEnd];
    bytes.clear();
    if (line.empty()) return;
    EncodeToCodePage(codePage, line, bytes); // unmappable characters become the default one
}

void TFreeForm1Rules::FlushSaveBuffer() {
    if (SaveBuffered > 0) SaveStream->WriteBuffer(SaveBuffer.data(), SaveBuffered);
    SaveBuffered = 0;
}

// Fills the buffer and spills over as needed. With 10 bytes free, a line of 25 bytes puts in 10,
// flushes, and carries on with the other 15.
void TFreeForm1Rules::WriteLine(std::u16string_view text, TLineEndKind lineEnd) {
    if (!SaveStream) throw EZVException("No save is in progress");
    std::string bytes;
    EncodeLine(CodePageInUse, text, lineEnd, bytes);
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t room = SaveBuffer.size() - static_cast<size_t>(SaveBuffered);
        const size_t n = std::min(room, bytes.size() - at);
        std::memcpy(SaveBuffer.data() + SaveBuffered, bytes.data() + at, n);
        SaveBuffered += static_cast<int32_t>(n);
        at += n;
        // Flushing as soon as the buffer is full guarantees room on the next pass; without it the
        // loop would copy 0 bytes for ever.
        if (static_cast<size_t>(SaveBuffered) == SaveBuffer.size()) FlushSaveBuffer();
    }
}

void TFreeForm1Rules::EndSave() {
    if (!SaveStream) throw EZVException("No save is in progress");
    try {
        // Must come before Finish, which converts what has reached the temporary file and would
        // miss the buffered end.
        FlushSaveBuffer();
        if (SaveConverter) SaveConverter->Finish();
    } catch (...) {
        // A failed save is closed as well, so the object is ready for another BeginSave, and the
        // caller still gets the original exception.
        DropSave();
        throw;
    }
    DropSave();
}

// SaveStream may point at the converter, so both are cleared together. A null SaveStream is what
// WriteLine and EndSave take as no save in progress. The target belongs to the caller and is left
// alone.
void TFreeForm1Rules::DropSave() noexcept {
    SaveConverter.reset();
    SaveStream = nullptr;
    SaveTarget = nullptr;
    SaveBuffer = {};
    SaveBuffered = 0;
}

// ---- Upgrade after an update ------------------------------------------------------------

bool UpgradeRulesAfterUpdate(const TRulesUpgradeContext& context, const std::vector<TRules*>& sets) {
    // Upgrades apply to rules kept in the registry store by a regular build. In all other cases
    // nothing is read or recorded.
    if (context.StoreKind != ssRegistry || context.PrivateBuild || !context.Store) return false;
    int32_t latest = 0;
    try {
        TSettingsKeyGuard key(*context.Store, "\\");
        if (context.Store->ValueExists("LatestBuild")) latest = context.Store->ReadInteger("LatestBuild");
        // The recorded build only rises, so running an older build in between does not bring the
        // upgrade back.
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

    // Reached, for example, with 205 recorded and build 210 running. With 209 recorded, or with
    // 205 recorded and 205 running, the function has already returned.
    bool changed = false;
    for (TRules* rules : sets) {
        auto* ff = dynamic_cast<TFreeForm1Rules*>(rules);
        // Sets of another class and sets at the confirmed version are left alone.
        if (!ff || ff->Version == ConfirmedRulesVersion) continue;
        std::string masks = ff->GetFileTypes();
        // Only the start of the mask list counts: "*.java" matches through "*.jav", while a list
        // that begins with "*.h" is skipped even if "*.cpp" follows.
        if (!StartsWithIgnoringCase(masks, "*.cpp") && !StartsWithIgnoringCase(masks, "*.jav")) continue;
        for (auto& c : ff->Classifications) {
            auto* d = dynamic_cast<TDelimiterClassification*>(c.get());
            // Unimportant delimiters keep their settings, so one that runs over several lines
            // still does.
            if (!d || d->Importance != imImportant) continue;
            // Noted only when a value really differs, so the result tells the caller whether any
            // set was altered.
            if (d->Escape != u'\\' || d->MultiLine) changed = true;
            d->Escape = u'\\';
            d->MultiLine = false;
        }
    }
    return changed;
}
