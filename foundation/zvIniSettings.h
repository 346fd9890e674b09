// The settings store on an ini file: one section per key path, the whole
// file held in memory and parsed again only when the file changed.
#pragma once

#include "TWSyncObjs.h"
#include "zvSettings.h"

#include <memory>
#include <string>

// Key paths are flat here: "\A\B" is the section "[A\B]", and GetKeyNames finds the keys below by
// comparing name prefixes. Calls that take a value name work on the section set by OpenKey, while
// KeyExists and DeleteKey take their own path and need no open key.
class TZVIniSettings : public TZVFileSettings {
public:
    explicit TZVIniSettings(const std::string& fileName);
    // Defined in the source file, where TIniFile is complete, as the unique_ptr member needs for
    // its delete.
    ~TZVIniSettings() override;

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

    struct TIniFile;

private:
    void ParseImage(std::string_view text) override;
    void ApplyChange(const TSettingsChange& change) override;
    std::string ImageText() const override;
    // Returns the stored text as it is; unescaping and number parsing are left to the typed
    // readers.
    bool ValueText(const std::string& name, std::string& text);
    void SetValueText(const std::string& name, const std::string& text);
    int32_t ReadIntegerDef(const std::string& name, int32_t def);

    // Name of the open section without the leading backslash; empty after CloseKey.
    std::string section_;
    // Never null after construction: it starts as an empty image, and ParseImage replaces it
    // whole.
    std::unique_ptr<TIniFile> ini_;
};
