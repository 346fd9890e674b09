#include "textLines.h"

#include "entEntries.h" // ProgramClosing
#include "zvLog.h"

#include <algorithm>

std::atomic<int32_t> MaxFileChunks{DefaultMaxFileChunks};

TFullLineList::TFullLineList() {
    Clear();
}

TFullLineList::~TFullLineList() {
    try {
        Clear();
    } catch (...) {
        // Closing the rules' input cannot be reported from here.
    }
}

int32_t TFullLineList::ChunkLimit() const {
    int32_t limit = MaxFileChunks.load();
    return limit < 1 ? INT32_MAX : limit;
}

void TFullLineList::StopLoader() {
    if (!LoaderStarted) return;
    Terminated = true;
    RequestEvent.SetEvent();
    if (Loader.joinable()) Loader.join();
    LoaderStarted = false;
}

void TFullLineList::Clear() {
    std::lock_guard caller(CallerLock);
    StopLoader();
    std::lock_guard state(StateLock);
    Chunks.clear();
    RecentChunks.clear();
    Terminated = false;
    LoaderEnded = false;
    RequestEvent.ResetEvent();
    DoneEvent.ResetEvent();
    RequestedChunk = RequestedLine = LoadingChunk = -1;
    CachedChunk = -1;
    CachedFirst = 0;
    CachedLast = -1;
    ThreadLines.clear();
    NothingDropped = true;
    NextRestartPosition = -1;
    NextParserState.reset();
    {
        std::lock_guard s(SummaryLock);
        SummaryChunk = nullptr;
        SummaryFirst = SummaryEnd = 0;
    }
    Stale = false;
    LoaderFailed = false;
    Count = 0;
    Done = false;
    MaxWidth = 0;
    LastLineEnd = leNone;
    TTextRules* rules = Rules;
    Rules = nullptr;
    if (rules) rules->CloseLoading();
}

void TFullLineList::DropRecords(TChunk& chunk) {
    // Lines still handed out keep the old records until they are let go.
    chunk.Records.reset();
    chunk.LineCount = 0;
    chunk.Recent = false;
}

void TFullLineList::Touch(int32_t chunk) {
    if (!RecentChunks.empty() && RecentChunks.front() == chunk) return;
    auto it = std::find(RecentChunks.begin(), RecentChunks.end(), chunk);
    if (it != RecentChunks.end()) RecentChunks.splice(RecentChunks.begin(), RecentChunks, it);
}

void TFullLineList::LoaderBody() noexcept {
    try {
        while (!Terminated && !ProgramClosing.load())
            if (!LoaderStep()) break;
    } catch (const std::exception& e) {
        LoaderFailed = true;
        try {
            LogException(e, llError);
        } catch (...) {
        }
    } catch (...) {
        LoaderFailed = true;
    }
    try {
        std::lock_guard state(StateLock);
        LoaderEnded = true;
        // Whoever waits must not wait for a loader that is gone: the list
        // counts as ended. Stopped before the end of the file (the program
        // closing), it holds part of the lines and must not pass as read.
        if (!Terminated) {
            if (!Done.load(std::memory_order_acquire)) LoaderFailed = true;
            Done.store(true, std::memory_order_release);
        }
        RequestedChunk = RequestedLine = -1;
        LoadingChunk = -1;
    } catch (...) {
    }
    DoneEvent.SetEvent();
}

