// The settings store on a key of the current user's registry hive.
#pragma once

#include "TWSyncObjs.h"
#include "zvRegistry.h"
#include "zvSettings.h"

#include <memory>
#include <string>

class TZVRegSettings : public TZVSettings {
public:
    // basePath: the store's key, e.g. "\Software\Tresswick Software\Zorvane".
    explicit TZVRegSettings(const std::string& basePath);
    ~TZVRegSettings() override;

    bool IsReadOnly() override { return false; }
    void OpenKey(const std::string& keyPath) override;
    void CloseKey() override;
    void BeginUpdate() override {}
    void EndUpdate() override {}
    // Holds the hive's lock from the first read to the last write.
    void Exclusive(const std::function<void()>& change) override;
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
    std::string FullPath(const std::string& keyPath) const;
    TZVRegistry& Registry();

    std::string basePath_;
    TCriticalSection lock_;
    // Open keys not yet closed; the registry object lives while above 0.
    int depth_ = 0;
    std::unique_ptr<TZVRegistry> registry_;
};
