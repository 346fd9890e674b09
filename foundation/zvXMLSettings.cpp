/*
 * Keeps settings as a pugixml tree and offers keys and typed values on top of it.
 * TSettingsXmlDocument owns the tree and resolves paths and names; TZVXMLSettings keeps one open
 * key with an index of its values and turns typed reads and writes into attribute texts. Writes
 * and deletions are described as a TSettingsChange handed to Change, and ApplyChange carries such
 * a record out on the tree. OpenKey must come before value access, and its Acquire is held until
 * CloseKey. The open key and the index are bare handles into the tree, so whatever removes nodes
 * must refresh or clear them.
 */
#include "zvXMLSettings.h"

#include "zvAtomicFile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace {

// An element with another name is not a value, even if it has a name attribute. GetDataType has no
// type for cur_val and reports it as sdtNone.
const char* const kValueElements[] = {"bool_val", "str_val", "int_val", "bin_val", "cur_val"};

bool NodeNamed(pugi::xml_node node, std::string_view name) {
    return node.type() == pugi::node_element && SameSettingsName(node.name(), name);
}

pugi::xml_node ChildNamed(pugi::xml_node parent, std::string_view name) {
    for (pugi::xml_node child : parent.children())
        if (NodeNamed(child, name)) return child;
    return {};
}

// Deepest element nesting in the document, counted without recursion.
int DocumentDepth(const pugi::xml_document& doc) {
    // Text nodes count as a level too: in <a><b>t</b></a> the text is at depth 3.
    int depth = 1, deepest = 0;
    pugi::xml_node n = doc.first_child();
    while (n) {
        deepest = std::max(deepest, depth);
        // One node past the limit settles the matter, as Load compares with this same limit.
        if (deepest > kMaxSettingsKeyDepth + 3) break;
        if (n.first_child()) {
            n = n.first_child();
            ++depth;
            continue;
        }
        // Climbs to the nearest ancestor that has a following sibling. After the last node the
        // climb passes the document node, whose parent is null, and that ends both loops.
        while (n && !n.next_sibling()) {
            n = n.parent();
            --depth;
        }
        if (n) n = n.next_sibling();
    }
    return deepest;
}

