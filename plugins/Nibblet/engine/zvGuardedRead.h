// Reads of mapped file data that survive the file shrinking underneath: a
// read past the new end raises SIGBUS, which would end the whole host. The
// guard turns it into a failed call on the reading thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Runs fn(context) with SIGBUS on this thread caught; false when it was
// raised. fn must hold no object with a destructor in its own frames, since
// a caught fault leaves them at once. Guards nest.
bool RunGuarded(void (*fn)(void* context), void* context) noexcept;

template <class F>
bool Guarded(F& f) noexcept {
    return RunGuarded([](void* c) { (*static_cast<F*>(c))(); }, &f);
}

// A file's bytes made addressable: copied into memory below limit bytes,
// else mapped read-only.
class TFileData {
public:
    TFileData() = default;
    ~TFileData() { Release(); }
    TFileData(const TFileData&) = delete;
    TFileData& operator=(const TFileData&) = delete;

    // Opens path and makes its size bytes addressable. Throws EFOpenError
    // with the system's reason when the file cannot be opened, read or
    // mapped; an empty file gives no data.
    void Open(const std::string& path, int64_t limit);
    void Release() noexcept;

    const uint8_t* Data() const { return data_; }
    int64_t Size() const { return size_; }
    bool InMemory() const { return inMemory_; }
    // Drops the mapped pages of [from, to) from resident memory; they are
    // read again from the file when next touched.
    void Trim(int64_t from, int64_t to) noexcept;
    // Copies n bytes from offset; false when the file no longer holds them.
    // Long sequential reads of a mapped file go this way: the copy into a
    // small buffer is cheaper than walking the view page by page.
    bool ReadAt(int64_t offset, uint8_t* buffer, int64_t n) const noexcept;

private:
    const uint8_t* data_ = nullptr;
    void* view_ = nullptr;
    int fd_ = -1; // kept open while mapped
    int64_t size_ = 0;
    bool inMemory_ = false;
};
