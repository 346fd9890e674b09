/*
 * Wraps the host's tables of function pointers in C++ objects that open in the constructor and
 * close in the destructor. A stream holds one file handle from the host, turns a failed open into
 * an exception, and checks sizes and offsets before they pass through the 32-bit calls. A settings
 * key holds one open key, and its reads ask whether the value exists before fetching it. Both keep
 * only a reference or pointer to the host's record, which must outlive them.
 */
#include "zvPluginBase.h"

#include "zvFileAPI.h"

#include <cstdlib>
#include <limits>
#include <memory>

bool InterfaceVersionInRange(uint32_t minVersion, uint32_t maxVersion, uint32_t version) {
    // Major in the high half, minor in the low: plain order compares majors first.
    return minVersion <= version && version <= maxVersion;
}

uint32_t NegotiateInterfaceVersion(uint32_t minVersion, uint32_t maxVersion) {
    // Tried from newest to oldest, so the first hit is the highest common version; an offer of 2.1
    // to 2.3 yields 2.2.
    for (uint32_t v : {ZV_PLUGIN_VERSION_2_4, ZV_PLUGIN_VERSION_2_2, ZV_PLUGIN_VERSION_2_1})
        if (InterfaceVersionInRange(minVersion, maxVersion, v)) return v;
    return 0;
}

void* QueryHost(const TPluginInfoRec* info, uint16_t code) noexcept {
    if (!info || !info->HostQuery) return nullptr;
    return info->HostQuery(code);
}

// ---- Host files -------------------------------------------------------------------------

namespace {

constexpr int64_t MaxInterfaceOffset = std::numeric_limits<int32_t>::max();

// Local to this file, so callers elsewhere catch it as EStreamError.
class EPluginStreamError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

} // namespace

TPluginStream::TPluginStream(const TFileServicesRec& services, const std::string& name, uint16_t mode)
    : services_(services), name_(name) {
    // A record without OpenFile leaves the handle null and so fails like a refused open. The
    // destructor does not run after a throw here, and there is no handle to close.
    if (services_.OpenFile) handle_ = services_.OpenFile(name.c_str(), mode);
    // A handle of 0 would read as an empty file: the pair must not look the same.
    if (!handle_) {
        if (mode == ZV_HFO_CREATE) throw EFCreateError("Cannot create file \"" + name + "\".");
        throw EFOpenError("Cannot open file \"" + name + "\".");
    }
    TPluginFileInfoRec info{};
    info.Size = sizeof info;
    // Taken once at opening: later writes do not change it. Without an answer it stays -1, which
    // passes the first check in GetSize.
    if (services_.GetFileInfo && services_.GetFileInfo(name.c_str(), &info) != 0) knownSize_ = info.FileSize;
}

TPluginStream::~TPluginStream() {
    if (handle_ && services_.CloseFile) services_.CloseFile(handle_);
}

int64_t TPluginStream::GetSize() {
    // The host answers the low 32 bits only; its file information has all 64.
    if (knownSize_ > MaxInterfaceOffset)
        throw EPluginStreamError("The file \"" + name_ + "\" is too large to be read through the host.");
    const int32_t size = services_.GetSize(handle_);
    // Covers a host that gave no file information: a size from 2 GiB up to just under 4 GiB has
    // bit 31 set and arrives negative.
    if (size < 0)
        throw EPluginStreamError("The file \"" + name_ + "\" is too large to be read through the host.");
    return size;
}

int32_t TPluginStream::Read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    return services_.Read(handle_, buffer, count);
}

int32_t TPluginStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    return services_.Write(handle_, buffer, count);
}

int64_t TPluginStream::Seek(int64_t offset, TOrigin origin) {
    // Must come before the cast below, which would drop the high bits. The range is the whole of
    // int32_t, down to -2147483648.
    if (offset > MaxInterfaceOffset || offset < -MaxInterfaceOffset - 1)
        throw EPluginStreamError("Seek offset out of range in \"" + name_ + "\".");
    const uint16_t from = origin == soBeginning ? ZV_HSO_BEGINNING
                          : origin == soEnd     ? ZV_HSO_END
                                                : ZV_HSO_CURRENT;
    return services_.Seek(handle_, static_cast<int32_t>(offset), from);
}

// ---- Host settings ----------------------------------------------------------------------

TPluginSettingsKey::TPluginSettingsKey(const TSettingsServicesRec* services, const std::string& path)
    : services_(services) {
    if (services_) services_->OpenKey(path.c_str());
}

TPluginSettingsKey::~TPluginSettingsKey() {
    if (services_) services_->CloseKey();
}

bool TPluginSettingsKey::ValueExists(const std::string& name) {
    // False without a record, and the read methods rely on that: they touch services_ only after a
    // true answer here.
    return services_ && services_->ValueExists(name.c_str()) != 0;
}

std::string TPluginSettingsKey::ReadString(const std::string& name, const std::string& def) {
    return ValueExists(name) ? ReadSettingsString(*services_, name) : def;
}

int32_t TPluginSettingsKey::ReadInteger(const std::string& name, int32_t def) {
    return ValueExists(name) ? services_->ReadInteger(name.c_str()) : def;
}

bool TPluginSettingsKey::ReadBool(const std::string& name, bool def) {
    return ValueExists(name) ? services_->ReadBool(name.c_str()) != 0 : def;
}

void TPluginSettingsKey::WriteString(const std::string& name, const std::string& value) {
    if (services_) services_->WriteString(name.c_str(), value.c_str());
}

void TPluginSettingsKey::WriteInteger(const std::string& name, int32_t value) {
    if (services_) services_->WriteInteger(name.c_str(), value);
}

void TPluginSettingsKey::WriteBool(const std::string& name, bool value) {
    // True is stored as -1, while ReadBool takes any nonzero value as true.
    if (services_) services_->WriteBool(name.c_str(), value ? -1 : 0);
}

void TPluginSettingsKey::DeleteValue(const std::string& name) {
    if (services_) services_->DeleteValue(name.c_str());
}

void TPluginSettingsKey::DeleteKey(const std::string& path) {
    if (services_) services_->DeleteKey(path.c_str());
}

std::string ReadSettingsString(const TSettingsServicesRec& services, const std::string& name) {
    // The block belongs to the caller and is released with free. The guard does so after the text
    // is copied, even if that copy throws.
    std::unique_ptr<char, decltype(&std::free)> block(services.ReadString(name.c_str()), &std::free);
    return block ? std::string(block.get()) : std::string();
}
