// The forward-only line list of quick comparisons: only the current and the
// next line are held, in two fixed buffers, and no summaries are kept.
#pragma once

#include "textLines.h"

#include <cstdint>
#include <memory>

class TLiteLineList : public TLineList {
public:
    TLiteLineList();
    ~TLiteLineList() override;

    // The current line for the current index; nullptr for any other.
    const TLineRecord* GetLine(int32_t index) override;
    const TLineSummary* GetSummary(int32_t) override { return nullptr; }
    void Clear() override;
    bool HasLine(int32_t index) override;
    bool LoadMore() override { return !IsDone(); }

    int32_t GetCurrentIndex() const { return CurrentIndex; }

private:
    void Advance();

    int32_t CurrentIndex = -2;
    TLineRecord* Current = nullptr;
    TLineRecord* Next = nullptr;
    // Records are built in 8-byte aligned storage.
    std::unique_ptr<uint64_t[]> Buffers[2];
    int32_t FillIndex = 0;
};
