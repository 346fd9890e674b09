/*
 * Runs the two aligners, TSmartSync and TQuickSync, over pairs of generated texts and checks the
 * runs they report. A test builds both texts as line vectors, Align opens them as the two sides,
 * and Execute hands its runs to OnSync, which collects them for comparison. Random edits are
 * checked for complete coverage in order, fixed cases for exact runs. Further tests cancel an
 * alignment midway or make its table allocation fail. The two sides belong to the fixture and are
 * opened again for each alignment, so a list is cleared before its rules load another text.
 */
#include "test_freeform_load_support.h"

#include "textLines.h"
#include "textSync.h"
#include "zvExceptions.h"
#include "zvTestWatchdog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace loadtest;

namespace {

struct TRun {
    int32_t left, right, count;
    bool operator==(const TRun&) const = default;
};

// Gives the runs as text such as "(0,0,1)(-1,1,1)", so that a failed check prints both whole lists
// instead of one differing element.
std::string RunsText(const std::vector<TRun>& runs) {
    std::string out;
    for (const TRun& r : runs)
        out += "(" + std::to_string(r.left) + "," + std::to_string(r.right) + "," + std::to_string(r.count) +
               ")";
    return out;
}

// Every line of both sides exactly once, in order, in runs of at least one.
void ExpectEachLineOnce(const std::vector<TRun>& runs, int32_t leftLines, int32_t rightLines) {
    // The next line each side still owes. A run {2, 3, 2} is accepted only at 2 and 3 and moves
    // them to 4 and 5; a side of -1 leaves its counter alone. A repeated, skipped or swapped line
    // therefore fails at the run where it happens.
    int32_t nextLeft = 0, nextRight = 0;
    for (const TRun& run : runs) {
        ASSERT_GT(run.count, 0) << RunsText(runs);
        ASSERT_TRUE(run.left >= 0 || run.right >= 0) << RunsText(runs);
        if (run.left >= 0) {
            ASSERT_EQ(run.left, nextLeft) << RunsText(runs);
            nextLeft += run.count;
        }
        if (run.right >= 0) {
            ASSERT_EQ(run.right, nextRight) << RunsText(runs);
            nextRight += run.count;
        }
    }
    // Without these totals a report that stops early would pass, because the loop only checks the
    // runs it was given.
    EXPECT_EQ(nextLeft, leftLines);
    EXPECT_EQ(nextRight, rightLines);
}

// The last line gets its line end too, so the file has as many lines as the vector even when the
// last one is blank, and an empty vector gives an empty file.
std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

std::vector<std::string> Numbered(const std::string& prefix, int32_t count) {
    std::vector<std::string> lines;
    for (int32_t i = 0; i < count; ++i)
        lines.push_back(prefix + std::to_string(i));
    return lines;
}

// A loader that takes its time, so the aligner runs ahead of it.
class TSlowRules : public TFreeForm1Rules {
public:
    bool ProcessLine(TLineRecord*& record, int32_t& maxWidth, bool newRecord, int32_t& hash,
                     int16_t& weight) override {
        // Sleeps on each 97th line, so a text of 6000 lines takes at least 61 sleeps, about 18 ms.
        // The counter is not reset when a side is opened again, so the pauses fall on other lines
        // in the next load.
        if (++lines % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        return TFreeForm1Rules::ProcessLine(record, maxWidth, newRecord, hash, weight);
    }
    int32_t lines = 0;
};

// Members are destroyed in reverse order, so rules has to stay declared before list.
struct TSide {
    TSlowRules rules; // outlives the list, which closes it
    TFullLineList list;
};

// What Align varies. The blank line setting goes into the rules of both sides, loading decides how
// the lists are handed over, and the others are arguments of Execute.
struct TOptions {
    bool loading = false;
    int32_t skew = 2000;
    bool ignoreSimilarity = false;
    bool neverAlign = false;
    bool blanksUnimportant = true;
};

class AlignTest : public LocalFilesTest {
protected:
    // Also runs after a failed assertion, so MaxFileChunks, which is global and lowered by the
    // loading test, cannot leak into the next test.
    void TearDown() override {
        left.list.Clear();
        right.list.Clear();
        MaxFileChunks = DefaultMaxFileChunks;
        LocalFilesTest::TearDown();
    }

