// Settings services for plug-ins. A plug-in's open key is kept per calling
// thread, and each call takes the store's lock only for itself: a plug-in
// entry that ends between OpenKey and CloseKey can then never leave the
// program's store locked.
#include "zvPlugin.h"

#include "zvLocation.h"
#include "zvSettings.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// Only the path is remembered between calls. No value means no open key, which differs from an
// engaged but empty path.
thread_local std::optional<std::string> OpenPath;
// Keeps the folder text alive for the run.
std::string AppDataFolderText;

// Constructing std::string from a null pointer is undefined, so a null from the plug-in becomes
// empty text here.
std::string Text(const char* text) {
    return text ? text : "";
}

// Runs fn on the store under the calling thread's open key; neutral when
// there is no store or no open key, or anything fails.
template <class R, class F> R UnderKey(R neutral, F fn) noexcept {
    // The key is opened, used and closed within this one call. Close sits inside the try, so
    // anything it throws also ends as the neutral value and does not reach the plug-in.
    try {
        if (!GlobalSettings || !OpenPath) return neutral;
        TSettingsKeyGuard key(*GlobalSettings, *OpenPath);
        R result = fn(*GlobalSettings);
        key.Close();
        return result;
    } catch (...) {
        return neutral;
    }
}

// Borrows UnderKey with a dummy int result. A failed write is dropped silently, since these
// services return nothing.
template <class F> void WriteUnderKey(F fn) noexcept {
    UnderKey(0, [&](TZVSettings& s) {
        fn(s);
        return 0;
    });
}

// Touches no store: a wrong path shows up later, as neutral results. A second call replaces the
// first path; there is no nesting.
void SvcOpenKey(const char* path) noexcept {
    try {
        OpenPath = Text(path);
    } catch (...) {
        // When copying the path fails, forget the previous one too, or later calls would work on
        // the wrong key.
        OpenPath.reset();
    }
}

void SvcCloseKey() noexcept {
    OpenPath.reset();
}

void* SvcGetValueNames() noexcept {
    return UnderKey<void*>(nullptr, [](TZVSettings& s) {
        TStringList names;
        s.GetValueNames(names);
        return StringsToBlock(names);
    });
}

// True is -1 and false is 0. A failure or a missing open key also gives 0, so the caller cannot
// tell these apart.
int32_t SvcValueExists(const char* name) noexcept {
    return UnderKey(0, [&](TZVSettings& s) { return s.ValueExists(Text(name)) ? -1 : 0; });
}

int32_t SvcDeleteValue(const char* name) noexcept {
    return UnderKey(0, [&](TZVSettings& s) { return s.DeleteValue(Text(name)) ? -1 : 0; });
}

// Ignores the thread's open path and runs under an empty one, so it also works without OpenKey.
int32_t SvcDeleteKey(const char* path) noexcept {
    try {
        if (!GlobalSettings) return 0;
        TSettingsKeyGuard key(*GlobalSettings, "");
        const bool done = GlobalSettings->DeleteKey(Text(path));
        key.Close();
        return done ? -1 : 0;
    } catch (...) {
        return 0;
    }
}

// The neutral value is -1 here, not 0 as in the other integer readers.
int32_t SvcGetDataSize(const char* name) noexcept {
    return UnderKey(-1, [&](TZVSettings& s) { return s.GetDataSize(Text(name)); });
}

int32_t SvcReadBinaryData(const char* name, void* buffer, int32_t size) noexcept {
    if (!buffer || size <= 0) return 0;
    return UnderKey(0, [&](TZVSettings& s) { return s.ReadBinaryData(Text(name), buffer, size); });
}

int32_t SvcReadBool(const char* name) noexcept {
    return UnderKey(0, [&](TZVSettings& s) { return s.ReadBool(Text(name)) ? -1 : 0; });
}

int64_t SvcReadInt64(const char* name) noexcept {
    return UnderKey<int64_t>(0, [&](TZVSettings& s) { return s.ReadInt64(Text(name)); });
}

int32_t SvcReadInteger(const char* name) noexcept {
    return UnderKey(0, [&](TZVSettings& s) { return s.ReadInteger(Text(name)); });
}

// The result is a malloc block that passes to the caller, terminator included. Null stands for an
// empty value, a failed allocation or any failure.
char* SvcReadString(const char* name) noexcept {
    return UnderKey<char*>(nullptr, [&](TZVSettings& s) -> char* {
        const std::string value = s.ReadString(Text(name));
        if (value.empty()) return nullptr;
        auto* block = static_cast<char*>(std::malloc(value.size() + 1));
        if (block) std::memcpy(block, value.c_str(), value.size() + 1);
        return block;
    });
}

// A null buffer is accepted only together with size 0.
void SvcWriteBinaryData(const char* name, const void* buffer, int32_t size) noexcept {
    if ((!buffer && size > 0) || size < 0) return;
    WriteUnderKey([&](TZVSettings& s) { s.WriteBinaryData(Text(name), buffer, size); });
}

void SvcWriteBool(const char* name, int32_t value) noexcept {
    WriteUnderKey([&](TZVSettings& s) { s.WriteBool(Text(name), value != 0); });
}

// The value arrives as two halves: high 1 and low 2 give 4294967298. Widening before the shift
// matters, because shifting a 32-bit value by 32 is undefined.
void SvcWriteInt64(const char* name, uint32_t low, uint32_t high) noexcept {
    const auto value = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    WriteUnderKey([&](TZVSettings& s) { s.WriteInt64(Text(name), value); });
}

void SvcWriteInteger(const char* name, int32_t value) noexcept {
    WriteUnderKey([&](TZVSettings& s) { s.WriteInteger(Text(name), value); });
}

void SvcWriteString(const char* name, const char* text) noexcept {
    WriteUnderKey([&](TZVSettings& s) { s.WriteString(Text(name), Text(text)); });
}

} // namespace

// The record holds a bare pointer into AppDataFolderText, so that string must stay unchanged while
// a plug-in may still use it.
void FillSettingsServices(TSettingsServicesRec& rec) {
    AppDataFolderText = DataFolder;
    rec.Version = ZV_HOST_INTERFACE_VERSION;
    rec.Size = sizeof(rec);
    rec.AppDataFolder = AppDataFolderText.c_str();
    rec.OpenKey = SvcOpenKey;
    rec.CloseKey = SvcCloseKey;
    rec.GetValueNames = SvcGetValueNames;
    rec.ValueExists = SvcValueExists;
    rec.DeleteValue = SvcDeleteValue;
    rec.DeleteKey = SvcDeleteKey;
    rec.GetDataSize = SvcGetDataSize;
    rec.ReadBinaryData = SvcReadBinaryData;
    rec.ReadBool = SvcReadBool;
    rec.ReadInt64 = SvcReadInt64;
    rec.ReadInteger = SvcReadInteger;
    rec.ReadString = SvcReadString;
    rec.WriteBinaryData = SvcWriteBinaryData;
    rec.WriteBool = SvcWriteBool;
    rec.WriteInt64 = SvcWriteInt64;
    rec.WriteInteger = SvcWriteInteger;
    rec.WriteString = SvcWriteString;
}
