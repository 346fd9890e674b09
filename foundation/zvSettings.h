// The settings store: a tree of keys holding named, typed values, with
// three back ends (ini file, registry layer, XML file).
#pragma once

#include "TWSyncObjs.h"
#include "zvExceptions.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

using TStringList = std::vector<std::string>;

class ESettingsError : public EZVException {
public:
    using EZVException::EZVException;
};

// Kinds reported by GetDataType.
enum TSettingsDataType : uint8_t { sdtNone = 0, sdtBool = 1, sdtString = 2, sdtInteger = 3, sdtBinary = 4 };

// Kinds of store, as CreateSettingsStore and SettingsKind number them.
enum TSettingsKind : uint8_t { ssNone = 0, ssIni = 1, ssRegistry = 2, ssXML = 3 };

class TZVSettings {
public:
    virtual ~TZVSettings() = default;

    virtual bool IsReadOnly() = 0;
    // Enters the store's lock (re-entrant for the owning thread); loads the store
    // outside a batch; makes keyPath the current key.
    virtual void OpenKey(const std::string& keyPath) = 0;
    // Saves a modified store outside a batch, forgets the key, leaves the lock
    // (always, also when saving throws).
    virtual void CloseKey() = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual bool KeyExists(const std::string& keyPath) = 0;
    virtual void GetKeyNames(TStringList& names) = 0;
    virtual void GetValueNames(TStringList& names) = 0;
    virtual bool ValueExists(const std::string& name) = 0;
    virtual bool DeleteValue(const std::string& name) = 0;
    virtual bool DeleteKey(const std::string& keyPath) = 0;
    virtual TSettingsDataType GetDataType(const std::string& name) = 0;
    virtual int32_t GetDataSize(const std::string& name) = 0;
    virtual int32_t ReadBinaryData(const std::string& name, void* buffer, int32_t bufferSize) = 0;
    virtual bool ReadBool(const std::string& name) = 0;
    virtual int64_t ReadInt64(const std::string& name) = 0;
    virtual int32_t ReadInteger(const std::string& name) = 0;
    virtual std::string ReadString(const std::string& name) = 0;
    virtual void WriteBinaryData(const std::string& name, const void* buffer, int32_t size) = 0;
    virtual void WriteBool(const std::string& name, bool value) = 0;
    virtual void WriteInt64(const std::string& name, int64_t value) = 0;
    virtual void WriteInteger(const std::string& name, int32_t value) = 0;
    virtual void WriteString(const std::string& name, const std::string& value) = 0;

    // Runs change so that what it reads is what is stored now and what it
    // writes is stored with nothing of another copy of the program in
    // between: for values that must change together. A change that raises
    // leaves the store as it was where the store can do so. Called inside an
    // open key or batch of the same thread, it is part of that hold.
    virtual void Exclusive(const std::function<void()>& change);
};

// Which version of a file was last read or written: a write by rename makes
// a new inode, and size and time tell an edit in place.
struct TSettingsFileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const TSettingsFileStamp& other) const;
};
TSettingsFileStamp SettingsFileStampOf(const std::string& path);

// One change a file store made to its image since it last wrote the file.
struct TSettingsChange {
    enum TKind : uint8_t { SetValue, DeleteValue, DeleteKey };
    TKind Kind = SetValue;
    std::string Key;     // key path as the caller gave it
    std::string Name;    // value name (SetValue, DeleteValue)
    std::string Element; // kind of the value, as the store names it (SetValue)
    std::string Text;    // stored text of the value (SetValue)
};

// The bracket shared by the file stores: a re-entrant lock, the file parsed
// by the outermost holder when it changed since it was last read, and saved
// when that holder lets go. Saving never drops another process's change:
// under the file's lock the file is read again when it changed, only this
// store's own changes are applied to it, and the result is written.
class TZVFileSettings : public TZVSettings {
public:
    explicit TZVFileSettings(const std::string& fileName);
    bool IsReadOnly() override { return readOnly_; }
    // Holds the file's lock from the reading of the file to the writing.
    void Exclusive(const std::function<void()>& change) override;

protected:
    // Enters the lock; the outermost holder loads. Leaves the lock again when loading fails.
    void Acquire();
    // The outermost holder saves; the lock is left always.
    void Release();
    // Applies change to the image and keeps it for the next save. Does
    // nothing on a read-only store.
    void Change(TSettingsChange change);
    // Replaces the image by the file's text (empty: no file, or an empty one).
    virtual void ParseImage(std::string_view text) = 0;
    virtual void ApplyChange(const TSettingsChange& change) = 0;
    virtual std::string ImageText() const = 0;