// pugixml delivers its output in pieces, so each call appends.
struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// The result is a view into the argument, so the caller's text must outlive it. Text of blanks
// alone gives an empty view.
std::string_view Trimmed(std::string_view s) {
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// Loading empty text builds the two fixed elements, so Preferences() is never null, even before a
// file is read.
TSettingsXmlDocument::TSettingsXmlDocument() : doc_(std::make_unique<pugi::xml_document>()) {
    Load({}, {});
}

void TSettingsXmlDocument::Load(std::string_view text, const std::string& fileName) {
    // The new tree is built aside and swapped in last, so a throw leaves the old document in
    // place. After the swap, node handles into the old tree are invalid.
    auto doc = std::make_unique<pugi::xml_document>();
    // pugixml reports an error for text without an element, so blank text skips the parser and
    // gets a fresh root below.
    if (!Trimmed(text).empty()) {
        pugi::xml_parse_result r = doc->load_buffer(text.data(), text.size(), pugi::parse_default);
        if (!r)
            throw ESettingsError("Error reading " + fileName + ": " + r.description() + " at offset " +
                                 std::to_string(r.offset));
        // The 3 extra levels are zv_settings, preferences and the value element: 100 nested keys
        // with a value in the last reach depth 103, which still passes.
        if (DocumentDepth(*doc) > kMaxSettingsKeyDepth + 3)
            throw ESettingsError("Error reading " + fileName + ": keys nested too deeply");
    }
    pugi::xml_node root = doc->document_element();
    if (!root)
        root = doc->append_child("zv_settings");
    else if (!SameSettingsName(root.name(), "zv_settings"))
        throw ESettingsError("Error reading " + fileName + ": not a settings file");
    if (!ChildNamed(root, "preferences")) root.append_child("preferences");
    doc_ = std::move(doc);
}

std::string TSettingsXmlDocument::Text() const {
    StringWriter w;
    doc_->save(w, "  ", pugi::format_indent, pugi::encoding_utf8);
    // A member of a local object is not moved implicitly, so the move avoids copying the whole
    // text.
    return std::move(w.text);
}

pugi::xml_node TSettingsXmlDocument::Preferences() const {
    return ChildNamed(doc_->document_element(), "preferences");
}

pugi::xml_node TSettingsXmlDocument::FindKey(std::string_view path, bool create,
                                             std::string_view separators) const {
    // Nodes are handles, so this const method can still append keys to the tree.
    pugi::xml_node node = Preferences();
    if (!path.empty() && path[0] == '\\') path.remove_prefix(1);
    int depth = 0;
    while (!path.empty()) {
        // With kXmlKeySeparators, A/B\C names three nested keys; with "\" alone it names two,
        // "A/B" and "C". Empty parts from doubled or trailing separators are skipped.
        size_t cut = path.find_first_of(separators);
        std::string_view part = path.substr(0, cut);
        path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
        if (part.empty()) continue;
        // Counts non-empty parts only. Part 101 throws when the 100 before it were found or
        // created; a lookup that misses earlier returns null instead.
        if (++depth > kMaxSettingsKeyDepth) throw ESettingsError("Key path too deep");
        pugi::xml_node next;
        // Stored names are unescaped before comparing, and the first match in document order wins.
        for (pugi::xml_node child : node.children())
            if (NodeNamed(child, "key") && SameSettingsName(NameOf(child), part)) {
                next = child;
                break;
            }
        if (!next) {
            if (!create) return {};
            next = node.append_child("key");
            // Names are stored escaped, so that any bytes make a well-formed document.
            next.append_attribute("name").set_value(EscapeSettingsText(std::string(part)).c_str());
        }
        node = next;
    }
    return node;
}

bool TSettingsXmlDocument::IsValueElement(pugi::xml_node node) {
    if (node.type() != pugi::node_element || !node.attribute("name")) return false;
    for (const char* e : kValueElements)
        if (SameSettingsName(node.name(), e)) return true;
    return false;
}

std::string TSettingsXmlDocument::NameOf(pugi::xml_node node) {
    // A missing name attribute reads as an empty string.
    return UnescapeSettingsText(node.attribute("name").value());
}

pugi::xml_node TSettingsXmlDocument::FindValue(pugi::xml_node key, std::string_view name) {
    for (pugi::xml_node child : key.children())
        if (IsValueElement(child) && SameSettingsName(NameOf(child), name)) return child;
    return {};
}

pugi::xml_node TSettingsXmlDocument::MakeValue(pugi::xml_node key, const char* elementName,
                                               const std::string& name) {
    pugi::xml_node old = FindValue(key, name);
    // Reusing the element keeps its place among its siblings.
    if (old && SameSettingsName(old.name(), elementName)) return old;
    // Handles to the removed element are dead from here on, which is one reason SetValue rebuilds
    // the index afterwards.
    if (old) key.remove_child(old);
    pugi::xml_node made = key.append_child(elementName);
    made.append_attribute("name").set_value(EscapeSettingsText(name).c_str());
    // Added empty because ApplyChange looks this attribute up and does not create it.
    made.append_attribute("value");
    return made;
}

std::string FormatSettingsCurrency(int64_t value) {
    // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude no
    // int64_t can hold.
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    std::string text = value < 0 ? "-" : "";
    text += std::to_string(magnitude / 10000);
    if (unsigned frac = unsigned(magnitude % 10000)) {
        // Adding 10000 preserves leading zeros: for -50 the fraction 50 becomes "10050", then
        // "0050", then "005", giving "-0.005". The fraction is not zero here, so a digit remains
        // after trimming.
        std::string digits = std::to_string(frac + 10000).substr(1);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text;
}

// On false, value is left untouched.
bool ParseSettingsCurrency(std::string_view text, int64_t& value) {
    text = Trimmed(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Only the first separator splits. A second one lands in the fraction and fails the digit
    // test, so "1.234,5" is refused.
    size_t sep = text.find_first_of(".,");
    std::string_view whole = text.substr(0, sep);
    std::string_view frac = sep == std::string_view::npos ? std::string_view() : text.substr(sep + 1);
    // Either side may be empty, so ".5" and "5." are numbers, while "." or a lone sign is not.
    if (whole.empty() && frac.empty()) return false;
    if (!std::all_of(whole.begin(), whole.end(), IsDigit) || !std::all_of(frac.begin(), frac.end(), IsDigit))
        return false;
    // Four decimals are kept; a fifth rounds, as the stored unit is 1/10000.
    const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    uint64_t magnitude = 0;
    for (char c : whole) {
        // Tests before multiplying, so the product plus the digit cannot exceed the limit.
        if (magnitude > (limit - unsigned(c - '0')) / 10) return false;
        magnitude = magnitude * 10 + unsigned(c - '0');
    }
    if (magnitude > limit / 10000) return false;
    uint64_t scaled = magnitude * 10000;
    // Short fractions are padded to four digits: "1.5" gives 5000, and 10000 + 5000 = 15000.
    unsigned fracPart = 0;
    for (size_t i = 0; i < 4; ++i)
        fracPart = fracPart * 10 + (i < frac.size() ? unsigned(frac[i] - '0') : 0);
    // May reach 10000, as in "0.99995"; the addition below then carries it into the whole part.
    if (frac.size() > 4 && frac[4] >= '5') ++fracPart;
    if (scaled > limit - fracPart) return false;
    scaled += fracPart;
    // The negative limit is 2^63, one above the positive one, so the lowest int64_t reads back as
    // well.
    value = negative ? int64_t(0 - scaled) : int64_t(scaled);
    return true;
}

TZVXMLSettings::TZVXMLSettings(const std::string& fileName)
    : TZVFileSettings(fileName), doc_(std::make_unique<TSettingsXmlDocument>()) {}

TZVXMLSettings::~TZVXMLSettings() = default;

void TZVXMLSettings::ParseImage(std::string_view text) {
    auto doc = std::make_unique<TSettingsXmlDocument>();
    doc->Load(text, fileName_);
    doc_ = std::move(doc);
}

std::string TZVXMLSettings::ImageText() const {
    return doc_->Text();
}

// Finds its target by path and name, not through key_ or index_, so a change does not depend on
// handles into a particular tree. Setting creates missing keys; deleting something absent does
// nothing.
void TZVXMLSettings::ApplyChange(const TSettingsChange& change) {
    switch (change.Kind) {
    case TSettingsChange::SetValue: {
        pugi::xml_node key = doc_->FindKey(change.Key, true, kXmlKeySeparators);
        TSettingsXmlDocument::MakeValue(key, change.Element.c_str(), change.Name)
            .attribute("value")
            .set_value(change.Text.c_str());
        break;
    }
    case TSettingsChange::DeleteValue:
        if (pugi::xml_node key = doc_->FindKey(change.Key, false, kXmlKeySeparators))
            if (pugi::xml_node value = TSettingsXmlDocument::FindValue(key, change.Name))
                key.remove_child(value);
        break;
    case TSettingsChange::DeleteKey: {
        pugi::xml_node node = doc_->FindKey(change.Key, false, kXmlKeySeparators);
        // A path that resolves to preferences itself is ignored, as the other methods rely on that
        // element.
        if (node && node != doc_->Preferences()) node.parent().remove_child(node);
        break;
    }
    }
}

void TZVXMLSettings::BuildIndex() {
    index_.clear();
    for (pugi::xml_node child : key_.children())
        if (TSettingsXmlDocument::IsValueElement(child))
            index_.emplace(TSettingsXmlDocument::NameOf(child), child);
}

void TZVXMLSettings::OpenKey(const std::string& keyPath) {
    Acquire();
    try {
        // Missing keys are appended to the tree in memory; no change record is made for them here.
        // If this throws, the previously open key and its path stay as they were.
        key_ = doc_->FindKey(keyPath, true, kXmlKeySeparators);
    } catch (...) {
        Release();
        throw;
    }
    keyPath_ = keyPath;
    BuildIndex();
}

void TZVXMLSettings::CloseKey() {
    // Handles are dropped before Release, so none is kept past the hold on the document.
    index_.clear();
    key_ = {};
    keyPath_.clear();
    Release();
}

void TZVXMLSettings::BeginUpdate() {
    // Must be paired with EndUpdate, which gives the hold back.
    Acquire();
}

void TZVXMLSettings::EndUpdate() {
    Release();
}

bool TZVXMLSettings::KeyExists(const std::string& keyPath) {
    // Holds the document just for the lookup, so no key needs to be open. The path counts from
    // preferences, not from the open key.
    Acquire();
    bool found = false;
    try {
        found = bool(doc_->FindKey(keyPath, false, kXmlKeySeparators));
    } catch (...) {
        Release();
        throw;
    }
    Release();
    return found;
}

void TZVXMLSettings::GetKeyNames(TStringList& names) {
    names.clear();
    // With no key open the node is null and has no children, so the list comes back empty.
    for (pugi::xml_node child : key_.children())
        if (NodeNamed(child, "key")) names.push_back(TSettingsXmlDocument::NameOf(child));
}

void TZVXMLSettings::GetValueNames(TStringList& names) {
    names.clear();
    for (pugi::xml_node child : key_.children()) {
        if (!TSettingsXmlDocument::IsValueElement(child)) continue;
        // Walking the children gives document order, which the sorted index lacks. Comparing the
        // handles leaves out later duplicates of a name.
        auto it = index_.find(TSettingsXmlDocument::NameOf(child));
        if (it != index_.end() && it->second == child) names.push_back(it->first);
    }
}

bool TZVXMLSettings::ValueExists(const std::string& name) {
    return index_.count(name) != 0;
}

// False means read-only; a name that does not exist still gives true.
bool TZVXMLSettings::DeleteValue(const std::string& name) {
    if (readOnly_) return false;
    if (index_.count(name) != 0) {
        Change({TSettingsChange::DeleteValue, keyPath_, name, {}, {}});
        BuildIndex();
    }
    return true;
}

bool TZVXMLSettings::DeleteKey(const std::string& keyPath) {
    // An empty path is refused, while a key that is not found still returns true at the end.
    if (readOnly_ || keyPath.empty()) return false;
    Acquire();
    try {
        pugi::xml_node node = doc_->FindKey(keyPath, false, kXmlKeySeparators);
        if (node && node != doc_->Preferences()) {
            // A current key inside the deleted one would dangle.
            for (pugi::xml_node k = key_; k; k = k.parent())
                if (k == node) {
                    // Done before the change, while the handles are still valid. With "a/b" open,
                    // deleting "a" leaves no open key, and SetValue throws until OpenKey is called
                    // again.
                    key_ = {};
                    index_.clear();
                    break;
                }
            Change({TSettingsChange::DeleteKey, keyPath, {}, {}, {}});
        }
    } catch (...) {
        Release();
        throw;
    }
    Release();
    return true;
}

// The typed readers come through here, so a missing value raises an error rather than giving a
// default; ValueExists tells beforehand.
pugi::xml_node TZVXMLSettings::IndexedValue(const std::string& name) {
    auto it = index_.find(name);
    if (it == index_.end()) throw ESettingsError("Unable to find value '" + name + "' in [" + keyPath_ + "]");
    return it->second;
}

std::string TZVXMLSettings::ValueText(const std::string& name) {
    // This is the text as stored, still escaped for strings and in hex for binary data.
    return IndexedValue(name).attribute("value").value();
}

TSettingsDataType TZVXMLSettings::GetDataType(const std::string& name) {
    pugi::xml_node node = IndexedValue(name);
    const std::pair<const char*, TSettingsDataType> kinds[] = {
        {"bool_val", sdtBool}, {"str_val", sdtString}, {"int_val", sdtInteger}, {"bin_val", sdtBinary}};
    for (const auto& [element, kind] : kinds)
        if (NodeNamed(node, element)) return kind;
    return sdtNone;
}

int32_t TZVXMLSettings::GetDataSize(const std::string& name) {
    // Two hex digits make a byte, so "0AFF" has size 2. For the other kinds this is merely half
    // the length of the stored text.
    return int32_t(std::min<size_t>(ValueText(name).size() / 2, std::numeric_limits<int32_t>::max()));
}

int32_t TZVXMLSettings::ReadBinaryData(const std::string& name, void* buffer, int32_t bufferSize) {
    std::string bytes = SettingsHexToBin(ValueText(name));
    // A small buffer gets the leading bytes without an error, and a negative size counts as 0. The
    // result is the number of bytes copied.
    size_t n = std::min(bytes.size(), size_t(std::max(bufferSize, 0)));
    std::memcpy(buffer, bytes.data(), n);
    return int32_t(n);
}

bool TZVXMLSettings::ReadBool(const std::string& name) {
    std::string text = ValueText(name);
    // Any other text reads as false; nothing is refused here.
    return text == "1" || SameSettingsName(text, "true");
}

// The result is in units of 1/10000, so a stored "1.5" reads as 15000.
int64_t TZVXMLSettings::ReadInt64(const std::string& name) {
    std::string text = ValueText(name);
    int64_t value = 0;
    if (!ParseSettingsCurrency(text, value))
        throw ESettingsError("'" + text + "' is not a valid floating point value");
    return value;
}

int32_t TZVXMLSettings::ReadInteger(const std::string& name) {
    std::string text = ValueText(name);
    std::string_view digits = Trimmed(text);
    // from_chars does not accept a leading plus sign.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    int32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Requiring the end of the text refuses "12a"; a number outside 32 bits, such as 2147483648,
    // is refused through ec.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw ESettingsError("'" + text + "' is not a valid integer value");
    return value;
}

std::string TZVXMLSettings::ReadString(const std::string& name) {
    return UnescapeSettingsText(ValueText(name));
}

void TZVXMLSettings::SetValue(const char* elementName, const std::string& name, const std::string& text) {
    // Tested first, so a write to a read-only store is dropped silently even when no key is open.
    if (readOnly_) return;
    if (!key_) throw ESettingsError("No settings key is open");
    Change({TSettingsChange::SetValue, keyPath_, name, elementName, text});
    // The write may have added or replaced an element, so the old handles cannot be kept.
    BuildIndex();
}

void TZVXMLSettings::WriteBinaryData(const std::string& name, const void* buffer, int32_t size) {
    SetValue("bin_val", name, SettingsBinToHex(buffer, size_t(std::max(size, 0))));
}

void TZVXMLSettings::WriteBool(const std::string& name, bool value) {
    SetValue("bool_val", name, value ? "1" : "0");
}

void TZVXMLSettings::WriteInt64(const std::string& name, int64_t value) {
    // The inverse of ReadInt64: 15000 is stored as "1.5".
    SetValue("cur_val", name, FormatSettingsCurrency(value));
}

void TZVXMLSettings::WriteInteger(const std::string& name, int32_t value) {
    SetValue("int_val", name, std::to_string(value));
}

void TZVXMLSettings::WriteString(const std::string& name, const std::string& value) {
    // ReadString undoes this escaping; the other kinds write only digits, signs, points or hex and
    // need none.
    SetValue("str_val", name, EscapeSettingsText(value));
}
