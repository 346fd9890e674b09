// The criteria object: flags and the stored "Criteria" word, defaults,
// timestamp allowances, the attribute and date tests, the filter text, and
// storage in a parameter list.
#include "sesCriteria.h"

#include "entLocal.h"
#include "zvFileAPI.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

class CriteriaTest : public ::testing::Test {
protected:
    void SetUp() override { InitCriteriaLock(); }
};

FILETIME FT(uint16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0, uint16_t s = 0) {
    SYSTEMTIME st;
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    FILETIME t;
    EXPECT_TRUE(SystemTimeToFileTime(st, t));
    return t;
}

FILETIME Plus(FILETIME t, int64_t units) {
    return UInt64ToFileTime(FileTimeToUInt64(t) + static_cast<uint64_t>(units));
}

int32_t StoredWord(TCompareCriteria& c) {
    TParameterList params;
    c.SaveToParams(params);
    return params.GetInteger("Criteria");
}

// The parameter list through its binary form, as the sessions file holds it.
void ThroughStream(const TParameterList& from, TParameterList& to) {
    std::stringstream stream;
    from.SaveToStream(stream);
    to.LoadFromStream(stream);
}

std::string Bytes(const TParameterList& params) {
    std::stringstream stream;
    params.SaveToStream(stream);
    return stream.str();
}

// ---- Flags and the stored word ---------------------------------------------------

TEST_F(CriteriaTest, EachCriterionHasItsOwnBitInTheStoredWord) {
    struct Row {
        int32_t index;
        uint32_t bit;
    };
    const Row rows[] = {
        {ccTimestamp, 0x1},
        {ccIgnoreDST, 0x4},
        {ccSizeAlone, 0x8},
        {ccArchive, 0x10},
        {ccSystem, 0x20},
        {ccHidden, 0x40},
        {ccReadonly, 0x80},
        {ccRulesBased, 0x100},
        {ccIgnoreExtension, 0x200},
        {ccCRC, 0x400},
        {ccBinary, 0x800},
        {ccVersion, 0x1000},
        {ccIgnoreTimezone, 0x100000},
        {ccUnbufferedRead, 0x200000},
        {ccKeepShortnames, 0x400000},
        {ccComplexCompare, 0x800000},
        {ccTouchAfterUpload, 0x1000000},
        {ccDetectFileLocks, 0x2000000},
    };
    ASSERT_EQ(std::size(rows), 18u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(CriterionBit(row.index), row.bit);

        // Alone (with a tolerance other than 2 and names case-insensitive), it
        // is the whole word; read back, it is the only criterion on.
        TCompareCriteria c;
        for (int32_t i = 0; i < CompareCriterionCount; ++i)
            c.SetCriterion(i, false);
        c.SetTolerance(0);
        c.SetCaseSensitive(false);
        c.SetCriterion(row.index, true);
        EXPECT_EQ(static_cast<uint32_t>(StoredWord(c)), row.bit);

        TParameterList params;
        params.SetInteger("Criteria", static_cast<int32_t>(row.bit));
        TCompareCriteria d;
        d.LoadFromParams(params);
        for (int32_t i = 0; i < CompareCriterionCount; ++i)
            EXPECT_EQ(d.HasCriterion(i), i == row.index) << i;
    }
    EXPECT_EQ(CriterionBit(1), 0x2u);
    // Index 1 is no criterion: it cannot be set.
    TCompareCriteria c;
    c.SetCriterion(1, true);
    EXPECT_FALSE(c.HasCriterion(1));
    EXPECT_FALSE(c.Modified());
    EXPECT_EQ(CriterionBit(-1), 0u);
    EXPECT_EQ(CriterionBit(CompareCriterionCount), 0u);
}

