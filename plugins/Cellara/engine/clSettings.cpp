/*
 * Converts the comparison rules and the plug-in's settings between records in memory and their
 * stored text. ReadRules parses a rules file and WriteRules produces one, so the two must agree on
 * section names, key names and one-based field numbers. Loading and saving use the local disk when
 * the file exists there, and otherwise the host's file services if they are given. The settings
 * live in one shared record behind a mutex; the load and save functions copy it, work on the copy
 * with a host key open, and store it back.
 */
#include "clSettings.h"

#include "clCodePage.h"
#include "clIni.h"
#include "zvAtomicFile.h"
#include "zvPluginBase.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <mutex>

// ---- Columns and rules

void TCompareColumn::SetTolerance(long double tolerance) {
    // Both fields have to change together, so setting Tolerance directly would leave the limit
    // stale. The limit lies 0.1 % higher, which gives a difference equal to the tolerance room for
    // rounding: 0.0005 yields 0.0005005.
    Tolerance = tolerance;
    ToleranceLimit = tolerance * 1.001L;
}

// The returned reference points into the vector, so a later AddColumn may invalidate it; finish
// with one column before adding the next.
TCompareColumn& TRules::AddColumn(const TCompareColumn* column) {
    Columns.push_back(column ? *column : TCompareColumn{});
    return Columns.back();
}

// Works from the last letter to the first. There is no zero digit, hence the "- 1" after each
// division: 26 gives "A", then 26 / 26 - 1 = 0 gives another "A", making "AA". Negative numbers
// are treated as 0.
std::u16string ColumnLetters(int32_t n) {
    std::u16string letters;
    n = std::max(n, 0);
    for (;;) {
        letters.insert(letters.begin(), char16_t(u'A' + n % 26));
        if (n / 26 == 0) break;
        n = n / 26 - 1;
    }
    return letters;
}