bool TFullLineList::LoaderStep() {
    if (LoadingChunk == -1) {
        bool readAhead = false;
        TWaitResult r = RequestEvent.WaitFor(0);
        if (r != wrSignaled) {
            bool room;
            {
                std::lock_guard state(StateLock);
                room = static_cast<int64_t>(RecentChunks.size()) < ChunkLimit();
            }
            if (r == wrTimeout && !Done && room) {
                readAhead = true;
            } else if (RequestEvent.WaitFor(INFINITE_WAIT) != wrSignaled) {
                return false;
            }
        }
        if (Terminated) {
            DoneEvent.SetEvent();
            return false;
        }
        std::lock_guard state(StateLock);
        const int32_t blocks = static_cast<int32_t>(Chunks.size());
        if (RequestedChunk >= 0) {
            if (RequestedChunk >= blocks && Done) {
                RequestedChunk = RequestedLine = -1;
                DoneEvent.SetEvent();
                return true;
            }
            LoadingChunk = std::min(RequestedChunk, blocks);
        } else if (readAhead) {
            LoadingChunk = blocks;
        } else {
            return true;
        }

        TChunk* existing = LoadingChunk < blocks ? Chunks[LoadingChunk].get() : nullptr;
        if (existing && existing->Recent) {
            RecentChunks.remove(LoadingChunk);
            DropRecords(*existing);
        }
        if (static_cast<int64_t>(RecentChunks.size()) >= ChunkLimit() && !RecentChunks.empty()) {
            const int32_t victim = RecentChunks.back();
            RecentChunks.pop_back();
            DropRecords(*Chunks[victim]);
            NothingDropped = false;
            if (CachedChunk == victim) {
                CachedChunk = -1;
                CachedLast = -1;
            }
        }
        if (!existing) {
            auto chunk = std::make_unique<TChunk>();
            chunk->RestartPosition =
                NextRestartPosition >= 0 ? NextRestartPosition : Rules->GetParserPosition();
            chunk->ParserState = NextParserState ? std::move(NextParserState) : Rules->SaveParserState();
            NextRestartPosition = -1;
            Chunks.push_back(std::move(chunk));
            existing = Chunks.back().get();
        }
        DropRecords(*existing);
        existing->Records = std::make_shared<TChunkLines>();
        existing->Recent = true;
        RecentChunks.push_front(LoadingChunk);
        Rules->SetParserPosition(existing->RestartPosition);
        Rules->RestoreParserState(*existing->ParserState);
    }

    TLineRecord* raw = nullptr;
    int32_t width = MaxWidth.load();
    int32_t hash = 0;
    int16_t weight = 0;
    const bool read = Rules->ProcessLine(raw, width, true, hash, weight);
    TLineRecordPtr record(raw);

    std::lock_guard state(StateLock);
    TChunk& block = *Chunks[LoadingChunk];
    const int32_t index = LoadingChunk * LinesPerChunk + block.LineCount;
    const int32_t count = Count.load(std::memory_order_relaxed);
    bool ended = !read;
    if (read && index > count - 1 && Done) {
        // The file grew since it was read to its end.
        Stale = true;
        ended = true;
    } else if (read) {
        MaxWidth = std::max(MaxWidth.load(), width);
        TLineRecord* line = record.get();
        block.Records->Lines[static_cast<size_t>(block.LineCount)] = std::move(record);
        ++block.LineCount;
        if (index == count) {
            block.Summaries[index % LinesPerChunk] =
                TLineSummary{hash, line->ImportantLength, line->MapLength, weight};
            Count.store(count + 1, std::memory_order_release);
            if (block.LineCount == LinesPerChunk) {
                NextRestartPosition = Rules->GetParserPosition();
                NextParserState = Rules->SaveParserState();
            }
            LastLineEnd = line->LineEnd;
        } else {
            const TLineSummary& known = block.Summaries[index % LinesPerChunk];
            if (known.Hash != hash || known.ImportantLength != line->ImportantLength ||
                known.MapLength != line->MapLength)
                Stale = true;
            if (index == count - 1) line->LineEnd = LastLineEnd;
        }
    } else if (index < count) {
        // A block read again ended before the lines it held.
        Stale = true;
    } else {
        Done.store(true, std::memory_order_release);
        if (NothingDropped) Rules->CloseLoading();
    }
    if (LoadingChunk == RequestedChunk && (RequestedLine < block.LineCount || ended)) {
        RequestedChunk = RequestedLine = -1;
        DoneEvent.SetEvent();
    }
    if (block.LineCount == LinesPerChunk || ended) LoadingChunk = -1;
    return true;
}

TLineRef TFullLineList::LineOf(const TChunk& chunk, int32_t line) {
    if (!chunk.Records || line < 0 || line >= LinesPerChunk) return nullptr;
    // Shares the block's records: the line lives as long as any handle does.
    return TLineRef(chunk.Records, chunk.Records->Lines[static_cast<size_t>(line)].get());
}

