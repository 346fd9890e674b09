// A stream over bytes held in memory: converted text of a small file, the
// empty input of a side without content.
#pragma once

#include "zvFileAPI.h"

#include <algorithm>
#include <cstring>
#include <string>

// Holds its bytes in a string and moves one position, shared by reads and writes, over them. A
// stream built from a string starts at position 0, so its content can be read at once; after
// writing, seek back before reading.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string data) : data_(std::move(data)) {}

    int32_t Read(void* buffer, int32_t count) override {
        int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - pos_);
        if (n <= 0) return 0;
        std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void* buffer, int32_t count) override {
        if (count <= 0) return 0;
        // Writing over existing bytes keeps the length; only the part beyond the end grows the
        // string.
        if (static_cast<size_t>(pos_) + count > data_.size()) data_.resize(static_cast<size_t>(pos_) + count);
        std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
        pos_ += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        int64_t base = origin == TSeekOrigin::soBeginning ? 0
                       : origin == TSeekOrigin::soCurrent ? pos_
                                                          : static_cast<int64_t>(data_.size());
        // Clamped at 0 but not at the end: past it Read returns 0, and Write first fills the gap
        // with zero bytes.
        pos_ = std::max<int64_t>(0, base + offset);
        return pos_;
    }
    int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
    // The position stays where it was, even beyond a shortened end.
    void SetSize(int64_t size) override { data_.resize(static_cast<size_t>(std::max<int64_t>(0, size))); }

    const std::string& Bytes() const { return data_; }

private:
    std::string data_;
    int64_t pos_ = 0;
};
