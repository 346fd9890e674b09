/*
 * Serves the settings store from a TZVRegistry on HKEY_CURRENT_USER, placing key paths below
 * basePath_. OpenKey enters lock_ and CloseKey leaves it, so one thread owns the open key for the
 * whole span while others wait. Value calls need an open key and go to the shared registry object;
 * KeyExists and DeleteKey use a temporary one and need none. 64-bit integers are stored as eight
 * bytes of binary data.
 */
#include "zvRegSettings.h"

#include <cstring>

TZVRegSettings::TZVRegSettings(const std::string& basePath) : basePath_(basePath) {}

TZVRegSettings::~TZVRegSettings() = default;

// Drops one leading backslash and joins with a single one: base "\A" with "\B\C" gives "\A\B\C".
// An empty path or a lone backslash means the base key itself.
std::string TZVRegSettings::FullPath(const std::string& keyPath) const {
    std::string_view rest = keyPath;
    if (!rest.empty() && rest[0] == '\\') rest.remove_prefix(1);
    if (rest.empty()) return basePath_;
    return basePath_ + (basePath_.empty() || basePath_.back() == '\\' ? "" : "\\") + std::string(rest);
}

void TZVRegSettings::Exclusive(const std::function<void()>& change) {
    // Entered before the hive's lock, the same order as in calls made between OpenKey and
    // CloseKey. change may open keys on this store, so lock_ must let its owner enter again.
    TCriticalSectionGuard g(lock_);
    ExclusiveHiveChange(HKEY_CURRENT_USER, change);
}

TZVRegistry& TZVRegSettings::Registry() {
    if (!registry_) throw ESettingsError("No settings key is open");
    return *registry_;
}

void TZVRegSettings::OpenKey(const std::string& keyPath) {
    // Stays entered after a successful return; the matching CloseKey must run on the same thread.
    lock_.Enter();
    try {
        if (!registry_) registry_ = std::make_unique<TZVRegistry>(HKEY_CURRENT_USER);
        // Passing true creates a missing key, so even opening a key just to read it adds it to the
        // hive.
        registry_->OpenKey(FullPath(keyPath), true);
    } catch (...) {
        // A failed open leaves the lock and must not be followed by CloseKey. The registry object
        // survives if an outer open still uses it.
        if (depth_ == 0) registry_.reset();
        lock_.Leave();
        throw;
    }
    ++depth_;
}

void TZVRegSettings::CloseKey() {
    // The object goes before the lock is left, as lock_ guards both registry_ and depth_.
    if (--depth_ == 0) registry_.reset();
    lock_.Leave();
}

bool TZVRegSettings::KeyExists(const std::string& keyPath) {
    TCriticalSectionGuard g(lock_);
    // A temporary object, so the key opened on registry_ stays as it is.
    return TZVRegistry(HKEY_CURRENT_USER).KeyExists(FullPath(keyPath));
}

bool TZVRegSettings::DeleteKey(const std::string& keyPath) {
    // The store's own key is never deleted through an empty path.
    std::string_view rest = keyPath;
    if (!rest.empty() && rest[0] == '\\') rest.remove_prefix(1);
    if (rest.empty()) return false;
    TCriticalSectionGuard g(lock_);
    return TZVRegistry(HKEY_CURRENT_USER).DeleteKey(FullPath(keyPath));
}

void TZVRegSettings::GetKeyNames(TStringList& names) {
    Registry().GetKeyNames(names);
}

void TZVRegSettings::GetValueNames(TStringList& names) {
    Registry().GetValueNames(names);
}

bool TZVRegSettings::ValueExists(const std::string& name) {
    return Registry().ValueExists(name);
}

bool TZVRegSettings::DeleteValue(const std::string& name) {
    return Registry().DeleteValue(name);
}

TSettingsDataType TZVRegSettings::GetDataType(const std::string& name) {
    // Booleans come back as sdtInteger, since the registry side reports them as REG_DWORD.
    switch (Registry().GetDataType(name)) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return sdtString;
    case REG_DWORD:
        return sdtInteger;
    case REG_BINARY:
        return sdtBinary;
    default:
        return sdtNone;
    }
}

int32_t TZVRegSettings::GetDataSize(const std::string& name) {
    return Registry().GetDataSize(name);
}

int32_t TZVRegSettings::ReadBinaryData(const std::string& name, void* buffer, int32_t bufferSize) {
    return Registry().ReadBinaryData(name, buffer, bufferSize);
}

bool TZVRegSettings::ReadBool(const std::string& name) {
    return Registry().ReadBool(name);
}

int64_t TZVRegSettings::ReadInt64(const std::string& name) {
    TZVRegistry& reg = Registry();
    // Other binary data can sit under the same name, so exactly eight bytes are required before
    // decoding.
    if (reg.GetDataType(name) != REG_BINARY || reg.GetDataSize(name) != 8)
        throw ERegistryError("Invalid data type for '" + name + "'");
    unsigned char bytes[8] = {};
    reg.ReadBinaryData(name, bytes, sizeof bytes);
    uint64_t bits = 0;
    // The lowest byte is stored first, so the loop starts at the highest: bytes 1, 2 and six zeros
    // give 2 * 256 + 1 = 513.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | bytes[i];
    return int64_t(bits);
}

int32_t TZVRegSettings::ReadInteger(const std::string& name) {
    return Registry().ReadInteger(name);
}

std::string TZVRegSettings::ReadString(const std::string& name) {
    return Registry().ReadString(name);
}

void TZVRegSettings::WriteBinaryData(const std::string& name, const void* buffer, int32_t size) {
    Registry().WriteBinaryData(name, buffer, size);
}

void TZVRegSettings::WriteBool(const std::string& name, bool value) {
    Registry().WriteBool(name, value);
}

void TZVRegSettings::WriteInt64(const std::string& name, int64_t value) {
    unsigned char bytes[8];
    // Unsigned, so the shifts bring in zeros for negative values too; -1 becomes eight bytes of
    // 0xFF. The byte order must match ReadInt64: 258 is stored as 2, 1 and six zeros.
    auto bits = uint64_t(value);
    for (unsigned char& b : bytes) {
        b = uint8_t(bits & 0xFF);
        bits >>= 8;
    }
    Registry().WriteBinaryData(name, bytes, sizeof bytes);
}

void TZVRegSettings::WriteInteger(const std::string& name, int32_t value) {
    Registry().WriteInteger(name, value);
}

void TZVRegSettings::WriteString(const std::string& name, const std::string& value) {
    Registry().WriteString(name, value);
}