    void Open(TSide& side, const std::string& name, const std::string& content, const TOptions& options) {
        // The list may still hold the rules from the previous alignment, so it is cleared before
        // they are changed and reopened. The rules have to be open before SetRules hands them to
        // the list.
        side.list.Clear();
        side.rules.BlankLinesUnimportant = options.blanksUnimportant;
        side.rules.OpenForLoading(File(name, content), false);
        side.list.SetRules(&side.rules);
    }

    // Aligns two texts; finished lists are loaded to the end first, loading
    // ones are handed over while their loaders have barely started.
    std::vector<TRun> Align(TTextSync& sync, const std::string& leftText, const std::string& rightText,
                            const TOptions& options = {}) {
        Open(left, "left.txt", leftText, options);
        Open(right, "right.txt", rightText, options);
        // A list that is still loading has no final count to take a last line from, so
        // SyncToListEnd stands in for it.
        int32_t lastLeft = SyncToListEnd, lastRight = SyncToListEnd;
        if (!options.loading) {
            // Asks for a line far beyond these texts, which makes the list read to its end; only
            // then is GetCount final. A count of 0 gives a last line of -1, the empty range.
            left.list.HasLine(INT32_MAX - 1);
            right.list.HasLine(INT32_MAX - 1);
            lastLeft = left.list.GetCount() - 1;
            lastRight = right.list.GetCount() - 1;
        }
        std::vector<TRun> runs;
        // The handler refers to the local runs, so it is good for this call only; each Align
        // installs a new one.
        sync.OnSync = [&](TTextSync* sender, int32_t l, int32_t r, int32_t n) {
            EXPECT_EQ(sender, &sync);
            runs.push_back({l, r, n});
        };
        sync.Execute(left.list, right.list, 0, 0, lastLeft, lastRight, options.skew, options.ignoreSimilarity,
                     options.neverAlign);
        return runs;
    }