    const std::string fileName_;
    const bool readOnly_;

private:
    void Load();
    void Save();
    // Save with the file's lock held.
    void SaveLocked();

    TCriticalSection lock_;
    // OpenKey and BeginUpdate holds not yet closed.
    int depth_ = 0;
    bool loaded_ = false;
    TSettingsFileStamp stamp_;
    std::vector<TSettingsChange> pending_;
};

// Holds a key open for a scope: OpenKey now, CloseKey on every way out.
class TSettingsKeyGuard {
public:
    TSettingsKeyGuard(TZVSettings& store, const std::string& keyPath);
    ~TSettingsKeyGuard();
    TSettingsKeyGuard(const TSettingsKeyGuard&) = delete;
    TSettingsKeyGuard& operator=(const TSettingsKeyGuard&) = delete;
    // Closes the key now, so a failure to save reaches the caller. Without it
    // the destructor closes and hands a failure to ReportSettingsError.
    void Close();

private:
    TZVSettings& store_;
    bool open_ = true;
};

// Holds a batch for a scope: BeginUpdate now, EndUpdate on every way out.
class TSettingsBatchGuard {
public:
    explicit TSettingsBatchGuard(TZVSettings& store);
    ~TSettingsBatchGuard();
    TSettingsBatchGuard(const TSettingsBatchGuard&) = delete;
    TSettingsBatchGuard& operator=(const TSettingsBatchGuard&) = delete;
    // Ends the batch now, so a failure to save reaches the caller. Without it
    // the destructor ends it and hands a failure to ReportSettingsError.
    void End();

private:
    TZVSettings& store_;
    bool open_ = true;
};

// kind 1 ini file at location, 2 registry key path (current user), 3 XML file;
// kind 0 throws ESettingsError "Unable to create settings handler"; other kinds nullptr.
std::unique_ptr<TZVSettings> CreateSettingsStore(int kind, const std::string& location);

// The store of the run. InitGlobalSettings replaces it and returns it.
extern TZVSettings* GlobalSettings;
TZVSettings* InitGlobalSettings(int kind, const std::string& location);
void FreeGlobalSettings();

// The first call of a run shows "Error writing settings"; later calls do nothing.
void ReportSettingsError(const std::exception& e);
// For tests: makes the next ReportSettingsError show its box again.
void ResetSettingsErrorReport();

// Writes as %XX every control character, ", <, >, every % followed by two
// hexadecimal digits, and every byte that is not part of well-formed UTF-8
// (or is U+FFFE or U+FFFF, which no XML document may hold); the rest is
// copied. Unescaping gives back the same bytes.
std::string EscapeSettingsText(const std::string& text);
std::string UnescapeSettingsText(const std::string& text);

// Shared by the back ends: names of keys and values ignore letter case (ASCII).
bool SameSettingsName(std::string_view a, std::string_view b);
struct TSettingsNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
// Upper-case hexadecimal text, two digits per byte.
std::string SettingsBinToHex(const void* data, size_t size);
// Bytes of a hexadecimal text, stopping at the first pair that is not hexadecimal.
std::string SettingsHexToBin(std::string_view text);

// Longest settings or registry file read: far above any real one, so that a
// damaged file cannot exhaust memory.
constexpr size_t kMaxSettingsFileSize = 64u << 20;

// Reads a settings file whole into text; false when it does not exist. Throws
// EOSError when it cannot be read and ESettingsError when it is too long.
bool ReadSettingsFile(const std::string& path, std::string& text);
// Whether an existing file has its owner's write permission cleared (the
// read-only attribute); false when it does not exist.
bool SettingsFileIsReadOnly(const std::string& path);
