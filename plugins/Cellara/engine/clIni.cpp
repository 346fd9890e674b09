/*
 * Parses ini text into sections of lines, each line keeping its raw text beside the key found in
 * it, so that Text can put the whole back together in order. Reads go through Find, with ReadBool
 * resting on ReadInteger, that on ReadString and that on ReadRaw. WriteString and EraseSection
 * change the same lists, and an edit shows in the next read or Text call.
 */
#include "clIni.h"

#include <charconv>

namespace {

std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r\n";
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Only the letters A to Z are folded; all other bytes, including those of UTF-8 letters, must
// match exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

} // namespace

TRulesIni::TRulesIni(std::string_view text) {
    // Left in place, the UTF-8 byte-order mark would stand before a "[" on the first line and hide
    // that section header.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view t = Trim(line);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            sections_.push_back({std::string(Trim(t.substr(1, t.size() - 2))), {}});
            continue;
        }
        TLine l{{}, std::string(line)};
        const size_t eq = line.find('=');
        // Lines with no "=" or starting with ";" keep an empty key, which the searches skip. Lines
        // before the first header go to head_, where Find does not look.
        if (eq != std::string_view::npos && !t.empty() && t[0] != ';') l.key = std::string(Trim(line.substr(0, eq)));
        (sections_.empty() ? head_ : sections_.back().lines).push_back(std::move(l));
    }
}

// Sections of the same name are searched in turn and the first match wins. The pointer holds only
// until the lists are next changed.
const TRulesIni::TLine* TRulesIni::Find(const std::string& section, const std::string& key) const {
    for (const TSection& s : sections_) {
        if (!SameName(s.name, section)) continue;
        for (const TLine& l : s.lines)
            if (!l.key.empty() && SameName(l.key, key)) return &l;
    }
    return nullptr;
}

TRulesIni::TSection* TRulesIni::FindSection(const std::string& section) {
    for (TSection& s : sections_)
        if (SameName(s.name, section)) return &s;
    return nullptr;
}

bool TRulesIni::ValueExists(const std::string& section, const std::string& key) const {
    return Find(section, key) != nullptr;
}

std::string TRulesIni::ReadRaw(const std::string& section, const std::string& key, const std::string& def) const {
    const TLine* l = Find(section, key);
    if (!l) return def;
    // Cuts at the first "=", so a value may contain more of them: "a = b=c" gives "b=c".
    return std::string(Trim(std::string_view(l->text).substr(l->text.find('=') + 1)));
}

std::string TRulesIni::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    // Checked first so that the default comes back untouched, even if it has quotes around it.
    if (!Find(section, key)) return def;
    std::string v = ReadRaw(section, key, def);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
}

int32_t TRulesIni::ReadInteger(const std::string& section, const std::string& key, int32_t def) const {
    const std::string v = ReadString(section, key, "");
    int32_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The whole value must be a number in range: "12" gives 12, while "12x", "+5", an empty value
    // or an overflow gives the default.
    return ec == std::errc() && end == v.data() + v.size() && !v.empty() ? n : def;
}

bool TRulesIni::ReadBool(const std::string& section, const std::string& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TRulesIni::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    TSection* s = FindSection(section);
    if (!s) {
        // Puts one blank line before the new section unless the last one already ends in a blank
        // line.
        if (!sections_.empty() && (sections_.back().lines.empty() || !Trim(sections_.back().lines.back().text).empty()))
            sections_.back().lines.push_back({});
        sections_.push_back({section, {}});
        s = &sections_.back();
    }
    for (TLine& l : s->lines) {
        if (!l.key.empty() && SameName(l.key, key)) {
            // The key keeps its existing spelling, but blanks around "=" go: "Key = 1" becomes
            // "Key=2".
            l.text = l.key + "=" + value;
            return;
        }
    }
    // After the section's last entry, before trailing blank lines.
    size_t at = s->lines.size();
    while (at > 0 && s->lines[at - 1].key.empty() && Trim(s->lines[at - 1].text).empty())
        --at;
    s->lines.insert(s->lines.begin() + std::ptrdiff_t(at), TLine{key, key + "=" + value});
}

void TRulesIni::EraseSection(const std::string& section) {
    // The index moves on only when nothing was erased, so neighbouring sections of the same name
    // all go.
    for (size_t i = 0; i < sections_.size();)
        if (SameName(sections_[i].name, section)) sections_.erase(sections_.begin() + std::ptrdiff_t(i));
        else ++i;
}

std::string TRulesIni::Text() const {
    std::string out;
    for (const TLine& l : head_)
        out.append(l.text).append("\r\n");
    for (const TSection& s : sections_) {
        out.append("[").append(s.name).append("]\r\n");
        for (const TLine& l : s.lines)
            out.append(l.text).append("\r\n");
    }
    return out;
}
