/*
 * Lets the decoders read a host file as a TStream and loads streams in bulk. ReadWholeStream
 * checks the size, rewinds and passes its buffer to ReadUpTo, which loops over short reads. A
 * failed read of a TLMHostStream leaves both as EReadError, so a short result from one means the
 * end of the file.
 */
#include "lmStreams.h"

#include "lmBitmap.h"

#include <algorithm>
#include <cstring>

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
        // Read takes a signed 32-bit count, so a larger request goes in pieces of at most 1 GiB.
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
    // Shrinks the buffer when the stream ends before the size it reported.
    data.resize(ReadUpTo(stream, data.data(), data.size()));
    return data;
}
