#include "textLinesLite.h"

#include <algorithm>

TLiteLineList::TLiteLineList() {
    Clear();
}

TLiteLineList::~TLiteLineList() {
    try {
        Clear();
    } catch (...) {
        // Closing the rules' input cannot be reported from here.
    }
}

void TLiteLineList::Clear() {
    CurrentIndex = -2;
    Current = Next = nullptr;
    FillIndex = 0;
    Count = 0;
    Done = false;
    MaxWidth = 0;
    LastLineEnd = leNone;
    Buffers[0].reset();
    Buffers[1].reset();
    TTextRules* rules = Rules;
    Rules = nullptr;
    if (rules) rules->CloseLoading();
}

void TLiteLineList::Advance() {
    if (!Buffers[0]) {
        // Room for the record of the longest line any rules may give.
        const size_t words = (MaxLineRecordSize(static_cast<size_t>(std::max(1, TextMaxLineLength))) + 7) / 8;
        Buffers[0] = std::make_unique<uint64_t[]>(words);
        Buffers[1] = std::make_unique<uint64_t[]>(words);
    }
    Current = Next;
    ++CurrentIndex;
    Next = nullptr;
    if (IsDone()) return;
    TLineRecord* record = reinterpret_cast<TLineRecord*>(Buffers[FillIndex].get());
    int32_t width = 0, hash = 0;
    int16_t weight = 0;
    const bool read = Rules && Rules->ProcessLine(record, width, false, hash, weight);
    if (!read) {
        Done = true;
        return;
    }
    Next = record;
    LastLineEnd = record->LineEnd;
    FillIndex ^= 1;
    Count = Count + 1;
}

bool TLiteLineList::HasLine(int32_t index) {
    while (!IsDone() && CurrentIndex < index) {
        Advance();
        if (!Current) Advance();
    }
    return index == CurrentIndex && Current;
}

const TLineRecord* TLiteLineList::GetLine(int32_t index) {
    return index == CurrentIndex ? Current : nullptr;
}
