// The registry layer: trees of keys holding typed values, names compared
// ignoring case, one file per hive in the settings document form. Every
// change is a read-modify-write of the hive under an exclusive flock of its
// lock file, written through a temporary file and a rename, so programs that
// share a hive never lose each other's values.
#pragma once

#include "zvExceptions.h"
#include "zvSettings.h"

#include <cstdint>
#include <functional>
#include <string>

enum TRegRootKey : uint8_t { HKEY_CURRENT_USER = 1, HKEY_LOCAL_MACHINE = 2 };

// Value types, with the registry's numbers.
enum TRegDataType : uint32_t { REG_NONE = 0, REG_SZ = 1, REG_EXPAND_SZ = 2, REG_BINARY = 3, REG_DWORD = 4 };

class ERegistryError : public EZVException {
public:
    using EZVException::EZVException;
};

// The file of a hive: the current user's under $XDG_CONFIG_HOME (default
// ~/.config), the machine's under /etc/xdg, both in "Tresswick Software".
std::string RegistryHiveFile(TRegRootKey root);
// Moves the machine hive into folder (tests, staged installs); empty restores
// the default.
void SetMachineHiveFolder(const std::string& folder);
// Runs change with the hive's lock held throughout: what this thread reads of
// the hive in it is what is stored, and no other program or thread changes
// the hive until it ends. What change writes reaches the file in one write
// when it ends; a change that raises writes nothing.
void ExclusiveHiveChange(TRegRootKey root, const std::function<void()>& change);

// One view of a hive with at most one open key. Key paths always run from
// the hive's root; a leading "\" is ignored. Not shared between threads
// (the hive itself may be used from any number of objects and processes).
class TZVRegistry {
public:
    explicit TZVRegistry(TRegRootKey root = HKEY_CURRENT_USER);

    TRegRootKey RootKey() const { return root_; }
    const std::string& HiveFile() const { return file_; }
    const std::string& CurrentPath() const { return path_; }

    // Opens path; a missing key is created with canCreate, else false.
    bool OpenKey(const std::string& path, bool canCreate);
    // Opens an existing key for reading only; writes then throw.
    bool OpenKeyReadOnly(const std::string& path);
    void CloseKey();
    bool KeyExists(const std::string& path);
    // Deletes a key with all its subkeys; false when it did not exist.
    bool DeleteKey(const std::string& path);

    // On the open key.
    void GetKeyNames(TStringList& names);
    void GetValueNames(TStringList& names);
    bool ValueExists(const std::string& name);
    bool DeleteValue(const std::string& name);
    // REG_NONE when the value is missing.
    TRegDataType GetDataType(const std::string& name);
    // Bytes of the value (a string counts its terminating null); -1 when missing.
    int32_t GetDataSize(const std::string& name);
    // Reads throw ERegistryError for a missing value or one of another type.
    std::string ReadString(const std::string& name);
    int32_t ReadInteger(const std::string& name);
    bool ReadBool(const std::string& name);
    // Copies at most bufferSize bytes; returns the number copied.
    int32_t ReadBinaryData(const std::string& name, void* buffer, int32_t bufferSize);
    void WriteString(const std::string& name, const std::string& value);
    void WriteInteger(const std::string& name, int32_t value);
    void WriteBool(const std::string& name, bool value);
    void WriteBinaryData(const std::string& name, const void* buffer, int32_t size);

private:
    void RequireOpenKey() const;
    void RequireWritable() const;
    void WriteValue(const char* elementName, const std::string& name, const std::string& text);

    TRegRootKey root_;
    std::string file_;
    std::string path_;
    bool open_ = false;
    bool readOnly_ = false;
};
