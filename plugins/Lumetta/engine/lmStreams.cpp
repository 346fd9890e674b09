#include "lmStreams.h"

#include "lmBitmap.h"

#include <algorithm>
#include <cstring>

int32_t TLMMemoryStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || position_ >= size_) return 0;
    const size_t n = std::min(size_t(count), size_ - position_);
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return int32_t(n);
}

int32_t TLMMemoryStream::Write(const void*, int32_t) {
    throw EWriteError("Stream write error");
}

int64_t TLMMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                         : origin == TSeekOrigin::soCurrent ? int64_t(position_)
                                                            : int64_t(size_);
    const int64_t to = base + offset;
    if (to < 0) throw EReadError("Stream read error");
    position_ = size_t(to);
    return to;
}

int32_t TLMHostStream::Read(void* buffer, int32_t count) {
    const int32_t n = stream_.Read(buffer, count);
    if (n < 0) throw EReadError("Cannot read file \"" + stream_.Name() + "\".");
    return n;
}

int32_t TLMHostStream::Write(const void*, int32_t) {
    throw EWriteError("Stream write error");
}

int64_t TLMHostStream::Seek(int64_t offset, TSeekOrigin origin) {
    const auto from = origin == TSeekOrigin::soBeginning ? TPluginStream::soBeginning
                      : origin == TSeekOrigin::soCurrent ? TPluginStream::soCurrent
                                                         : TPluginStream::soEnd;
    return stream_.Seek(offset, from);
}

size_t ReadUpTo(TStream& stream, void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const int32_t n = stream.Read(static_cast<uint8_t*>(buffer) + done,
                                      int32_t(std::min<size_t>(count - done, 1 << 30)));
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

std::vector<uint8_t> ReadWholeStream(TStream& stream) {
    // The largest picture within the bounds, four bytes a pixel, and room
    // for headers and palettes.
    constexpr int64_t limit = LMMaxPicturePixels * 4 + (1 << 20);
    const int64_t size = stream.GetSize();
    if (size > limit) throw ELMPictureError(LMFormatNotSupported);
    stream.Seek(0, TSeekOrigin::soBeginning);
    std::vector<uint8_t> data(size_t(std::max<int64_t>(size, 0)));
    data.resize(ReadUpTo(stream, data.data(), data.size()));
    return data;
}
