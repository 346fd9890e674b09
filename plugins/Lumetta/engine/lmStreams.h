// The host's files as a stream for the decoders, and whole reads.
#pragma once

#include "zvFileAPI.h"
#include "zvPluginBase.h"

#include <cstdint>
#include <string>
#include <vector>

// A file opened through the host's file services, read-only. A failed read
// raises EReadError instead of passing for the end of the file.
class TLMHostStream : public TStream {
public:
    TLMHostStream(const TFileServicesRec& services, const std::string& name) : stream_(services, name, ZV_HFO_READ) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return stream_.GetSize(); }

private:
    TPluginStream stream_;
};

// Reads until count bytes or the end of the stream; the bytes read.
size_t ReadUpTo(TStream& stream, void* buffer, size_t count);
// The whole stream from its start. Raises ELMPictureError for a stream
// larger than any picture within the bounds can be.
std::vector<uint8_t> ReadWholeStream(TStream& stream);
