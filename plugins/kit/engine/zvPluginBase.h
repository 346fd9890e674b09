// The plug-in side of the viewer interface, without any window: the version
// choice, the host query, host files as a stream and the host's settings
// store. Every viewer plug-in is built on it.
#pragma once

#include "zvExceptions.h"
#include "zvPluginApi.h"
#include "zvPluginBlocks.h"

#include <cstdint>
#include <string>
#include <vector>

// min <= v <= max; majors compare first, minors on a tie.
bool InterfaceVersionInRange(uint32_t minVersion, uint32_t maxVersion, uint32_t version);
// 2.4 when in range, else 2.2, else 2.1; 0 when none is.
uint32_t NegotiateInterfaceVersion(uint32_t minVersion, uint32_t maxVersion);

// The host's record for code, through the query the host wrote into info;
// nullptr when there is none. 2.1 plug-ins get the same plain function.
void* QueryHost(const TPluginInfoRec* info, uint16_t code) noexcept;

// A file opened through the host's file services (local disk, FTP, archive
// members, ...). The interface carries 32-bit sizes and offsets: whatever
// does not fit raises instead of wrapping.
class TPluginStream {
public:
    enum TOrigin { soBeginning, soCurrent, soEnd };
    // Raises the file layer's open error when the host cannot open the file.
    TPluginStream(const TFileServicesRec& services, const std::string& name, uint16_t mode);
    ~TPluginStream();
    TPluginStream(const TPluginStream&) = delete;
    TPluginStream& operator=(const TPluginStream&) = delete;

    int64_t GetSize();
    // Bytes read; fewer only at the end of the file.
    int32_t Read(void* buffer, int32_t count);
    int32_t Write(const void* buffer, int32_t count);
    int64_t Seek(int64_t offset, TOrigin origin);
    const std::string& Name() const { return name_; }

private:
    const TFileServicesRec& services_;
    std::string name_;
    void* handle_ = nullptr;
    int64_t knownSize_ = -1; // from the host's file information, when it answered
};

// One bracket OpenKey .. CloseKey on the host's settings store, closed on
// every path. Reads check that the value exists so absent values keep the
// caller's default.
class TPluginSettingsKey {
public:
    // A nil record makes a key that reads defaults and writes nothing.
    TPluginSettingsKey(const TSettingsServicesRec* services, const std::string& path);
    ~TPluginSettingsKey();
    TPluginSettingsKey(const TPluginSettingsKey&) = delete;
    TPluginSettingsKey& operator=(const TPluginSettingsKey&) = delete;

    bool ValueExists(const std::string& name);
    std::string ReadString(const std::string& name, const std::string& def = "");
    int32_t ReadInteger(const std::string& name, int32_t def);
    bool ReadBool(const std::string& name, bool def);
    void WriteString(const std::string& name, const std::string& value);
    void WriteInteger(const std::string& name, int32_t value);
    void WriteBool(const std::string& name, bool value);
    void DeleteValue(const std::string& name);
    void DeleteKey(const std::string& path);

private:
    const TSettingsServicesRec* services_;
};

// The host's text for name under the open key: the empty text for nil, else
// the block's text, the block freed.
std::string ReadSettingsString(const TSettingsServicesRec& services, const std::string& name);
