// Two real folder trees in a temporary folder, opened as local-disk roots
// and compared under a root pair, with helpers to find pairs by path and to
// check every folder's counters against its children.
#pragma once

#include "entLocal.h"
#include "entNotifier.h"
#include "sesRoot.h"
#include "zvDispatcher.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace pairtest {

namespace fs = std::filesystem;

// Base of the test times: 2021-06-01 12:00:00 UTC.
inline constexpr int64_t BaseTime = 1622548800;

// Access and modification time both get the whole second, with no fraction, so two files written
// moments apart compare as equal in time.
inline void SetTime(const fs::path& p, int64_t seconds) {
    timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// Missing parent folders are made on the way and an existing file is replaced. Files written
// without a time share BaseTime, so a test that wants a time difference has to pass one.
inline void WriteFile(const fs::path& p, const std::string& content, int64_t seconds = BaseTime) {
    fs::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // The stream is closed by the end of the block above; a write flushed after this call would
    // put the current time over the one set here.
    SetTime(p, seconds);
}

// Counters of every built folder equal the states of its counted children
// (the invariant every change must keep); returns the first mismatch.
inline std::string CheckCounters(TFolderCompare* folder) {
    std::array<int32_t, CompareStateBitCount> expected{};
    // The counters and state of an unbuilt folder are not looked at, and it passes as it is.
    if (!folder->Built) return {};
    int64_t included = 0;
    for (int32_t i = 0; i < folder->GetChildCount(); ++i) {
        TEntryCompare* child = folder->GetChild(i);
        // This comes before the filter test, so a filtered child must carry its right position
        // too.
        if (child->Index != i) return "bad index under " + folder->GetName();
        // A filtered child is left out of the counters, the state and the included count alike.
        if (child->IsFiltered(3)) continue;
        ++included;
        if (child->IsTFolderCompare()) {
            auto* sub = static_cast<TFolderCompare*>(child);
            // The subfolder is checked before its counts are added, so a fault deep in the tree is
            // reported there and not at each folder above it.
            if (std::string e = CheckCounters(sub); !e.empty()) return e;
            // A subfolder hands up its own counts and adds nothing for itself: one with two
            // right-only files adds 2 to that counter.
            for (int32_t b = 0; b < CompareStateBitCount; ++b)
                expected[static_cast<size_t>(b)] += sub->GetStateCount(b);
        } else {
            // A file adds one to the counter of each bit set in its state, so a state of two bits
            // shows in two counters.
            for (int32_t b = 0; b < CompareStateBitCount; ++b)
                if (child->State & CompareStateBit(b)) ++expected[static_cast<size_t>(b)];
        }
    }
    // The folder's state must be the union of the bits whose counter is above zero. With counters
    // 2, 0, 1 and zeros after them it is bits 0 and 2 together; with no counted child it is
    // csNone.
    TCompareState state = csNone;
    for (int32_t b = 0; b < CompareStateBitCount; ++b) {
        if (expected[static_cast<size_t>(b)] != folder->GetStateCount(b))
            return "counter " + std::to_string(b) + " of '" + folder->GetName() + "' is " +
                   std::to_string(folder->GetStateCount(b)) + ", expected " +
                   std::to_string(expected[static_cast<size_t>(b)]);
        if (expected[static_cast<size_t>(b)] > 0) state = state | CompareStateBit(b);
    }
    if (state != folder->State) return "state of '" + folder->GetName() + "' does not match its counters";
    // Unlike the counters, which sum up the whole subtree, this one covers direct children only.
    if (included != folder->IncludedCount)
        return "included count of '" + folder->GetName() + "' is " + std::to_string(folder->IncludedCount) +
               ", expected " + std::to_string(included);
    return {};
}

// Records the notices the display would get.
class TRecordingListener : public ICompareListener {
public:
    void CompareChanged(TEntryCompare* pair, TCompareNotice kind, int32_t argument) override {
        // The pair is kept as a bare pointer and may be freed later, so use it to compare with,
        // not to read from.
        notices.push_back({pair, kind, argument});
    }
    void InvalidateRow(int32_t) override {}
    struct TNotice {
        TEntryCompare* pair;
        TCompareNotice kind;
        int32_t argument;
    };
    std::vector<TNotice> notices;
};

// Tests write files below left() and right(), call Compare(), then look pairs up with Find(). The
// trees are read from the real disk, so a later change there shows only after the container is
// refreshed and Deliver() has run.
class PairTreeTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        InitCompareLocks();
        InitEntryChangeNotifierLock();
        // These switches are global, so they are set anew for each test and do not depend on the
        // one before.
        CaseSensitiveNames = true;
        ContentCompareWanted = false;
        // Both base folders exist even when a test writes to one side only, so Compare() can open
        // the two of them.
        fs::create_directories(left());
        fs::create_directories(right());
    }
    void TearDown() override {
        // The root goes first because its pairs point to entries of the containers released next.
        root_.reset();
        for (TContainer* c : bases_)
            c->Release();
        bases_.clear();
        SetContentCompareQueue(nullptr);
        SetPairSettingsSource(nullptr);
        ContentCompareWanted = false;
        // The notifier is drained while the fixture's members still exist; the temporary folder
        // and the criteria are destroyed only after TearDown.
        if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(true);
    }

    fs::path left() const { return tmp_.Path() / "L"; }
    fs::path right() const { return tmp_.Path() / "R"; }

    TContainer* OpenBase(const fs::path& p) {
        auto* c = new TLocalDiskContainer(p.string(), ekRoot, nullptr);
        // This reference is held through bases_ until TearDown, whatever the root does with its
        // sides meanwhile.
        c->AddRef();
        bases_.push_back(c);
        return c;
    }

    // Opens both trees under a root and builds every folder.
    TBaseFolderCompare* Compare(bool buildAll = true) {
        // A second call destroys the earlier root, and with it the pairs a test may still point
        // to. The new root stays owned by root_.
        root_ = std::make_unique<TBaseFolderCompare>(&criteria);
        root_->SetEntry(1, OpenBase(left()));
        root_->SetEntry(2, OpenBase(right()));
        Build(root_.get(), buildAll);
        return root_.get();
    }

    static void Build(TFolderCompare* folder, bool recurse) {
        {
            // The lock covers the building of this one folder and is let go before the walk goes
            // down.
            TFolderLockGuard guard(folder);
            BuildFolderCompare(folder);
        }
        // Without recursion the subfolders get their pairs but stay unbuilt, which tests use to
        // have closed folders.
        if (!recurse) return;
        for (int32_t i = 0; i < folder->GetChildCount(); ++i)
            if (TEntryCompare* c = folder->GetChild(i); c->IsTFolderCompare())
                Build(static_cast<TFolderCompare*>(c), true);
    }

    // The pair at a "/"-separated path of names (the first present side's names).
    TEntryCompare* Find(const std::string& path) {
        TFolderCompare* folder = root_.get();
        TEntryCompare* found = nullptr;
        size_t start = 0;
        while (start <= path.size()) {
            const size_t end = path.find('/', start);
            // For "sub/f" the first turn takes "sub" (end 3, start then 4) and the second takes
            // "f", where no slash follows and the loop ends.
            const std::string name =
                path.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // Cleared for each name, so a path that breaks off halfway gives nullptr and not the
            // last folder reached.
            found = nullptr;
            for (int32_t i = 0; folder && i < folder->GetChildCount(); ++i)
                if (folder->GetChild(i)->GetName() == name) {
                    found = folder->GetChild(i);
                    break;
                }
            if (!found || end == std::string::npos) break;
            // When the path goes on below a file, the null folder keeps the next search from
            // running and the result is nullptr.
            folder = found->IsTFolderCompare() ? static_cast<TFolderCompare*>(found) : nullptr;
            start = end + 1;
        }
        return found;
    }

    std::vector<std::string> ChildNames(TFolderCompare* folder) {
        std::vector<std::string> names;
        for (int32_t i = 0; i < folder->GetChildCount(); ++i) {
            TEntryCompare* c = folder->GetChild(i);
            // A missing side is written as "-", so a file on the right only reads "-|keep". The
            // list keeps the order of the children.
            std::string n = c->GetEntry(1) ? c->GetEntry(1)->Name : "-";
            n += "|";
            n += c->GetEntry(2) ? c->GetEntry(2)->Name : "-";
            names.push_back(n);
        }
        return names;
    }

    // Lets the change notifier deliver what the containers posted.
    static void Deliver() {
        // The wait comes first, so that whatever the notifier hands to the main-thread queue is
        // there when that queue is run.
        if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(true);
        ProcessMainThreadQueue();
    }

    // Before the criteria: they need the criteria lock.
    struct TLockInit {
        // Members are constructed in the order they are declared and before SetUp runs, so setting
        // the locks up in SetUp alone would be too late for the criteria.
        TLockInit() {
            MarkMainThread();
            InitCompareLocks();
        }
    } lockInit_;
    TTempFolder tmp_{"zvpairs"};
    TCompareCriteria criteria;
    // Declared after the criteria it points to, so it is also destroyed before them.
    std::unique_ptr<TBaseFolderCompare> root_;
    std::vector<TContainer*> bases_;
};

} // namespace pairtest

// States print as numbers in failure messages.
inline void PrintTo(TCompareState state, std::ostream* os) {
    *os << static_cast<int>(state);
}
// GoogleTest finds PrintTo through the namespace of the argument's type, which is why these stand
// outside pairtest.
inline void PrintTo(TContentResult result, std::ostream* os) {
    *os << static_cast<int>(result);
}
