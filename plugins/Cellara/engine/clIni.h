// The rules file's ini text: sections and keys as the platform's profile
// functions read them (names ignore letter case, values are trimmed and one
// pair of quotes around a value is dropped). Lines the rules do not touch
// are written back exactly as they were.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TRulesIni {
public:
    explicit TRulesIni(std::string_view text = {});

    bool ValueExists(const std::string& section, const std::string& key) const;
    // One pair of surrounding quotes dropped.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Trimmed, quotes kept.
    std::string ReadRaw(const std::string& section, const std::string& key, const std::string& def) const;
    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void EraseSection(const std::string& section);
    std::string Text() const;

private:
    struct TLine {
        std::string key; // empty for comments and blank lines
        std::string text;
    };
    struct TSection {
        std::string name;
        std::vector<TLine> lines;
    };
    const TLine* Find(const std::string& section, const std::string& key) const;
    TSection* FindSection(const std::string& section);

    std::vector<TLine> head_; // lines before the first section
    std::vector<TSection> sections_;
};