    Watchdog watchdog{std::chrono::seconds(120)};
    TSide left, right;
};

// Random texts from a small vocabulary (so lines repeat) with blank lines,
// and an edited copy: blocks inserted, deleted, replaced, duplicated.
struct TEditedPair {
    std::vector<std::string> left, right;
};

TEditedPair RandomPair(std::mt19937& rng, int32_t maxLines) {
    // Both bounds are included: pick(0, 20) has 21 outcomes, so about 2 lines in 21 are blank, one
    // kind empty and the other only spaces.
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    // A small vocabulary makes lines repeat heavily, which offers the aligner many wrong partners;
    // a large one makes most lines rare.
    const int32_t vocabulary = pick(3, 400);
    auto randomLine = [&]() -> std::string {
        const int32_t k = pick(0, 20);
        if (k == 0) return "";
        if (k == 1) return "   ";
        return "w" + std::to_string(pick(0, vocabulary)) + (k == 2 ? "  x" : "");
    };
    TEditedPair pair;
    const int32_t n = pick(0, maxLines);
    for (int32_t i = 0; i < n; ++i)
        pair.left.push_back(randomLine());
    pair.right = pair.left;
    const int32_t edits = pick(0, 10);
    for (int32_t e = 0; e < edits; ++e) {
        auto& lines = pair.right;
        const auto size = static_cast<int32_t>(lines.size());
        const int32_t at = pick(0, size);
        // Keeps a block to about a third of the text and at most 40 lines: 30 lines allow up to
        // 11, 300 lines up to 40, and an empty text still gives the valid range 1 to 1.
        const int32_t length = pick(1, std::max(1, std::min(40, size / 3 + 1)));
        switch (pick(0, 3)) {
        case 0:
            for (int32_t k = 0; k < length; ++k)
                lines.insert(lines.begin() + at, randomLine());
            break;
        case 1:
            lines.erase(lines.begin() + at, lines.begin() + std::min(size, at + length));
            break;
        case 2:
            for (int32_t k = at; k < std::min(size, at + length); ++k)
                lines[static_cast<size_t>(k)] = randomLine();
            break;
        default: {
            // The block is copied out first because a vector must not insert a range of its own
            // elements; the insertion may move them.
            const std::vector<std::string> copy(lines.begin() + at,
                                                lines.begin() + std::min(size, at + length));
            lines.insert(lines.begin() + pick(0, size), copy.begin(), copy.end());
            break;
        }
        }
    }
    // The edits are made to the right side only, so swapping half the pairs lets the left side
    // have the insertions as well.
    if (pick(0, 1)) std::swap(pair.left, pair.right);
    return pair;
}

} // namespace

// Both aligners place every line of both files exactly once and in order,
// whatever the edits, the window size and the options.
TEST_F(AlignTest, EveryLineOnceInOrderForRandomEdits) {
    // A fixed seed makes a failing round come back on the next run, and the trace below names the
    // round, the method and the window.
    std::mt19937 rng(20240611);
    // From a window of one cell to one wider than the texts: 2500 lines with ten insertions of at
    // most 40 stay within 2900, far below 30000.
    const int32_t skews[] = {1, 2, 7, 40, 500, 2000, 30000};
    for (int32_t round = 0; round < 120; ++round) {
        const TEditedPair pair = RandomPair(rng, round % 30 == 0 ? 2500 : 300);
        TOptions options;
        options.skew = skews[rng() % std::size(skews)];
        options.ignoreSimilarity = rng() % 2;
        options.neverAlign = rng() % 4 == 0;
        options.blanksUnimportant = rng() % 3 != 0;
        for (int method = 0; method < 2; ++method) {
            SCOPED_TRACE("round " + std::to_string(round) + " method " + std::to_string(method) + " skew " +
                         std::to_string(options.skew));
            std::unique_ptr<TTextSync> sync;
            if (method == 0)
                sync = std::make_unique<TSmartSync>();
            else
                sync = std::make_unique<TQuickSync>();
            const auto runs = Align(*sync, Join(pair.left), Join(pair.right), options);
            ExpectEachLineOnce(runs, static_cast<int32_t>(pair.left.size()),
                               static_cast<int32_t>(pair.right.size()));
            // An ASSERT in the helper leaves only the helper, so the test has to stop itself here;
            // otherwise later rounds would bury the first failure.
            if (HasFatalFailure()) return;
        }
    }
}

// The same while both line lists are still being read by their loaders,
// with few blocks kept so that lines are read again under the aligner.
TEST_F(AlignTest, EveryLineOnceWhileTheListsLoad) {
    std::mt19937 rng(77);
    for (int32_t round = 0; round < 24; ++round) {
        // Has to be set before Align opens the lists. A limit of 2 in each third round forces the
        // rereading; the other rounds load with the default.
        MaxFileChunks = round % 3 == 0 ? 2 : DefaultMaxFileChunks;
        const TEditedPair pair = RandomPair(rng, round % 4 == 0 ? 6000 : 1500);
        TOptions options;
        options.loading = true;
        options.skew = round % 2 ? 2000 : 60;
        options.neverAlign = round % 5 == 0;
        for (int method = 0; method < 2; ++method) {
            SCOPED_TRACE("round " + std::to_string(round) + " method " + std::to_string(method));
            std::unique_ptr<TTextSync> sync;
            if (method == 0)
                sync = std::make_unique<TSmartSync>();
            else
                sync = std::make_unique<TQuickSync>();
            const auto runs = Align(*sync, Join(pair.left), Join(pair.right), options);
            // The aligner was given no last line, so it can have finished only by driving the left
            // list to its end.
            EXPECT_TRUE(left.list.IsDone());
            ExpectEachLineOnce(runs, static_cast<int32_t>(pair.left.size()),
                               static_cast<int32_t>(pair.right.size()));
            if (HasFatalFailure()) return;
        }
    }
}

// The alignments the standard method is built to give.
TEST_F(AlignTest, StandardMethodCases) {
    std::vector<std::string> changed = Numbered("line ", 200);
    changed[100] = "line 100 changed";
    std::vector<std::string> withBlank = {"a", "b", "c", "d"};
    std::vector<std::string> withBlankRight = {"a", "b", "", "c", "d"};
    std::vector<std::string> longTail = Numbered("same ", 1500);
    std::vector<std::string> longTailRight = longTail;
    longTailRight[0] = "other";

    // Lines from up to but not including to, each paired with the same line of the other side in a
    // run of its own, the way the standard method reports its walk.
    auto singles = [](int32_t from, int32_t to) {
        std::vector<TRun> runs;
        for (int32_t i = from; i < to; ++i)
            runs.push_back({i, i, 1});
        return runs;
    };
    auto plus = [](std::vector<TRun> runs, const std::vector<TRun>& more) {
        runs.insert(runs.end(), more.begin(), more.end());
        return runs;
    };
    TOptions never;
    never.neverAlign = true;
    TOptions strictBlanks;
    strictBlanks.blanksUnimportant = false;
    TOptions oneCell;
    oneCell.skew = 1;

    struct Case {
        const char* what;
        std::vector<std::string> left, right;
        TOptions options;
        std::vector<TRun> expected;
    };
    // The expected runs add up to the line counts. One changed line gives 100 single runs, the
    // pair at 100, then 101 to 199 as one run of 99; never aligning mismatches splits that pair
    // into a left and a right run. The inserted blank line shifts the right side by one, so left 2
    // meets right 3. The long stretch comes as 1 + 501 + 501 + 497 = 1500 lines, and an empty side
    // against 450 lines as 200 + 200 + 50.
    const std::vector<Case> cases = {
        {"identical files: one run of 1 per line", Numbered("x", 50), Numbered("x", 50), {}, singles(0, 50)},
        {"both empty", {}, {}, {}, {}},
        {"left empty, a short right file", {}, Numbered("r", 150), {}, {{-1, 0, 150}}},
        {"left empty, a long right file in pieces of 200",
         {},
         Numbered("r", 450),
         {},
         {{-1, 0, 200}, {-1, 200, 200}, {-1, 400, 50}}},
        {"right empty, a long left file in pieces of 200",
         Numbered("l", 401),
         {},
         {},
         {{0, -1, 200}, {200, -1, 200}, {400, -1, 1}}},
        {"one changed line: walked to it, paired, then the rest as one run",
         Numbered("line ", 200),
         changed,
         {},
         plus(singles(0, 100), {{100, 100, 1}, {101, 101, 99}})},
        {"never align mismatches: the changed pair splits", Numbered("line ", 200), changed, never,
         plus(singles(0, 100), {{100, -1, 1}, {-1, 100, 1}, {101, 101, 99}})},
        {"skew 1: every window is a single cell", Numbered("line ", 200), changed, oneCell, singles(0, 200)},
        {"a blank line inserted, blank lines unimportant: the walk goes on",
         withBlank,
         withBlankRight,
         {},
         {{0, 0, 1}, {1, 1, 1}, {-1, 2, 1}, {2, 3, 1}, {3, 4, 1}}},
        {"a blank line inserted, blank lines important",
         withBlank,
         withBlankRight,
         strictBlanks,
         {{0, 0, 1}, {1, 1, 1}, {-1, 2, 1}, {2, 3, 2}}},
        {"a long identical stretch after a difference streams out in pieces",
         longTail,
         longTailRight,
         {},
         {{0, 0, 1}, {1, 1, 501}, {502, 502, 501}, {1003, 1003, 497}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSmartSync sync;
        const auto runs = Align(sync, Join(c.left), Join(c.right), c.options);
        EXPECT_EQ(RunsText(runs), RunsText(c.expected));
        // Also guards the table itself: an expected list that loses a line would match a faulty
        // aligner above, but fails here.
        ExpectEachLineOnce(runs, static_cast<int32_t>(c.left.size()), static_cast<int32_t>(c.right.size()));
    }
}

// The same kinds of text as for the standard method, with other runs expected: the alternate
// method reports an equal stretch as one run and does not cut a one-sided block into pieces.
TEST_F(AlignTest, AlternateMethodCases) {
    std::vector<std::string> changed = Numbered("line ", 200);
    changed[100] = "line 100 changed";
    std::vector<std::string> inserted = Numbered("line ", 10);
    inserted.insert(inserted.begin() + 4, {"new a", "new b"});
    TOptions never;
    never.neverAlign = true;

    struct Case {
        const char* what;
        std::vector<std::string> left, right;
        TOptions options;
        std::vector<TRun> expected;
    };
    const std::vector<Case> cases = {
        {"identical files: one equal run", Numbered("x", 50), Numbered("x", 50), {}, {{0, 0, 50}}},
        {"both empty", {}, {}, {}, {}},
        {"left empty", {}, Numbered("r", 450), {}, {{-1, 0, 450}}},
        {"right empty", Numbered("l", 3), {}, {}, {{0, -1, 3}}},
        {"one changed line",
         Numbered("line ", 200),
         changed,
         {},
         {{0, 0, 100}, {100, 100, 1}, {101, 101, 99}}},
        {"never align mismatches",
         Numbered("line ", 200),
         changed,
         never,
         {{0, 0, 100}, {100, -1, 1}, {-1, 100, 1}, {101, 101, 99}}},
        {"two lines inserted", Numbered("line ", 10), inserted, {}, {{0, 0, 4}, {-1, 4, 2}, {4, 6, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TQuickSync sync;
        const auto runs = Align(sync, Join(c.left), Join(c.right), c.options);
        EXPECT_EQ(RunsText(runs), RunsText(c.expected));
    }
}

// Similar lines pair by their characters: the right line nearer in
// characters wins, even for lines far longer than 32,767 characters of one
// kind (where narrow counters would wrap and find the wrong one similar).
// The cases of short lines are data under alignment/.
TEST_F(AlignTest, SimilarLinesPairByCharacters) {
    // The limit has to admit the 65,530 characters of the test lines, or the end that tells them
    // apart could be cut off. It is set before Align opens the sides.
    left.rules.MaxLen = 65535;
    right.rules.MaxLen = 65535;
    const std::string a(65530, 'a');
    const std::string farAway(65530, 'q');
    // Shares 65,518 characters with the left line, while farAway shares none. In a signed 16-bit
    // counter 65,518 would read as -18 and lose to 0. The expected runs leave farAway alone and
    // pair this line, joined with "end" in one run of 2.
    const std::string near = std::string(65518, 'a') + std::string(12, 'z');
    struct Case {
        const char* what;
        std::vector<std::string> left, right;
        std::vector<TRun> expected;
    };
    const std::vector<Case> cases = {
        {"long lines of one character",
         {"top", a, "end"},
         {"top", farAway, near, "end"},
         {{0, 0, 1}, {-1, 1, 1}, {1, 2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSmartSync sync;
        const auto runs = Align(sync, Join(c.left), Join(c.right));
        EXPECT_EQ(RunsText(runs), RunsText(c.expected));
    }
}

// Once Cancelled is set, nothing more is reported and Execute returns.
TEST_F(AlignTest, CancelStopsReporting) {
    std::vector<std::string> l = Numbered("line ", 3000), r = l;
    for (size_t i = 0; i < r.size(); i += 50)
        r[i] = "changed " + std::to_string(i);
    for (int method = 0; method < 2; ++method) {
        SCOPED_TRACE(method);
        std::unique_ptr<TTextSync> sync;
        if (method == 0)
            sync = std::make_unique<TSmartSync>();
        else
            sync = std::make_unique<TQuickSync>();
        Open(left, "left.txt", Join(l), {});
        Open(right, "right.txt", Join(r), {});
        int32_t reports = 0;
        sync->OnSync = [&](TTextSync* sender, int32_t, int32_t, int32_t) {
            // Cancels from inside the third report. A method that looked at the flag only between
            // larger steps would still deliver a fourth and fail the count below.
            if (++reports == 3) sender->Cancelled = true;
        };
        sync->Execute(left.list, right.list, 0, 0, SyncToListEnd, SyncToListEnd, 2000, false, false);
        EXPECT_EQ(reports, 3);
    }
}

// The alternate method's difference engine costs (N+M)*D: a cancel from the
// owner's thread stops it at once, not when the search would end. The same
// lines in opposite orders all have partners, so the search is a long one.
TEST_F(AlignTest, AlternateMethodStopsWhenCancelled) {
    // Opposite orders of distinct lines have only one line in common order, so D is 2 * 59,999 =
    // 119,998 and the cost about 120,000 * 119,998, or 14 billion steps.
    const int32_t lines = 60000;
    std::vector<std::string> reversed = Numbered("a", lines);
    std::reverse(reversed.begin(), reversed.end());
    Open(left, "left.txt", Join(Numbered("a", lines)), {});
    Open(right, "right.txt", Join(reversed), {});
    // Both lists are read to the end before the worker starts, so the wait below is spent on the
    // search and not on loading.
    ASSERT_TRUE(left.list.HasLine(lines - 1));
    ASSERT_TRUE(right.list.HasLine(lines - 1));
    TQuickSync sync;
    std::atomic<int32_t> reports{0};
    sync.OnSync = [&](TTextSync*, int32_t, int32_t, int32_t) { ++reports; };
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        sync.Execute(left.list, right.list, 0, 0, lines - 1, lines - 1, 0, false, false);
        finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // This must not be an ASSERT: returning here would destroy a thread that has not been joined,
    // which ends the process.
    EXPECT_FALSE(finished.load()) << "the search ended before it could be cancelled";
    const auto start = std::chrono::steady_clock::now();
    sync.Cancelled = true;
    // The time is taken after the join, so it covers the whole way out of Execute, and the worker
    // is gone before the locals it refers to.
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(reports.load(), 0);
}

// The window never grows past MaxSyncWindow lines, whatever Skew asks
// for, and a table that cannot be had ends the alignment with a message
// instead of taking the process down.
class TRecordingSync : public TSmartSync {
public:
    // Stands in for the allocation of one table row, so running out of memory can be tested
    // without using it up. The width is noted before the throw, so a refused row counts too.
    std::unique_ptr<uint8_t[]> NewDirectionsRow(size_t width) override {
        widest = std::max(widest, width);
        // Counts down the rows still granted: 0 refuses the first, 100 grants 100 and refuses the
        // next. The refusal leaves -1, which, like the starting value, grants rows without limit.
        if (rowsLeft >= 0 && rowsLeft-- == 0) throw std::bad_alloc();
        return TSmartSync::NewDirectionsRow(width);
    }
    size_t widest = 0;
    int32_t rowsLeft = -1;
};

TEST_F(AlignTest, WindowTableStaysBounded) {
    {
        // A window as wide as the clamp allows, ended early by a good run.
        std::vector<std::string> l = Numbered("line ", MaxSyncWindow + 2000), r = l;
        r[0] = "other";
        TRecordingSync sync;
        TOptions options;
        // Both texts are 2000 lines longer than MaxSyncWindow, so it is the clamp and not the end
        // of a text that limits the window.
        options.skew = 30000;
        const auto runs = Align(sync, Join(l), Join(r), options);
        ExpectEachLineOnce(runs, static_cast<int32_t>(l.size()), static_cast<int32_t>(r.size()));
        // A row has one cell more than the window has lines. Testing for equality also shows that
        // the window really grew to the limit.
        EXPECT_EQ(sync.widest, static_cast<size_t>(MaxSyncWindow) + 1);
    }
    struct Case {
        const char* what;
        int32_t rows;
    };
    for (const Case& c : {Case{"the first row", 0}, Case{"a row in the middle of the search", 100}}) {
        SCOPED_TRACE(c.what);
        TRecordingSync sync;
        sync.rowsLeft = c.rows;
        try {
            // The two sides have no line in common, so no equal run can end the search before the
            // row that is refused.
            Align(sync, Join(Numbered("left ", 300)), Join(Numbered("right ", 300)));
            ADD_FAILURE() << "no error";
        } catch (const EZVException& e) {
            EXPECT_STREQ(e.what(), TSmartSync::OutOfMemoryMessage);
        }
    }
}