TLineRef TFullLineList::Request(std::unique_lock<std::recursive_mutex>& lock, int32_t chunk, int32_t line) {
    if (!Rules || Rules->IsClosed() || LoaderEnded) return nullptr;
    if (!LoaderStarted) {
        Terminated = false;
        Loader = std::thread([this] { LoaderBody(); });
        LoaderStarted = true;
    }
    RequestedChunk = chunk;
    RequestedLine = line;
    RequestEvent.SetEvent();
    while (RequestedChunk != -1 && !LoaderEnded) {
        lock.unlock();
        DoneEvent.WaitFor(INFINITE_WAIT);
        lock.lock();
    }
    if (chunk < static_cast<int32_t>(Chunks.size())) {
        TChunk& c = *Chunks[chunk];
        if (c.Recent && line < c.LineCount) return LineOf(c, line);
    }
    return nullptr;
}

const TLineRecord* TFullLineList::GetLine(int32_t index) {
    TLineRef line = AcquireLine(index);
    const TLineRecord* record = line.get();
    // Kept for the caller until its next GetLine: another thread's read may
    // drop the block meanwhile. The line it replaces is let go outside the lock.
    TLineRef previous;
    {
        std::lock_guard state(StateLock);
        TLineRef& kept = ThreadLines[std::this_thread::get_id()];
        previous = std::move(kept);
        kept = std::move(line);
    }
    return record;
}

TLineRef TFullLineList::AcquireLine(int32_t index) {
    if (index < 0) return nullptr;
    std::lock_guard caller(CallerLock);
    std::unique_lock state(StateLock);
    if (CachedChunk >= 0 && index >= CachedFirst && index <= CachedLast)
        return LineOf(*Chunks[static_cast<size_t>(CachedChunk)], index - CachedFirst);
    const int32_t chunk = index / LinesPerChunk;
    const int32_t line = index % LinesPerChunk;
    TLineRef record;
    TChunk* c = chunk < static_cast<int32_t>(Chunks.size()) ? Chunks[chunk].get() : nullptr;
    if (c && c->Recent && line < c->LineCount)
        record = LineOf(*c, line);
    else
        record = Request(state, chunk, line);
    c = chunk < static_cast<int32_t>(Chunks.size()) ? Chunks[chunk].get() : nullptr;
    if (c && c->Recent && record) {
        Touch(chunk);
        // The loader may still be filling this block: cache only what it holds.
        CachedChunk = chunk;
        CachedFirst = chunk * LinesPerChunk;
        CachedLast = CachedFirst + (LoadingChunk == chunk ? line : c->LineCount - 1);
    }
    return record;
}

const TLineSummary* TFullLineList::GetSummary(int32_t index) {
    if (index < 0) return nullptr;
    std::lock_guard s(SummaryLock);
    if (!SummaryChunk || index < SummaryFirst || index >= SummaryEnd) {
        std::lock_guard state(StateLock);
        const size_t chunk = static_cast<size_t>(index / LinesPerChunk);
        if (chunk >= Chunks.size()) return nullptr;
        SummaryChunk = Chunks[chunk].get();
        SummaryFirst = static_cast<int32_t>(chunk) * LinesPerChunk;
        SummaryEnd = SummaryFirst + LinesPerChunk;
    }
    return &SummaryChunk->Summaries[index - SummaryFirst];
}

bool TFullLineList::HasLine(int32_t index) {
    while (GetCount() - 1 < index && !IsDone())
        if (!LoadMore()) break;
    return index >= 0 && index < GetCount();
}

bool TFullLineList::LoadMore() {
    std::lock_guard caller(CallerLock);
    std::unique_lock state(StateLock);
    if (IsDone()) return false;
    const int32_t before = GetCount();
    Request(state, static_cast<int32_t>(Chunks.size()), LinesPerChunk - 1);
    // No progress (input closed, loader gone): nothing more will come.
    if (!IsDone() && GetCount() == before) return false;
    return !IsDone();
}

bool TFullLineList::CanReadAllLines() {
    std::lock_guard state(StateLock);
    return NothingDropped || (Rules && !Rules->IsClosed() && !LoaderEnded);
}