TEST_F(CriteriaTest, FlagsBesideTheCriteriaTravelInTheWord) {
    struct Row {
        uint32_t word;
        bool caseSensitive, kept, archivesAsFolders;
    };
    const Row rows[] = {
        {0x10000, true, false, false}, {0x20000, false, true, false}, {0x80000, false, false, true},
        {0xB0000, true, true, true},   {0x0, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        TParameterList params;
        params.SetInteger("Criteria", static_cast<int32_t>(row.word));
        params.SetInteger("Tolerance", 0);
        TCompareCriteria c;
        c.LoadFromParams(params);
        EXPECT_EQ(c.CaseSensitive(), row.caseSensitive);
        EXPECT_EQ(c.KeptFlag(), row.kept);
        EXPECT_EQ(c.ArchivesAsFolders(), row.archivesAsFolders);
        EXPECT_EQ(static_cast<uint32_t>(StoredWord(c)), row.word);
    }
    // Bit 0x10000000 is never written.
    TParameterList params;
    params.SetInteger("Criteria", 0x10000001);
    TCompareCriteria c;
    c.LoadFromParams(params);
    EXPECT_EQ(StoredWord(c) & 0x10000000, 0);
}

TEST_F(CriteriaTest, NewCriteriaHoldTheProgramDefaults) {
    TCompareCriteria c;
    EXPECT_FALSE(c.Modified());
    EXPECT_EQ(c.IncludeFiles, TStringList{"*.*"});
    EXPECT_TRUE(c.ExcludeFiles.empty());
    EXPECT_EQ(c.IncludeFolders, TStringList{"*"});
    EXPECT_TRUE(c.ExcludeFolders.empty());
    EXPECT_FALSE(c.UseCutoff());
    EXPECT_FALSE(c.CutoffNewer());
    EXPECT_FALSE(c.UseDaysAgo());
    EXPECT_EQ(c.DaysAgo(), 0);
    EXPECT_TRUE(IsFileTimeZero(c.CutoffTime()));
    EXPECT_EQ(c.Tolerance(), 2);
    EXPECT_EQ(c.GetTimeAdjust(1), 0);
    EXPECT_EQ(c.GetTimeAdjust(2), 0);
    EXPECT_EQ(c.IncludeAttributes(), 0);
    EXPECT_EQ(c.ExcludeAttributes(), 0);
    EXPECT_EQ(c.SizeFilterMode(), 0);
    EXPECT_EQ(c.SizeFilter(), 0);
    // Local names are case-sensitive: new sessions start with the switch on.
    EXPECT_TRUE(c.CaseSensitive());
    EXPECT_FALSE(c.KeptFlag());
    EXPECT_FALSE(c.ArchivesAsFolders());
    EXPECT_EQ(c.ComparedAttributes(), 0);
    for (int32_t i = 0; i < CompareCriterionCount; ++i)
        EXPECT_EQ(c.HasCriterion(i), i == ccTimestamp || i == ccSizeAlone) << i;
    EXPECT_EQ(StoredWord(c), 0x1000B);
    EXPECT_GT(c.DstBias(), 0);

    // Reset brings everything back except the version criterion.
    c.IncludeFiles = {"*.c"};
    c.UpdateNameFilters();
    c.SetCriterion(ccVersion, true);
    c.SetCriterion(ccBinary, true);
    c.SetCriterion(ccHidden, true);
    c.SetTolerance(7);
    c.SetSizeFilterMode(2);
    c.SetCaseSensitive(false);
    c.Reset();
    EXPECT_TRUE(c.HasCriterion(ccVersion));
    EXPECT_TRUE(c.HasCriterion(ccSizeAlone));
    EXPECT_FALSE(c.HasCriterion(ccBinary));
    EXPECT_EQ(c.ComparedAttributes(), 0);
    EXPECT_EQ(c.Tolerance(), 2);
    EXPECT_EQ(c.SizeFilterMode(), 0);
    EXPECT_TRUE(c.CaseSensitive());
    EXPECT_EQ(c.IncludeFiles, TStringList{"*.*"});
    EXPECT_FALSE(c.Modified());
}

TEST_F(CriteriaTest, ContentChoicesExcludeEachOther) {
    const int32_t choices[] = {ccSizeAlone, ccRulesBased, ccCRC, ccBinary};
    for (int32_t on : choices) {
        SCOPED_TRACE(on);
        TCompareCriteria c;
        for (int32_t other : choices)
            c.SetCriterion(other, true);
        c.SetCriterion(on, true);
        // Already on: nothing cleared. Switched on anew: the others go.
        c.SetCriterion(on, false);
        c.SetCriterion(on, true);
        for (int32_t other : choices)
            EXPECT_EQ(c.HasCriterion(other), other == on) << other;
        // Other criteria are untouched.
        EXPECT_TRUE(c.HasCriterion(ccTimestamp));
    }
    // Several content choices in one stored word: the highest index wins.
    struct Row {
        uint32_t word;
        int32_t winner;
    };
    const Row rows[] = {{0xC00, ccBinary}, {0x508, ccCRC}, {0x108, ccRulesBased}, {0xD08, ccBinary}};
    for (const Row& row : rows) {
        TParameterList params;
        params.SetInteger("Criteria", static_cast<int32_t>(row.word));
        TCompareCriteria c;
        c.LoadFromParams(params);
        for (int32_t other : choices)
            EXPECT_EQ(c.HasCriterion(other), other == row.winner) << row.word;
    }
}

TEST_F(CriteriaTest, AttributeCriteriaMakeTheComparedMaskAndSwitchesArePublished) {
    struct Row {
        std::vector<int32_t> on;
        int32_t mask;
    };
    const Row rows[] = {
        {{}, 0},
        {{ccArchive}, 0x20},
        {{ccSystem}, 0x4},
        {{ccHidden}, 0x2},
        {{ccReadonly}, 0x1},
        {{ccArchive, ccSystem, ccHidden, ccReadonly}, 0x27},
        {{ccHidden, ccReadonly}, 0x3},
    };
    for (const Row& row : rows) {
        TCompareCriteria c;
        for (int32_t i : row.on)
            c.SetCriterion(i, true);
        EXPECT_EQ(c.ComparedAttributes(), row.mask);
    }

    const bool savedUnbuffered = UnbufferedReads, savedShort = KeepShortNames, savedLocks = DetectFileLocks;
    struct Switch {
        int32_t index;
        std::atomic<bool>* target;
    };
    const Switch switches[] = {{ccUnbufferedRead, &UnbufferedReads},
                               {ccKeepShortnames, &KeepShortNames},
                               {ccDetectFileLocks, &DetectFileLocks}};
    for (const Switch& s : switches) {
        TCompareCriteria c;
        c.SetCriterion(s.index, true);
        EXPECT_TRUE(s.target->load()) << s.index;
        // Copied on every call, changed or not.
        *s.target = false;
        c.SetCriterion(s.index, true);
        EXPECT_TRUE(s.target->load()) << s.index;
        c.SetCriterion(s.index, false);
        EXPECT_FALSE(s.target->load()) << s.index;
    }
    UnbufferedReads = savedUnbuffered;
    KeepShortNames = savedShort;
    DetectFileLocks = savedLocks;
}

TEST_F(CriteriaTest, SettersMarkModifiedOnlyOnChange) {
    struct Row {
        const char* what;
        std::function<void(TCompareCriteria&)> same;
        std::function<void(TCompareCriteria&)> change;
    };
    const Row rows[] = {
        {"UseCutoff", [](auto& c) { c.SetUseCutoff(false); }, [](auto& c) { c.SetUseCutoff(true); }},
        {"CutoffNewer", [](auto& c) { c.SetCutoffNewer(false); }, [](auto& c) { c.SetCutoffNewer(true); }},
        {"UseDaysAgo", [](auto& c) { c.SetUseDaysAgo(false); }, [](auto& c) { c.SetUseDaysAgo(true); }},
        {"DaysAgo", [](auto& c) { c.SetDaysAgo(0); }, [](auto& c) { c.SetDaysAgo(3); }},
        {"CutoffTime", [](auto& c) { c.SetCutoffTime(FILETIME{}); },
         [](auto& c) { c.SetCutoffTime(FT(2020, 1, 1)); }},
        {"IncludeAttrib", [](auto& c) { c.SetIncludeAttributes(0); },
         [](auto& c) { c.SetIncludeAttributes(1); }},
        {"ExcludeAttrib", [](auto& c) { c.SetExcludeAttributes(0); },
         [](auto& c) { c.SetExcludeAttributes(2); }},
        {"Tolerance", [](auto& c) { c.SetTolerance(2); }, [](auto& c) { c.SetTolerance(3); }},
        {"ArchivesAsFolders", [](auto& c) { c.SetArchivesAsFolders(false); },
         [](auto& c) { c.SetArchivesAsFolders(true); }},
        {"CaseSensitive", [](auto& c) { c.SetCaseSensitive(true); },
         [](auto& c) { c.SetCaseSensitive(false); }},
        {"SizeFilterMode", [](auto& c) { c.SetSizeFilterMode(0); }, [](auto& c) { c.SetSizeFilterMode(1); }},
        {"SizeFilter", [](auto& c) { c.SetSizeFilter(0); }, [](auto& c) { c.SetSizeFilter(1LL << 40); }},
        {"LeftAdjust", [](auto& c) { c.SetTimeAdjust(1, 0); }, [](auto& c) { c.SetTimeAdjust(1, -OneHour); }},
        {"RightAdjust", [](auto& c) { c.SetTimeAdjust(2, 0); }, [](auto& c) { c.SetTimeAdjust(2, OneHour); }},
        {"Criterion", [](auto& c) { c.SetCriterion(ccTimestamp, true); },
         [](auto& c) { c.SetCriterion(ccTimestamp, false); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TCompareCriteria c;
        row.same(c);
        EXPECT_FALSE(c.Modified());
        row.change(c);
        EXPECT_TRUE(c.Modified());
        c.MarkModified(false);
        EXPECT_TRUE(c.Modified());
        TParameterList params;
        c.SaveToParams(params);
        EXPECT_FALSE(c.Modified());
        row.change(c);
        EXPECT_FALSE(c.Modified());
    }
    TCompareCriteria c;
    c.MarkModified(true);
    EXPECT_TRUE(c.Modified());
    TParameterList empty;
    c.LoadFromParams(empty);
    EXPECT_FALSE(c.Modified());
    // Sides other than 1 and 2 hold nothing.
    c.SetTimeAdjust(3, 5);
    EXPECT_EQ(c.GetTimeAdjust(3), 0);
    EXPECT_FALSE(c.Modified());
}

// ---- Timestamps ---------------------------------------------------------------------

TEST_F(CriteriaTest, TimestampRuleTakesTheCriteriaAllowances) {
    const FILETIME base = FT(2024, 3, 10, 12, 0, 0);
    struct Row {
        int32_t tolerance;
        bool ignoreDST, ignoreTimezone;
        int64_t difference; // right minus left, 100-ns units
        int32_t expected;   // CompareTimestamps(left, right)
    };
    TCompareCriteria probe;
    const int64_t dst = static_cast<int64_t>(probe.DstBias()) * OneSecond;
    const Row rows[] = {
        {2, false, false, 2 * OneSecond, 0},
        {2, false, false, 3 * OneSecond, -1},
        {2, false, false, -3 * OneSecond, 1},
        {0, false, false, OneSecond / 2, 0}, // whole seconds only
        {0, false, false, OneSecond, -1},
        {10, false, false, 10 * OneSecond, 0},
        {2, false, false, dst, -1},
        {2, true, false, dst, 0},
        {2, true, false, dst + 2 * OneSecond, 0},
        {2, true, false, dst + 3 * OneSecond, -1},
        {0, false, true, 5 * OneHour, 0},
        {0, false, true, 5 * OneHour + OneSecond, -1},
        {2, false, true, 23 * OneHour + 2 * OneSecond, 0},
        {2, false, true, 25 * OneHour, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.tolerance << " " << row.ignoreDST << " "
                                          << row.ignoreTimezone << " " << row.difference);
        TCompareCriteria c;
        c.SetTolerance(row.tolerance);
        c.SetCriterion(ccIgnoreDST, row.ignoreDST);
        c.SetCriterion(ccIgnoreTimezone, row.ignoreTimezone);
        const TTimestampCriteria t = c.TimestampCriteria();
        EXPECT_EQ(t.Tolerance, row.tolerance);
        EXPECT_EQ(t.DstBias, c.DstBias());
        EXPECT_EQ(t.IgnoreDST, row.ignoreDST);
        EXPECT_EQ(t.IgnoreTimezone, row.ignoreTimezone);
        EXPECT_EQ(CompareTimestamps(&t, base, Plus(base, row.difference), false), row.expected);
    }
}

TEST_F(CriteriaTest, DstBiasFollowsTheLocalZone) {
    struct Row {
        const char* zone;
        int32_t bias;
    };
    const Row rows[] = {
        {"UTC", 360}, {"Europe/Berlin", 3600}, {"Australia/Lord_Howe", 1800}, {"Asia/Tokyo", 360}};
    const char* old = getenv("TZ");
    const std::string saved = old ? old : "";
    for (const Row& row : rows) {
        setenv("TZ", row.zone, 1);
        tzset();
        EXPECT_EQ(LocalDstBias(), row.bias) << row.zone;
        TCompareCriteria c;
        EXPECT_EQ(c.DstBias(), row.bias) << row.zone;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// ---- Attribute and date tests ---------------------------------------------------------

TEST_F(CriteriaTest, AttributeFilterDecides) {
    constexpr uint32_t R = FILE_ATTRIBUTE_READONLY, H = FILE_ATTRIBUTE_HIDDEN, A = FILE_ATTRIBUTE_ARCHIVE;
    struct Row {
        int32_t include, exclude;
        uint32_t attributes;
        bool excluded;
    };
    const Row rows[] = {
        {0, 0, 0, false},
        {0, 0, R | H, false},
        {static_cast<int32_t>(R), 0, R, false},
        {static_cast<int32_t>(R), 0, H, true},
        {static_cast<int32_t>(R), 0, 0, true},
        {static_cast<int32_t>(R | H), 0, H | A, false},
        {0, static_cast<int32_t>(H), H, true},
        {0, static_cast<int32_t>(H), R, false},
        {0, static_cast<int32_t>(H | R), R | A, true},
        {static_cast<int32_t>(R), static_cast<int32_t>(H), R | H, true},
        {static_cast<int32_t>(R), static_cast<int32_t>(H), R, false},
    };
    for (const Row& row : rows) {
        TCompareCriteria c;
        c.SetIncludeAttributes(row.include);
        c.SetExcludeAttributes(row.exclude);
        EXPECT_EQ(c.ExcludedByAttributes(row.attributes), row.excluded)
            << row.include << " " << row.exclude << " " << row.attributes;
    }
}

TEST_F(CriteriaTest, DateFilterDecides) {
    const FILETIME cutoff = FT(2023, 6, 1, 8, 0, 0);
    struct Row {
        bool useCutoff, newer;
        int32_t tolerance;
        int64_t offset; // file time minus cut-off
        bool excluded;
    };
    const Row rows[] = {
        {false, false, 2, -OneHour, false},
        {true, false, 2, -OneHour, true},      // older, older excluded
        {true, false, 2, OneHour, false},      // newer kept
        {true, false, 2, 0, true},             // equal: excluded
        {true, false, 2, 2 * OneSecond, true}, // within the tolerance: equal
        {true, false, 2, 3 * OneSecond, false},
        {true, true, 2, OneHour, true}, // newer, newer excluded
        {true, true, 2, -OneHour, false},
        {true, true, 2, 0, true},
        {true, true, 2, -2 * OneSecond, true},
        {true, true, 0, -OneSecond, false},
    };
    for (const Row& row : rows) {
        TCompareCriteria c;
        c.SetUseCutoff(row.useCutoff);
        c.SetCutoffNewer(row.newer);
        c.SetTolerance(row.tolerance);
        c.SetCutoffTime(cutoff);
        EXPECT_EQ(c.EffectiveCutoff(), cutoff);
        EXPECT_EQ(c.ExcludedByDate(Plus(cutoff, row.offset)), row.excluded)
            << row.useCutoff << " " << row.newer << " " << row.tolerance << " " << row.offset;
    }
}

TEST_F(CriteriaTest, DaysAgoCutoffCountsFromTodaysUtcMidnight) {
    TCompareCriteria c;
    c.SetCutoffTime(FT(2001, 2, 3));
    c.SetDaysAgo(0);
    c.SetUseDaysAgo(true);
    const FILETIME midnight = FileTimeDate(NowFileTime());
    EXPECT_EQ(c.EffectiveCutoff(), midnight);
    // Older files excluded: a file stamped exactly at the cut-off goes too.
    c.SetUseCutoff(true);
    c.SetTolerance(0);
    EXPECT_TRUE(c.ExcludedByDate(midnight));
    EXPECT_FALSE(c.ExcludedByDate(Plus(midnight, OneSecond)));

    c.SetDaysAgo(3);
    EXPECT_EQ(FileTimeToUInt64(c.EffectiveCutoff()), FileTimeToUInt64(midnight) - 3 * 864'000'000'000ULL);
    c.SetUseDaysAgo(false);
    EXPECT_EQ(c.EffectiveCutoff(), FT(2001, 2, 3));

    // Day counts far outside the calendar stay inside the FILETIME range.
    c.SetUseDaysAgo(true);
    c.SetDaysAgo(std::numeric_limits<int32_t>::max());
    EXPECT_EQ(FileTimeToUInt64(c.EffectiveCutoff()), 0u);
    c.SetDaysAgo(std::numeric_limits<int32_t>::min());
    EXPECT_EQ(FileTimeToUInt64(c.EffectiveCutoff()),
              static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

// ---- Filter text --------------------------------------------------------------------------

TEST_F(CriteriaTest, FilterStringSumsUpTheMasks) {
    struct Row {
        TStringList includeFiles, excludeFiles, includeFolders, excludeFolders;
        std::string expected;
    };
    const Row rows[] = {
        {{"*.*"}, {}, {"*"}, {}, "*.*"},
        {{"*"}, {}, {"*.*"}, {}, "*.*"},
        {{}, {}, {}, {}, "*.*"},
        {{"*.c", " *.h "}, {}, {"*"}, {}, "*.c;*.h"},
        {{"*.c", "  "}, {"*.o"}, {"*"}, {}, "*.c;-*.o"},
        {{"*.*"}, {}, {"src", "lib"}, {"obj"}, "src\\;lib\\;-obj\\"},
        {{"*.*"}, {}, {"*"}, {"a/b"}, "-a/b/"},
        {{"src\\*.c"}, {}, {"*"}, {"x/y"}, "src\\*.c;-x\\y\\"},
        {{"*.*", "*.c"}, {}, {"*"}, {}, "*.*;*.c"},
    };
    for (const Row& row : rows) {
        TCompareCriteria c;
        c.IncludeFiles = row.includeFiles;
        c.ExcludeFiles = row.excludeFiles;
        c.IncludeFolders = row.includeFolders;
        c.ExcludeFolders = row.excludeFolders;
        EXPECT_EQ(c.GetFilterString(), row.expected);
    }
}

TEST_F(CriteriaTest, FilterStringReadsBackIntoTheSameLists) {
    TCompareCriteria c;
    c.IncludeFiles = {"*.c", "*.h"};
    c.ExcludeFiles = {"test_*"};
    c.IncludeFolders = {"src"};
    c.ExcludeFolders = {"obj"};
    TStringList inF, exF, exD, inD;
    ParseFilterText(c.GetFilterString(), inF, exF, exD, inD);
    EXPECT_EQ(inF, c.IncludeFiles);
    EXPECT_EQ(exF, c.ExcludeFiles);
    EXPECT_EQ(inD, c.IncludeFolders);
    EXPECT_EQ(exD, c.ExcludeFolders);
}

// ---- Storage -------------------------------------------------------------------------------

void ExpectSameCriteria(const TCompareCriteria& a, const TCompareCriteria& b) {
    EXPECT_EQ(a.IncludeFiles, b.IncludeFiles);
    EXPECT_EQ(a.ExcludeFiles, b.ExcludeFiles);
    EXPECT_EQ(a.IncludeFolders, b.IncludeFolders);
    EXPECT_EQ(a.ExcludeFolders, b.ExcludeFolders);
    EXPECT_EQ(a.UseCutoff(), b.UseCutoff());
    EXPECT_EQ(a.CutoffNewer(), b.CutoffNewer());
    EXPECT_EQ(a.UseDaysAgo(), b.UseDaysAgo());
    EXPECT_EQ(a.DaysAgo(), b.DaysAgo());
    EXPECT_EQ(a.CutoffTime(), b.CutoffTime());
    EXPECT_EQ(a.EffectiveCutoff(), b.EffectiveCutoff());
    EXPECT_EQ(a.IncludeAttributes(), b.IncludeAttributes());
    EXPECT_EQ(a.ExcludeAttributes(), b.ExcludeAttributes());
    EXPECT_EQ(a.SizeFilterMode(), b.SizeFilterMode());
    EXPECT_EQ(a.SizeFilter(), b.SizeFilter());
    EXPECT_EQ(a.CaseSensitive(), b.CaseSensitive());
    EXPECT_EQ(a.KeptFlag(), b.KeptFlag());
    EXPECT_EQ(a.ArchivesAsFolders(), b.ArchivesAsFolders());
    EXPECT_EQ(a.Tolerance(), b.Tolerance());
    EXPECT_EQ(a.GetTimeAdjust(1), b.GetTimeAdjust(1));
    EXPECT_EQ(a.GetTimeAdjust(2), b.GetTimeAdjust(2));
    EXPECT_EQ(a.ComparedAttributes(), b.ComparedAttributes());
    for (int32_t i = 0; i < CompareCriterionCount; ++i)
        EXPECT_EQ(a.HasCriterion(i), b.HasCriterion(i)) << i;
}

TEST_F(CriteriaTest, SavedCriteriaReadBackIdentically) {
    struct Row {
        const char* what;
        std::function<void(TCompareCriteria&)> set;
    };
    const Row rows[] = {
        {"defaults", [](TCompareCriteria&) {}},
        {"masks",
         [](TCompareCriteria& c) {
             c.IncludeFiles = {"*.c", "src/*.h", "./top.txt"};
             c.ExcludeFiles = {"*.o", "~*"};
             c.IncludeFolders = {"src", ".../lib"};
             c.ExcludeFolders = {"obj", "build/tmp"};
             c.UpdateNameFilters();
         }},
        {"empty include lists",
         [](TCompareCriteria& c) {
             c.IncludeFiles.clear();
             c.IncludeFolders.clear();
         }},
        {"date by calendar",
         [](TCompareCriteria& c) {
             c.SetUseCutoff(true);
             c.SetCutoffNewer(true);
             c.SetUseDaysAgo(false);
             c.SetCutoffTime(Plus(FT(2030, 12, 31, 23, 59, 59), 1234567)); // low half above 2^31
         }},
        {"date by days",
         [](TCompareCriteria& c) {
             c.SetUseCutoff(true);
             c.SetUseDaysAgo(true);
             c.SetDaysAgo(-5);
         }},
        {"adjustments",
         [](TCompareCriteria& c) {
             c.SetTimeAdjust(1, -23 * OneHour);
             c.SetTimeAdjust(2, 5 * OneHour + 1);
         }},
        {"attributes",
         [](TCompareCriteria& c) {
             c.SetIncludeAttributes(static_cast<int32_t>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
             c.SetExcludeAttributes(static_cast<int32_t>(FILE_ATTRIBUTE_SYSTEM));
         }},
        {"tolerance 0", [](TCompareCriteria& c) { c.SetTolerance(0); }},
        {"tolerance 3600", [](TCompareCriteria& c) { c.SetTolerance(3600); }},
        {"all criteria",
         [](TCompareCriteria& c) {
             for (int32_t i = 0; i < CompareCriterionCount; ++i)
                 c.SetCriterion(i, true);
             c.SetCaseSensitive(false);
             c.SetArchivesAsFolders(true);
         }},
        {"size smaller 1000",
         [](TCompareCriteria& c) {
             c.SetSizeFilterMode(1);
             c.SetSizeFilter(1000);
         }},
        {"size larger 2 GiB - 1",
         [](TCompareCriteria& c) {
             c.SetSizeFilterMode(2);
             c.SetSizeFilter((1LL << 31) - 1);
         }},
        {"size larger 2 GiB",
         [](TCompareCriteria& c) {
             c.SetSizeFilterMode(2);
             c.SetSizeFilter(1LL << 31);
         }},
        {"size smaller 3 GiB",
         [](TCompareCriteria& c) {
             c.SetSizeFilterMode(1);
             c.SetSizeFilter(3LL << 30);
         }},
        {"size larger 4 GiB + 5",
         [](TCompareCriteria& c) {
             c.SetSizeFilterMode(2);
             c.SetSizeFilter((1LL << 32) + 5);
         }},
        {"size larger 5 TiB",
         [](TCompareCriteria& c) {
             c.SetSizeFilterMode(2);
             c.SetSizeFilter(5LL << 40);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TCompareCriteria original;
        row.set(original);
        TParameterList saved;
        original.SaveToParams(saved);
        TParameterList read;
        ThroughStream(saved, read);
        TCompareCriteria copy;
        copy.LoadFromParams(read);
        ExpectSameCriteria(original, copy);
        EXPECT_FALSE(copy.Modified());
        // Saved again, the same bytes.
        TParameterList again;
        copy.SaveToParams(again);
        EXPECT_EQ(Bytes(again), Bytes(saved));
    }
}

TEST_F(CriteriaTest, SizeLimitKeepsItsLowHalfUnderTheOldKey) {
    struct Row {
        int64_t limit;
        int32_t low;
        bool hasHigh;
        int32_t high;
    };
    const Row rows[] = {
        {1000, 1000, false, 0},
        {-1, -1, false, 0},
        {(1LL << 31) - 1, 0x7FFFFFFF, false, 0},
        {1LL << 31, std::numeric_limits<int32_t>::min(), true, 0},
        {(1LL << 32) + 5, 5, true, 1},
        {5LL << 40, 0, true, 5 << 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.limit);
        TCompareCriteria c;
        c.SetSizeFilterMode(1);
        c.SetSizeFilter(row.limit);
        TParameterList params;
        c.SaveToParams(params);
        EXPECT_EQ(params.GetInteger("SizeFilter"), row.low);
        EXPECT_EQ(params.IndexOfName("SizeFilterHi") >= 0, row.hasHigh);
        if (row.hasHigh) {
            EXPECT_EQ(params.GetInteger("SizeFilterHi"), row.high);
        }
    }

    // A list of an older session: the low half alone, sign-extended.
    TParameterList old;
    old.SetInteger("SizeFilterMode", 2);
    old.SetInteger("SizeFilter", -5);
    TCompareCriteria c;
    c.LoadFromParams(old);
    EXPECT_EQ(c.SizeFilter(), -5);

    // A high half left from an earlier save does not spoil a smaller limit.
    TParameterList list;
    c.SetSizeFilterMode(2);
    c.SetSizeFilter(5LL << 40);
    c.SaveToParams(list);
    c.SetSizeFilter(100);
    c.SaveToParams(list);
    EXPECT_LT(list.IndexOfName("SizeFilterHi"), 0);
    TCompareCriteria d;
    d.LoadFromParams(list);
    EXPECT_EQ(d.SizeFilter(), 100);

    // With the filter off, no limit is written or read.
    c.SetSizeFilter(5LL << 40);
    c.SetSizeFilterMode(0);
    TParameterList off;
    c.SaveToParams(off);
    EXPECT_LT(off.IndexOfName("SizeFilter"), 0);
    EXPECT_LT(off.IndexOfName("SizeFilterHi"), 0);
    TParameterList stale;
    stale.SetInteger("SizeFilterMode", 0);
    stale.SetInteger("SizeFilter", 77);
    d.LoadFromParams(stale);
    EXPECT_EQ(d.SizeFilter(), 0);
    // A mode this program does not know filters nothing.
    stale.SetInteger("SizeFilterMode", 9);
    d.LoadFromParams(stale);
    EXPECT_EQ(d.SizeFilterMode(), 0);
}

TEST_F(CriteriaTest, MissingKeysReadAsTheirDefaults) {
    TParameterList empty;
    TCompareCriteria c;
    c.IncludeFiles = {"x"};
    c.ExcludeFiles = {"y"};
    c.SetTolerance(9);
    c.LoadFromParams(empty);
    EXPECT_EQ(c.IncludeFiles, TStringList{"*.*"});
    EXPECT_TRUE(c.ExcludeFiles.empty());
    EXPECT_EQ(c.IncludeFolders, TStringList{"*"});
    EXPECT_TRUE(c.ExcludeFolders.empty());
    EXPECT_FALSE(c.UseCutoff());
    EXPECT_TRUE(c.UseDaysAgo());
    EXPECT_EQ(c.DaysAgo(), 7);
    EXPECT_EQ(c.CutoffTime(), FT(2000, 1, 1));
    EXPECT_EQ(c.Tolerance(), 2);
    EXPECT_TRUE(c.HasCriterion(ccTimestamp));
    EXPECT_TRUE(c.HasCriterion(ccSizeAlone));
    EXPECT_TRUE(c.CaseSensitive());
    EXPECT_FALSE(c.Modified());

    // A word of 11 without "Tolerance": timestamps, 2 seconds and size.
    struct Row {
        int32_t word;
        int32_t tolerance;
    };
    const Row rows[] = {{11, 2}, {9, 0}, {1, 0}, {2, 2}};
    for (const Row& row : rows) {
        TParameterList params;
        params.SetInteger("Criteria", row.word);
        TCompareCriteria d;
        d.LoadFromParams(params);
        EXPECT_EQ(d.Tolerance(), row.tolerance) << row.word;
        EXPECT_EQ(d.HasCriterion(ccTimestamp), (row.word & 1) != 0);
        EXPECT_EQ(d.HasCriterion(ccSizeAlone), (row.word & 8) != 0);
        EXPECT_FALSE(d.CaseSensitive());
        params.SetInteger("Tolerance", 30);
        d.LoadFromParams(params);
        EXPECT_EQ(d.Tolerance(), 30);
    }
}

TEST_F(CriteriaTest, MaskListsAreWrittenOnlyWhenTheyHoldMoreThanTheDefault) {
    TCompareCriteria c;
    TParameterList params;
    c.SaveToParams(params);
    for (const char* key : {"IncludeFiles", "ExcludeFiles", "IncludeFolders", "ExcludeFolders"})
        EXPECT_LT(params.IndexOfName(key), 0) << key;

    // A fresh list gets the keys in their order.
    c.IncludeFiles = {"*.c", "*.h"};
    c.ExcludeFiles = {"*.o"};
    c.IncludeFolders = {"src"};
    c.ExcludeFolders = {"obj"};
    c.SetSizeFilterMode(1);
    TParameterList fresh;
    c.SaveToParams(fresh);
    std::vector<std::string> names;
    for (const auto& item : fresh.Items)
        names.push_back(item->Name);
    const std::vector<std::string> expected = {
        "IncludeFiles",  "ExcludeFiles",  "IncludeFolders", "ExcludeFolders", "UseCutoff",
        "CutoffNew",     "UseDaysAgo",    "DaysAgo",        "CutoffLo",       "CutoffHi",
        "Tolerance",     "LeftAdjustLo",  "LeftAdjustHi",   "RightAdjustLo",  "RightAdjustHi",
        "IncludeAttrib", "ExcludeAttrib", "SizeFilterMode", "SizeFilter",     "Criteria"};
    EXPECT_EQ(names, expected);
    const TParameterList* include = fresh.GetList("IncludeFiles");
    ASSERT_NE(include, nullptr);
    ASSERT_EQ(include->Count(), 2);
    EXPECT_EQ(include->GetString("0"), "*.c");
    EXPECT_EQ(include->GetString("1"), "*.h");

    // Saving over a list that holds the keys twice leaves one of each, the new one.
    TParameterList twice;
    c.SaveToParams(twice);
    auto extra = std::make_unique<TListParameter>("IncludeFiles");
    extra->List.Add(std::make_unique<TStringParameter>("0", "stale"));
    twice.Insert(0, std::move(extra));
    c.IncludeFiles = {"*.txt"};
    c.SaveToParams(twice);
    int count = 0;
    for (const auto& item : twice.Items)
        count += item->Name == "IncludeFiles";
    EXPECT_EQ(count, 1);
    TCompareCriteria d;
    d.LoadFromParams(twice);
    EXPECT_EQ(d.IncludeFiles, TStringList{"*.txt"});

    // Back to the defaults, the lists disappear.
    c.IncludeFiles = {"*.*"};
    c.ExcludeFiles.clear();
    c.SaveToParams(twice);
    EXPECT_LT(twice.IndexOfName("IncludeFiles"), 0);
    EXPECT_LT(twice.IndexOfName("ExcludeFiles"), 0);
}

TEST_F(CriteriaTest, CriteriaLockExistsBetweenInitAndDone) {
    TCriticalSection* first = &CriteriaLock();
    InitCriteriaLock();
    EXPECT_EQ(&CriteriaLock(), first);
    DoneCriteriaLock();
    EXPECT_THROW(CriteriaLock(), EZVException);
    EXPECT_THROW({ TCompareCriteria c; }, EZVException);
    DoneCriteriaLock();
    InitCriteriaLock();
    TCompareCriteria c;
    EXPECT_TRUE(c.HasCriterion(ccTimestamp));
}

} // namespace
