/*
 * Turns settings calls into reads and edits of an in-memory image, a list of sections that each
 * hold a list of named texts. ParseImage builds the image from file text and ImageText turns it
 * back. Reads look values up in the section that OpenKey selected, while writes and deletes are
 * packed as change records and passed to Change, with ApplyChange as the one place that edits
 * single entries. Value calls depend on the open section, so they belong between OpenKey and
 * CloseKey. Every typed read and write goes through ValueText or SetValueText, since the image
 * holds nothing but text.
 */
#include "zvIniSettings.h"

#include "zvAtomicFile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Ini files are written with the line end the program has always used, so
// that files stay readable by older copies and plain editors alike.
constexpr std::string_view kIniLineEnd = "\r\n";

// Drops one leading backslash, so "\A\B" and "A\B" name the same section.
std::string SectionOf(const std::string& keyPath) {
    return (!keyPath.empty() && keyPath[0] == '\\') ? keyPath.substr(1) : keyPath;
}

std::string_view Trimmed(std::string_view s) {
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// Leaves value untouched on failure. Blanks around the number are allowed, but anything left after
// the digits fails, so "12x" is refused rather than read as 12.
bool ParseInt32(std::string_view text, int32_t& value) {
    text = Trimmed(text);
    if (text.empty()) return false;
    // from_chars accepts a minus sign but no plus sign.
    if (text[0] == '+') text.remove_prefix(1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    // Parsing in 64 bits lets a number such as 3000000000 be refused here instead of wrapping.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    value = int32_t(v);
    return true;
}

// Names of sections and values ignore letter case; lookups go through this
// folded form so that a file of many sections loads in linear time.
std::string FoldedName(std::string_view name) {
    // Folds ASCII letters only, without a locale; the bytes of multi-byte characters stay as they
    // are, so accented letters still differ by case.
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Items in file order with an index by folded name; the first of a name wins.
template <class T> struct TNamedItems {
    // The index holds positions in this vector, so both must change together. Pointers and
    // references to items last only until the next added or erased item.
    std::vector<std::pair<std::string, T>> items;
    std::unordered_map<std::string, size_t> index;

    T* Find(std::string_view name) {
        auto it = index.find(FoldedName(name));
        return it == index.end() ? nullptr : &items[it->second].second;
    }
    T& Get(std::string_view name) {
        // The position stored for a new name is the current size, which is the slot the next line
        // fills. An existing name keeps its first spelling.
        auto [it, added] = index.try_emplace(FoldedName(name), items.size());
        if (added) items.emplace_back(std::string(name), T{});
        return items[it->second].second;
    }
    bool Erase(std::string_view name) {
        auto it = index.find(FoldedName(name));
        if (it == index.end()) return false;
        items.erase(items.begin() + std::ptrdiff_t(it->second));
        // Erasing moves every later item down by one, so the stored positions are rebuilt. This
        // makes an erase linear in the number of items.
        index.clear();
        for (size_t i = 0; i < items.size(); ++i)
            index.try_emplace(FoldedName(items[i].first), i);
        return true;
    }
};

} // namespace

// The in-memory image of the file: sections and their values in file order.
struct TZVIniSettings::TIniFile {
    using Section = TNamedItems<std::string>;
    TNamedItems<Section> sections;

    // Comment lines, lines before the first section and lines without an equals sign are not kept,
    // so Text does not write them back. A section that appears twice is merged into its first
    // place.
    void Parse(std::string_view text) {
        // Skips a UTF-8 byte order mark, which would otherwise hide the bracket of a section
        // header on the first line.
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        Section* current = nullptr;
        while (!text.empty()) {
            size_t eol = text.find('\n');
            std::string_view line = text.substr(0, eol);
            // A last line without a line end is still handled: the whole rest was taken as the
            // line, and the empty text ends the loop.
            text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            std::string_view probe = Trimmed(line);
            if (probe.empty() || probe[0] == ';') continue;
            if (probe[0] == '[' && probe.back() == ']' && probe.size() >= 2) {
                // Sections are stored in a vector: a pointer lasts only until the next one.
                current = nullptr;
                std::string_view name = probe.substr(1, probe.size() - 2);
                sections.Get(name);
                current = sections.Find(name);
                continue;
            }
            // The first equals sign splits the line, so "a=b=c" stores "b=c" under "a".
            size_t eq = line.find('=');
            if (current == nullptr || eq == std::string_view::npos) continue;
            // Values keep their blanks: a stored text must read back unchanged.
            std::string_view name = Trimmed(line.substr(0, eq));
            // Get alone would overwrite; the check keeps the first of two values with the same
            // name.
            if (current->Find(name) == nullptr) current->Get(name) = std::string(line.substr(eq + 1));
        }
    }

    std::string Text() const {
        std::string out;
        for (const auto& [name, section] : sections.items) {
            out.append("[").append(name).append("]").append(kIniLineEnd);
            for (const auto& [valueName, value] : section.items)
                out.append(valueName).append("=").append(value).append(kIniLineEnd);
            out.append(kIniLineEnd);
        }
        return out;
    }
};

TZVIniSettings::TZVIniSettings(const std::string& fileName)
    : TZVFileSettings(fileName), ini_(std::make_unique<TIniFile>()) {}

TZVIniSettings::~TZVIniSettings() = default;

void TZVIniSettings::ParseImage(std::string_view text) {
    // Parses into a fresh image, so an exception on the way leaves the current one in place. The
    // swap ends all pointers into the old image.
    auto ini = std::make_unique<TIniFile>();
    ini->Parse(text);
    ini_ = std::move(ini);
}

std::string TZVIniSettings::ImageText() const {
    return ini_->Text();
}

// Keys of changes are section names.
void TZVIniSettings::ApplyChange(const TSettingsChange& change) {
    const std::string& section = change.Key;
    switch (change.Kind) {
    case TSettingsChange::SetValue:
        // Creates the section and the value when they are missing.
        ini_->sections.Get(section).Get(change.Name) = change.Text;
        break;
    case TSettingsChange::DeleteValue:
        if (auto* s = ini_->sections.Find(section)) {
            // A 64-bit value goes with both its halves.
            if (!s->Erase(change.Name)) {
                s->Erase(change.Name + "lo");
                s->Erase(change.Name + "hi");
            }
        }
        break;
    case TSettingsChange::DeleteKey:
        // Removes this one section; sections whose names continue the path, such as "A\B" when "A"
        // goes, stay.
        ini_->sections.Erase(section);
        break;
    }
}

void TZVIniSettings::OpenKey(const std::string& keyPath) {
    Acquire();
    section_ = SectionOf(keyPath);
}

void TZVIniSettings::CloseKey() {
    // One section is remembered at a time: closing leaves none selected and does not bring back an
    // earlier one.
    section_.clear();
    Release();
}

void TZVIniSettings::BeginUpdate() {
    Acquire();
}

void TZVIniSettings::EndUpdate() {
    Release();
}

bool TZVIniSettings::KeyExists(const std::string& keyPath) {
    // Takes its own hold on the image, so no key has to be open, and section_ stays as it was.
    Acquire();
    bool found = ini_->sections.Find(SectionOf(keyPath)) != nullptr;
    Release();
    return found;
}

void TZVIniSettings::GetKeyNames(TStringList& names) {
    names.clear();
    TStringList all;
    for (const auto& s : ini_->sections.items)
        all.push_back(s.first);
    std::sort(all.begin(), all.end(), TSettingsNameLess());
    for (const auto& name : all) {
        // Skips the open section itself and names without its prefix, compared by the settings
        // name rule.
        if (name.size() <= section_.size() || !SameSettingsName(name.substr(0, section_.size()), section_))
            continue;
        std::string rest = name.substr(section_.size());
        // The backslash test keeps "Jobs2" out of the keys below "Jobs". Deeper keys come back as
        // whole relative paths: "Jobs\Daily\Log" gives "Daily\Log".
        if (rest.size() > 1 && rest[0] == '\\') names.push_back(rest.substr(1));
    }
}

void TZVIniSettings::GetValueNames(TStringList& names) {
    names.clear();
    if (auto* s = ini_->sections.Find(section_))
        for (const auto& v : s->items)
            names.push_back(v.first);
}

// When the section or value is missing, text keeps what the caller put there; readers that ignore
// the result rely on passing an empty string.
bool TZVIniSettings::ValueText(const std::string& name, std::string& text) {
    auto* s = ini_->sections.Find(section_);
    auto* v = s ? s->Find(name) : nullptr;
    if (v == nullptr) return false;
    text = *v;
    return true;
}

void TZVIniSettings::SetValueText(const std::string& name, const std::string& text) {
    Change({TSettingsChange::SetValue, section_, name, {}, text});
}

bool TZVIniSettings::ValueExists(const std::string& name) {
    // A 64-bit value is stored as its two halves; callers ask for it by its
    // own name before reading it.
    std::string text;
    return ValueText(name, text) || ValueText(name + "lo", text);
}

// True means the delete was passed on, not that the value existed.
bool TZVIniSettings::DeleteValue(const std::string& name) {
    if (readOnly_) return false;
    Change({TSettingsChange::DeleteValue, section_, name, {}, {}});
    return true;
}

bool TZVIniSettings::DeleteKey(const std::string& keyPath) {
    if (readOnly_ || keyPath.empty()) return false;
    Acquire();
    Change({TSettingsChange::DeleteKey, SectionOf(keyPath), {}, {}, {}});
    Release();
    return true;
}

TSettingsDataType TZVIniSettings::GetDataType(const std::string&) {
    throw ESettingsError("GetDataType not supported by Ini files");
}

int32_t TZVIniSettings::GetDataSize(const std::string& name) {
    std::string text;
    ValueText(name, text);
    // Binary data is stored as two hex digits a byte, so "0A1B" counts as 2 bytes. A missing value
    // gives 0.
    return int32_t(std::min<size_t>(text.size() / 2, std::numeric_limits<int32_t>::max()));
}

int32_t TZVIniSettings::ReadBinaryData(const std::string& name, void* buffer, int32_t bufferSize) {
    std::string text;
    if (bufferSize <= 0 || !ValueText(name, text)) return 0;
    std::string bytes = SettingsHexToBin(text);
    // Data longer than the buffer is cut to fit, and the return value is the number of bytes
    // copied.
    size_t n = std::min(bytes.size(), size_t(bufferSize));
    std::memcpy(buffer, bytes.data(), n);
    return int32_t(n);
}

int32_t TZVIniSettings::ReadIntegerDef(const std::string& name, int32_t def) {
    std::string text;
    int32_t value = def;
    // A missing value, text that is no number and a number outside 32 bits all give def.
    if (ValueText(name, text) && ParseInt32(text, value)) return value;
    return def;
}

bool TZVIniSettings::ReadBool(const std::string& name) {
    return ReadIntegerDef(name, 0) != 0;
}

int64_t TZVIniSettings::ReadInt64(const std::string& name) {
    // Each half goes through uint32_t first, because a stored -1 would otherwise spread its sign
    // over the high half. With lo -1 and hi 0 the result is 4294967295. A missing half counts as
    // 0.
    auto lo = uint32_t(ReadIntegerDef(name + "lo", 0));
    auto hi = uint32_t(ReadIntegerDef(name + "hi", 0));
    return int64_t((uint64_t(hi) << 32) | lo);
}

int32_t TZVIniSettings::ReadInteger(const std::string& name) {
    return ReadIntegerDef(name, 0);
}

std::string TZVIniSettings::ReadString(const std::string& name) {
    std::string text;
    ValueText(name, text);
    return UnescapeSettingsText(text);
}

void TZVIniSettings::WriteBinaryData(const std::string& name, const void* buffer, int32_t size) {
    SetValueText(name, SettingsBinToHex(buffer, size_t(std::max(size, 0))));
}

void TZVIniSettings::WriteBool(const std::string& name, bool value) {
    SetValueText(name, value ? "1" : "0");
}

void TZVIniSettings::WriteInt64(const std::string& name, int64_t value) {
    auto bits = uint64_t(value);
    // The halves are written as signed numbers, since ParseInt32 refuses anything above
    // 2147483647: 4294967295 is stored as lo -1 and hi 0.
    WriteInteger(name + "lo", int32_t(uint32_t(bits & 0xFFFFFFFFu)));
    WriteInteger(name + "hi", int32_t(uint32_t(bits >> 32)));
}

void TZVIniSettings::WriteInteger(const std::string& name, int32_t value) {
    SetValueText(name, std::to_string(value));
}

void TZVIniSettings::WriteString(const std::string& name, const std::string& value) {
    // ReadString reverses this escaping, so the two calls must stay a matching pair.
    SetValueText(name, EscapeSettingsText(value));
}