namespace {

const char* const Sides[2] = {"Left File", "Right File"};
const char* const Handlings[4] = {"Std", "Key", "Unimp", "Rem"};

// Fields separated by commas; a double quote starts a quoted part in which
// commas do not separate and a doubled quote stands for one. With trim,
// blanks at a field's start, right after a quote and at its end are dropped.
std::vector<std::string> SplitFields(const std::string& value, bool trim) {
    // There is at least one field in the result, even for an empty value, so callers may use
    // element 0 unchecked. A trailing comma yields an empty last field.
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false, atStart = true;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            if (c == '"') {
                // Looks one character ahead: a doubled quote adds one quote and stays inside the
                // quoted part, a single one ends it.
                if (i + 1 < value.size() && value[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else if (!(trim && atStart && blank(c))) {
                field += c;
                atStart = false;
            }
            continue;
        }
        if (c == ',') {
            if (trim)
                while (!field.empty() && blank(field.back()))
                    field.pop_back();
            fields.push_back(std::move(field));
            field.clear();
            atStart = true;
        } else if (c == '"') {
            quoted = true;
            // Leading blanks are dropped again after an opening quote, even when the field already
            // has text.
            atStart = true;
        } else if (!(trim && atStart && blank(c))) {
            field += c;
            atStart = false;
        }
    }
    if (trim)
        while (!field.empty() && blank(field.back()))
            field.pop_back();
    fields.push_back(std::move(field));
    return fields;
}

// The whole text must be a number: "12" gives 12, while "12x" and an empty text give the default.
int32_t ToInt(const std::string& text, int32_t def) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end == text.c_str() + text.size() ? int32_t(v) : def;
}

// A tolerance as written: "." or "," as the separator, whatever the locale.
long double ToTolerance(std::string text) {
    std::replace(text.begin(), text.end(), ',', '.');
    // Created once and kept for the life of the process. If it cannot be created, the parse falls
    // back to the current locale.
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    char* end = nullptr;
    const long double v = c ? strtold_l(text.c_str(), &end, c) : std::strtold(text.c_str(), &end);
    // Text that is empty or has anything left over after the number counts as no tolerance.
    return !text.empty() && end == text.c_str() + text.size() ? v : 0;
}

// Writes one character so that SplitFields without trimming gives it back. A quote becomes four:
// the opening one, a doubled one for the character itself, and the closing one. Character 0 as a
// delimiter means whitespace and is written as WS.
std::string QuotedChar(char16_t c, bool whitespaceAsWS) {
    if (c == 0 && whitespaceAsWS) return "\"WS\"";
    if (c == u'"') return "\"\"\"\"";
    std::string text = "\"";
    text += WideToUtf8(std::u16string(1, c));
    text += '"';
    return text;
}

// Current values are passed as the defaults for absent keys, and columns are appended to those
// already present. Loading twice into the same rules would therefore list the columns twice.
void ReadRules(TRules& rules, const TRulesIni& ini) {
    for (int side = 0; side < 2; ++side) {
        TSideFormat& f = rules.Side[size_t(side)];
        const std::string s = Sides[side];
        f.CodePage = ini.ReadInteger(s, "Code Page", f.CodePage);
        // The mode is not stored as such; it follows from which key exists. Fixed is tested first,
        // then HTML, and anything else, an absent section included, reads as delimited.
        if (ini.ValueExists(s, "Fixed")) {
            f.Mode = tmFixed;
            f.FixedWidths.clear();
            for (const std::string& w : SplitFields(ini.ReadString(s, "Fixed", ""), true)) {
                // An empty width ends the list, so an empty value gives no widths at all. A width
                // that is not a number becomes 1.
                if (w.empty()) break;
                f.FixedWidths.push_back(ToInt(w, 1));
            }
        } else if (ini.ValueExists(s, "HTML")) {
            f.Mode = tmHTML;
        } else {
            f.Mode = tmDelimited;
            // Read with its quotes, as the text was written.
            const std::vector<std::string> parts = SplitFields(ini.ReadRaw(s, "Delimited", ""), false);
            const std::u16string d = Utf8ToWide(parts[0]);
            const std::u16string e = parts.size() > 1 ? Utf8ToWide(parts[1]) : std::u16string();
            // An absent or empty part falls back to the comma, and below to the double quote. WS
            // is recognised before the first character is taken, or the delimiter would become the
            // letter W.
            f.Delimiter = d.empty() ? u',' : parts[0] == "WS" ? char16_t(0) : d[0];
            f.Escape = e.empty() ? u'"' : e[0];
        }
        f.AsHeading = ini.ReadBool(s, "As Heading", f.AsHeading);
    }
    for (int32_t k = 0;; ++k) {
        const std::string key = std::to_string(k);
        // Columns are numbered from 0 without gaps; the first missing number ends the map,
        // whatever follows it.
        if (!ini.ValueExists("Column Map", key)) break;
        TCompareColumn& c = rules.AddColumn();
        const std::string value = ini.ReadRaw("Column Map", key, "");
        // The column has already been added, so an empty value still holds its place, with default
        // contents.
        if (value.empty()) continue;
        std::vector<std::string> f = SplitFields(value, true);
        // Pads short lines so that the fixed indexes below exist; the empty fields then take their
        // defaults.
        f.resize(std::max<size_t>(f.size(), 6));
        c.Heading = Utf8ToWide(f[0]);
        c.Handling = chStandard;
        // Names are compared without regard to case. An unknown one leaves the column at the
        // standard handling.
        for (int h = 0; h < 4; ++h) {
            std::string text = f[1];
            for (char& ch : text)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            std::string name = Handlings[h];
            for (char& ch : name)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            if (text == name) c.Handling = TColumnHandling(h);
        }
        // The file counts fields from 1 and uses 0 for none, memory counts from 0 and uses -1. So
        // 3 becomes 2, and 0, a negative number or a non-number becomes -1.
        c.ColNo[0] = std::max(ToInt(f[2], 0), 0) - 1;
        c.ColNo[1] = std::max(ToInt(f[3], 0), 0) - 1;
        const int32_t type = ToInt(f[4], 0);
        c.ColumnType = type >= 0 && type <= 2 ? TColumnType(type) : ctUnknown;
        // A comma-decimal tolerance written unquoted ends up in two fields.
        std::string tolerance = f[5];
        // Unquoted 0,01 arrives as "0" and "01" and is joined to "0.01". A quoted "0,01" stays in
        // one field, and ToTolerance turns its comma into a point.
        if (f.size() == 7 && !f[6].empty() && f[5].find_first_not_of("+-0123456789") == std::string::npos &&
            f[6].find_first_not_of("0123456789eE+-") == std::string::npos)
            tolerance += "." + f[6];
        c.SetTolerance(ToTolerance(tolerance));
    }
    rules.Sort = ini.ReadBool("Rules", "Sort", rules.Sort);
    rules.CaseImportant = ini.ReadBool("Rules", "Case Important", rules.CaseImportant);
}

// Works on whatever the ini already holds, so a caller can hand over an existing file's content
// and keep its other sections.
void WriteRules(const TRules& rules, TRulesIni& ini) {
    for (int side = 0; side < 2; ++side) {
        const TSideFormat& f = rules.Side[size_t(side)];
        const std::string s = Sides[side];
        // Clearing the section first matters because ReadRules picks the mode by key: a Fixed key
        // left from before would win over a new Delimited one.
        ini.EraseSection(s);
        ini.WriteString(s, "Code Page", std::to_string(f.CodePage));
        if (f.Mode == tmDelimited) {
            ini.WriteString(s, "Delimited", QuotedChar(f.Delimiter, true) + "," + QuotedChar(f.Escape, false));
        } else if (f.Mode == tmFixed) {
            std::string widths;
            for (size_t i = 0; i < f.FixedWidths.size(); ++i) {
                if (i) widths += ',';
                widths += std::to_string(f.FixedWidths[i]);
            }
            ini.WriteString(s, "Fixed", widths);
        } else {
            ini.WriteString(s, "HTML", "");
        }
        ini.WriteString(s, "As Heading", f.AsHeading ? "1" : "0");
    }
    // Without this, higher-numbered entries from a longer old map would be read back as extra
    // columns.
    ini.EraseSection("Column Map");
    for (size_t k = 0; k < rules.Columns.size(); ++k) {
        const TCompareColumn& c = rules.Columns[k];
        // Field numbers go back to counting from 1, so -1 is written as 0. ToleranceLimit is not
        // stored, as SetTolerance derives it again on loading. The mask keeps the index within the
        // four handling names.
        ini.WriteString("Column Map", std::to_string(k),
                        CsvQuote(WideToUtf8(c.Heading), false) + "," + Handlings[c.Handling & 3] + "," +
                            std::to_string(c.ColNo[0] + 1) + "," + std::to_string(c.ColNo[1] + 1) + "," +
                            std::to_string(int(c.ColumnType)) + "," + FloatToText(c.Tolerance));
    }
    // This section is not erased, so other keys in it survive a save.
    ini.WriteString("Rules", "Sort", rules.Sort ? "1" : "0");
    ini.WriteString("Rules", "Case Important", rules.CaseImportant ? "1" : "0");
}

// Collects the file in pieces of up to 64 KiB until Read returns no more bytes.
std::string ReadHostFile(const TFileServicesRec& services, const std::string& name) {
    TPluginStream in(services, name, ZV_HFO_READ);
    std::string text;
    char buffer[65536];
    for (int32_t n; (n = in.Read(buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    return text;
}

} // namespace

void TRules::LoadFromFile(const std::string& name, const TFileServicesRec* services) {
    std::string text;
    // A file on the local disk takes precedence over the host's services. With neither, the local
    // read is still tried so that its error reaches the caller.
    if (FileExists(name) || !services) text = ReadWholeFile(name, 16 << 20);
    else text = ReadHostFile(*services, name);
    ReadRules(*this, TRulesIni(text));
}

std::string TRules::Text() const {
    // Starting from an empty ini leaves the rules' own sections and nothing else.
    TRulesIni ini;
    WriteRules(*this, ini);
    return ini.Text();
}

void TRules::SaveToFile(const std::string& name, const TFileServicesRec* services) const {
    if (FileExists(name) || !services) {
        // The old file's other sections and keys come along unchanged.
        TRulesIni ini(FileExists(name) ? ReadWholeFile(name, 16 << 20) : std::string());
        WriteRules(*this, ini);
        WriteFileAtomically(name, ini.Text(), 0644);
        return;
    }
    const std::string text = Text();
    TPluginStream out(*services, name, ZV_HFO_CREATE);
    // A short write counts as a failure too and raises an error.
    if (out.Write(text.data(), int32_t(text.size())) != int32_t(text.size()))
        throw EOSError("Cannot write " + name, EIO);
}

// ---- Colours

TColorPair ParseColorText(const std::string& text) {
    // Starts from the default pair and fills it from left to right, so a text that stops early
    // keeps defaults for the rest. "$0000FF;$F0F0FF;B" gives text 255, background 15790335 and
    // bold.
    TColorPair pair;
    const auto number = [](const std::string& t, int32_t def) {
        if (t.empty()) return def;
        char* end = nullptr;
        const long v = t[0] == '$' ? std::strtol(t.c_str() + 1, &end, 16) : std::strtol(t.c_str(), &end, 10);
        // Rejects trailing characters and a lone "$" without digits; both give the default colour.
        return end && *end == 0 && end != t.c_str() + (t[0] == '$') ? int32_t(v) : def;
    };
    const size_t a = text.find(';');
    pair.Text = number(text.substr(0, a), clWindowText);
    if (a == std::string::npos) return pair;
    const size_t b = text.find(';', a + 1);
    pair.Background = number(text.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1), clWindow);
    if (b == std::string::npos) return pair;
    const std::string rest = text.substr(b + 1);
    // The style letters are found in any order after the second semicolon, but must be capitals.
    pair.Bold = rest.find('B') != std::string::npos;
    pair.Italic = rest.find('I') != std::string::npos;
    return pair;
}

std::string ColorText(const TColorPair& pair) {
    char buf[40];
    // Just the low 24 bits of each colour are written, six digits apiece.
    std::snprintf(buf, sizeof buf, "$%06X;$%06X", unsigned(pair.Text) & 0xFFFFFF, unsigned(pair.Background) & 0xFFFFFF);
    std::string text = buf;
    if (pair.Bold || pair.Italic) text += std::string(";") + (pair.Bold ? "B" : "") + (pair.Italic ? "I" : "");
    return text;
}

// ---- Settings

namespace {

// Held for the length of one copy in or out. It is not recursive, so code that holds it must not
// call CellaraSettings or SetCellaraSettings.
std::mutex settingsLock;
TCellaraSettings sharedSettings;

// Indexed like TCellaraSettings::Colors by TSwatch. The last two names are out of numeric order on
// purpose: orphans are kept under Text3 and mismatches under Text2.
const char* const ColorKeys[4] = {"Text0", "Text1", "Text3", "Text2"}; // swatch order

// Opens the host key, lets apply work on a copy of the shared settings and stores the copy last.
// If apply throws halfway, the shared record keeps its former values instead of a partial set.
template <class F> void UpdateSettings(const TSettingsServicesRec* services, const char* path, F apply) {
    if (!services) return;
    try {
        TPluginSettingsKey key(services, path);
        TCellaraSettings s = CellaraSettings();
        apply(key, s);
        SetCellaraSettings(s);
    } catch (...) {
        // Settings calls swallow their errors: defaults stay.
    }
}

} // namespace

TCellaraSettings CellaraSettings() {
    std::lock_guard<std::mutex> lock(settingsLock);
    return sharedSettings;
}

void SetCellaraSettings(const TCellaraSettings& settings) {
    std::lock_guard<std::mutex> lock(settingsLock);
    sharedSettings = settings;
}

namespace {

// The keys of one group of settings and where each lives in the record.
struct TSettingsKeys {
    // Pointers to members let ReadKeys and WriteKeys share one table, so a setting is loaded and
    // saved under the same name. A new setting needs an entry here and no further code.
    std::vector<std::pair<const char*, int32_t TCellaraSettings::*>> Integers;
    std::vector<std::pair<const char*, bool TCellaraSettings::*>> Bools;
    std::vector<std::pair<const char*, std::string TCellaraSettings::*>> Strings;
    std::vector<std::pair<const char*, char16_t TCellaraSettings::*>> Characters;
};

// The groups follow the member order of TSettingsKeys, so an empty one has to keep its place as
// {}.
const TSettingsKeys DisplayKeys = {
    {{"NotDifferentFG", &TCellaraSettings::NotDifferentFG},
     {"SelectedBG", &TCellaraSettings::SelectedBG},
     {"StripeColor", &TCellaraSettings::StripeColor},
     {"MissingColor", &TCellaraSettings::MissingColor}},
    {{"UseStripes", &TCellaraSettings::UseStripes},
     {"Crosshatch", &TCellaraSettings::Crosshatch},
     {"HorizLines", &TCellaraSettings::HorizLines}},
    {{"ViewerFont", &TCellaraSettings::ViewerFont}, {"AutoReportFolder", &TCellaraSettings::AutoReportFolder}},
    {}};

const TSettingsKeys ViewerKeys = {
    {},
    {{"ShowWhitespace", &TCellaraSettings::ShowWhitespace},
     {"ShowDetails", &TCellaraSettings::ShowDetails},
     {"UseComponent", &TCellaraSettings::UseComponent},
     {"SimilarAreExact", &TCellaraSettings::SimilarAreExact}},
    {{"ReportFont1", &TCellaraSettings::ReportFont1}, {"ReportFont2", &TCellaraSettings::ReportFont2}},
    {{"OtherDelimiter", &TCellaraSettings::OtherDelimiter}, {"OtherEscape", &TCellaraSettings::OtherEscape}}};

// Every display filter bit has its own yes/no value in the store.
const std::pair<const char*, uint8_t> FilterKeys[4] = {
    {"ShowExact", dfMatch}, {"ShowMismatch", dfMismatch}, {"ShowLeftOnly", dfLeftOnly}, {"ShowRightOnly", dfRightOnly}};

// The field's current value serves as the default. Characters are stored as integers and narrowed
// again on reading.
void ReadKeys(TPluginSettingsKey& k, TCellaraSettings& s, const TSettingsKeys& keys) {
    for (const auto& [name, field] : keys.Integers)
        s.*field = k.ReadInteger(name, s.*field);
    for (const auto& [name, field] : keys.Bools)
        s.*field = k.ReadBool(name, s.*field);
    for (const auto& [name, field] : keys.Strings)
        s.*field = k.ReadString(name, s.*field);
    for (const auto& [name, field] : keys.Characters)
        s.*field = char16_t(k.ReadInteger(name, s.*field));
}

void WriteKeys(TPluginSettingsKey& k, const TCellaraSettings& s, const TSettingsKeys& keys) {
    for (const auto& [name, field] : keys.Integers)
        k.WriteInteger(name, s.*field);
    for (const auto& [name, field] : keys.Bools)
        k.WriteBool(name, s.*field);
    for (const auto& [name, field] : keys.Strings)
        k.WriteString(name, s.*field);
    for (const auto& [name, field] : keys.Characters)
        k.WriteInteger(name, s.*field);
}

} // namespace

void LoadDisplaySettings(const TSettingsServicesRec* services) {
    UpdateSettings(services, "\\Plugins\\Cellara", [](TPluginSettingsKey& k, TCellaraSettings& s) {
        // Existence is checked first because parsing an empty text would replace the swatch's own
        // colours with the plain window colours.
        for (int i = 0; i < 4; ++i)
            if (k.ValueExists(ColorKeys[i])) s.Colors[size_t(i)] = ParseColorText(k.ReadString(ColorKeys[i]));
        ReadKeys(k, s, DisplayKeys);
    });
}

void SaveDisplaySettings(const TSettingsServicesRec* services) {
    UpdateSettings(services, "\\Plugins\\Cellara", [](TPluginSettingsKey& k, TCellaraSettings& s) {
        for (int i = 0; i < 4; ++i)
            k.WriteString(ColorKeys[i], ColorText(s.Colors[size_t(i)]));
        WriteKeys(k, s, DisplayKeys);
    });
}

void LoadViewerSettings(const TSettingsServicesRec* services) {
    UpdateSettings(services, "\\Plugins\\Cellara", [](TPluginSettingsKey& k, TCellaraSettings& s) {
        ReadKeys(k, s, ViewerKeys);
        // An absent value leaves its bit alone. Starting from 15, a false ShowMismatch clears bit
        // 8 and gives 7.
        for (const auto& [name, bit] : FilterKeys)
            if (k.ValueExists(name))
                s.DisplayFilter = k.ReadBool(name, true) ? uint8_t(s.DisplayFilter | bit) : uint8_t(s.DisplayFilter & ~bit);
    });
}

void SaveViewerSettings(const TSettingsServicesRec* services) {
    UpdateSettings(services, "\\Plugins\\Cellara", [](TPluginSettingsKey& k, TCellaraSettings& s) {
        WriteKeys(k, s, ViewerKeys);
        for (const auto& [name, bit] : FilterKeys)
            k.WriteBool(name, (s.DisplayFilter & bit) != 0);
    });
}

void LoadHostSettings(const TSettingsServicesRec* services) {
    // These values belong to the host, so they have a load and no save. The two keys are handled
    // by separate calls, so a failure in the first does not prevent reading the second.
    UpdateSettings(services, "\\FileViewer", [](TPluginSettingsKey& k, TCellaraSettings& s) {
        s.VisSpace = char16_t(k.ReadInteger("VisSpace", s.VisSpace));
        s.VisTab = char16_t(k.ReadInteger("VisTab", s.VisTab));
    });
    UpdateSettings(services, "\\Settings", [](TPluginSettingsKey& k, TCellaraSettings& s) {
        s.BeepType = k.ReadInteger("BeepType", s.BeepType);
        s.WalkMode = k.ReadInteger("WalkMode", s.WalkMode);
        s.WalkBeep = k.ReadBool("WalkBeep", s.WalkBeep);
        s.WalkConfirm = k.ReadBool("WalkConfirm", s.WalkConfirm);
        s.WalkSection = k.ReadBool("WalkSection", s.WalkSection);
        s.WalkSelect = k.ReadBool("WalkSelect", s.WalkSelect);
    });
}
