// The settings store on an XML file, and the document form it shares with
// the registry hives: zv_settings / preferences / nested key elements that
// hold bool_val, int_val, str_val, bin_val and cur_val elements.
#pragma once

#include "TWSyncObjs.h"
#include "zvSettings.h"

#include <pugixml.hpp>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

// Separators of key paths in the XML store; the registry splits at "\" only.
constexpr std::string_view kXmlKeySeparators = "\\/";
// Deepest key nesting accepted in a file or a path: far beyond any real
// settings tree, and it keeps a hostile file from exhausting the stack.
constexpr int kMaxSettingsKeyDepth = 100;

// One settings document in memory, with the one reader and writer of its form.
class TSettingsXmlDocument {
public:
    TSettingsXmlDocument();
    // Replaces the document by text (empty: a new document) and completes the
    // zv_settings and preferences elements. Throws ESettingsError naming
    // fileName when the text is not a settings document.
    void Load(std::string_view text, const std::string& fileName);
    // The document as saved: automatic indentation.
    std::string Text() const;
    pugi::xml_node Preferences() const;
    // The key element of path below preferences; with create, missing keys are
    // appended. An empty path is preferences itself. Null when not found.
    pugi::xml_node FindKey(std::string_view path, bool create, std::string_view separators) const;

    static bool IsValueElement(pugi::xml_node node);
    // Key and value names are stored escaped as texts are; this is the name as given.
    static std::string NameOf(pugi::xml_node node);
    // The first value element of key with that name (ignoring case).
    static pugi::xml_node FindValue(pugi::xml_node key, std::string_view name);
    // The value element of key named name, of the element name wanted: reused
    // when the first one by that name is of that kind, else the old one is
    // removed and a new one appended, so a name has one element.
    static pugi::xml_node MakeValue(pugi::xml_node key, const char* elementName, const std::string& name);

private:
    std::unique_ptr<pugi::xml_document> doc_;
};

// The 64-bit value as the XML store writes it: divided by 10000, up to four
// decimals after a ".". Reading also takes a "," (files written under a
// locale that uses it); false when the text is not such a number.
std::string FormatSettingsCurrency(int64_t value);
bool ParseSettingsCurrency(std::string_view text, int64_t& value);

class TZVXMLSettings : public TZVFileSettings {
public:
    explicit TZVXMLSettings(const std::string& fileName);
    ~TZVXMLSettings() override;

    void OpenKey(const std::string& keyPath) override;
    void CloseKey() override;
    void BeginUpdate() override;
    void EndUpdate() override;
    bool KeyExists(const std::string& keyPath) override;
    void GetKeyNames(TStringList& names) override;
    void GetValueNames(TStringList& names) override;
    bool ValueExists(const std::string& name) override;
    bool DeleteValue(const std::string& name) override;
    bool DeleteKey(const std::string& keyPath) override;
    TSettingsDataType GetDataType(const std::string& name) override;
    int32_t GetDataSize(const std::string& name) override;
    int32_t ReadBinaryData(const std::string& name, void* buffer, int32_t bufferSize) override;
    bool ReadBool(const std::string& name) override;
    int64_t ReadInt64(const std::string& name) override;
    int32_t ReadInteger(const std::string& name) override;
    std::string ReadString(const std::string& name) override;
    void WriteBinaryData(const std::string& name, const void* buffer, int32_t size) override;
    void WriteBool(const std::string& name, bool value) override;
    void WriteInt64(const std::string& name, int64_t value) override;
    void WriteInteger(const std::string& name, int32_t value) override;
    void WriteString(const std::string& name, const std::string& value) override;

private:
    void ParseImage(std::string_view text) override;
    void ApplyChange(const TSettingsChange& change) override;
    std::string ImageText() const override;
    void BuildIndex();
    pugi::xml_node IndexedValue(const std::string& name);
    std::string ValueText(const std::string& name);
    void SetValue(const char* elementName, const std::string& name, const std::string& text);

    std::string keyPath_;
    std::unique_ptr<TSettingsXmlDocument> doc_;
    pugi::xml_node key_;
    std::map<std::string, pugi::xml_node, TSettingsNameLess> index_;
};
