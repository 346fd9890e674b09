// Attributes and touch run headless on a loaded comparison of real files:
// which attributes the local disk can change, which choices a selection
// starts with, and modification times set to a chosen local time (in a time
// zone with an offset and daylight saving) or copied from the other side.
#include "opAttrib.h"
#include "op_fixture.h"
#include "zvFileAPI.h"

#include <cstdlib>
#include <ctime>

namespace {

using namespace optest;

class OpAttribTest : public TOpFixture {
protected:
    void BuildTrees() override {
        WriteFile(left() / "ro.txt", 1);
        WriteFile(left() / "rw.txt", 2);
        WriteFile(left() / ".hid", 3);
        WriteFile(right() / "rw.txt", 4, BaseTime + 7200);
        WriteFile(right() / "ro.txt", 5, BaseTime + 3600);
        WriteFile(right() / "only.txt", 6, BaseTime + 60);
        WriteFile(left() / "d" / "in.txt", 7);
        ::chmod((left() / "ro.txt").c_str(), 0444);
    }
    void TearDown() override {
        ::chmod((left() / "ro.txt").c_str(), 0644);
        TOpFixture::TearDown();
    }
    static bool Writable(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return (st.st_mode & 0222) != 0;
    }
};

TEST_F(OpAttribTest, SetAndClearAttributes) {
    struct TCase {
        const char* file;
        uint8_t readOnly, hidden, archive;
        const char* status; // item status after the run
        bool writable;      // afterwards
        const char* problem;
        const char* summary;
    };
    const std::vector<TCase> cases = {
        {"rw.txt", acSet, acLeave, acLeave, "1", false, "",
         "Modified Attributes on 1 file(s): Set Read-only"},
        {"ro.txt", acClear, acLeave, acLeave, "1", true, "",
         "Modified Attributes on 1 file(s): Clear Read-only"},
        // What the entry already has is no action: the item is skipped.
        {"ro.txt", acSet, acLeave, acLeave, "2", false, "", ""},
        {"rw.txt", acLeave, acLeave, acClear, "2", true, "", ""},
        // Hidden follows the name and archive is never kept: the disk refuses both.
        {"rw.txt", acLeave, acSet, acLeave, "255", true, "Error setting attributes of rw.txt", ""},
        {".hid", acLeave, acClear, acLeave, "255", true, "Error setting attributes of .hid", ""},
        {"rw.txt", acLeave, acLeave, acSet, "255", true, "Error setting attributes of rw.txt", ""},
        // Refused before anything changes: read-only stays as it was.
        {"rw.txt", acSet, acLeave, acSet, "255", true, "Error setting attributes of rw.txt", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.readOnly) + std::to_string(c.hidden) +
                     std::to_string(c.archive));
        ::chmod((left() / "ro.txt").c_str(), 0444);
        ::chmod((left() / "rw.txt").c_str(), 0644);
        session->DisplayList->ClearSelection();
        Select({c.file}, SideLeft);
        TEntry* entry = session->DisplayList->GetNode(RowOf(c.file))->GetEntry(1);
        RefreshEntry(entry);
        TOpAttrib op(session, c.readOnly, c.hidden, c.archive);
        op.RunAndWait();
        EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{std::string(c.file) + ":1:" + c.status}));
        EXPECT_EQ(Writable(left() / c.file), c.writable);
        const std::vector<std::string> problems = op.GetProblems();
        if (*c.problem) {
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_EQ(problems[0].rfind(c.problem, 0), 0u) << problems[0];
        } else {
            EXPECT_TRUE(problems.empty());
        }
        std::string summary;
        op.GetSummaryText(summary);
        EXPECT_EQ(summary, c.summary);
    }
}

TEST_F(OpAttribTest, ChoicesStartFromTheSelection) {
    Select({"ro.txt", "rw.txt"}, SideLeft);
    TOpAttrib op(session);
    op.Prepare();
    EXPECT_EQ(op.ReadOnlyChoice, acLeave); // one of each
    EXPECT_EQ(op.HiddenChoice, acClear);
    EXPECT_EQ(op.ArchiveChoice, acClear);
    op.DeriveChoices(true, false);
    EXPECT_EQ(op.ReadOnlyChoice, acLeave);
    // Leaving read-only as it is changes nothing.
    op.ComputeActions();
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"ro.txt:1:2", "rw.txt:1:2"}));

    session->DisplayList->ClearSelection();
    Select({".hid", "ro.txt"}, SideLeft);
    TOpAttrib op2(session);
    op2.Prepare();
    EXPECT_EQ(op2.HiddenChoice, acLeave);
    EXPECT_EQ(op2.ReadOnlyChoice, acLeave);
}

// TZ for one test, restored afterwards.
class TZone {
public:
    explicit TZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        had_ = std::getenv("TZ") != nullptr;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TZone() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

FILETIME LocalTime(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
    SYSTEMTIME st;
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    FILETIME t{};
    EXPECT_TRUE(SystemTimeToFileTime(st, t));
    return t;
}

int64_t UtcSeconds(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<int64_t>(::timegm(&tm));
}

TEST_F(OpAttribTest, TouchSetsTheChosenLocalTime) {
    TZone zone("Europe/Berlin");
    struct TCase {
        FILETIME chosen;
        int64_t utc;
    };
    // Summer time is two hours ahead of UTC, winter time one.
    const std::vector<TCase> cases = {
        {LocalTime(2021, 7, 15, 14, 30, 0), UtcSeconds(2021, 7, 15, 12, 30, 0)},
        {LocalTime(2021, 1, 15, 14, 30, 5), UtcSeconds(2021, 1, 15, 13, 30, 5)},
        {LocalTime(2021, 10, 31, 3, 0, 0), UtcSeconds(2021, 10, 31, 2, 0, 0)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(FileTimeToText(c.chosen));
        session->DisplayList->ClearSelection();
        Select({"rw.txt", "d"}, SideLeft);
        TOpTouch op(session, 0, c.chosen, taSetTime);
        EXPECT_EQ(op.SideMode, 1);
        op.RunAndWait();
        EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"d:1:1", "rw.txt:1:1"}));
        EXPECT_EQ(MTime(left() / "rw.txt"), c.utc);
        // Folder times can be set here: folders are touched, not skipped.
        EXPECT_EQ(MTime(left() / "d"), c.utc);
        EXPECT_EQ(MTime(right() / "rw.txt"), BaseTime + 7200);
        EXPECT_TRUE(op.GetProblems().empty());
        EXPECT_EQ(GetFileTimeLocal((left() / "rw.txt").string()), c.chosen);
        std::string summary;
        op.GetSummaryText(summary);
        EXPECT_EQ(summary, "Successfully Set Timestamps on 2 Files");
    }
}

TEST_F(OpAttribTest, ATimeTheClockSkipsIsReportedNotClaimed) {
    TZone zone("Europe/Berlin");
    // 02:30 on the last Sunday of March does not occur: the clocks go from 02:00 to 03:00.
    const FILETIME chosen = LocalTime(2021, 3, 28, 2, 30, 0);
    Select({"rw.txt"}, SideLeft);
    TOpTouch op(session, 0, chosen, taSetTime);
    op.RunAndWait();
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"rw.txt:1:255"}));
    ASSERT_EQ(op.GetProblems().size(), 1u);
    EXPECT_EQ(op.GetProblems()[0].rfind("Unable to set last modified time on rw.txt: it shows ", 0), 0u)
        << op.GetProblems()[0];
    std::string summary;
    op.GetSummaryText(summary);
    EXPECT_EQ(summary, "");
}

TEST_F(OpAttribTest, TouchCopiesTimesFromTheOtherSide) {
    // To the left from the right: each left entry takes its right entry's time.
    Select({"ro.txt", "rw.txt"}, SideLeft);
    {
        TOpTouch op(session, 0, FILETIME{}, taCopyFromRight);
        EXPECT_EQ(op.SideMode, 0);
        op.RunAndWait();
        // The disk asks before touching a read-only file; unanswered, it is skipped.
        EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"ro.txt:1:2", "rw.txt:1:1"}));
    }
    EXPECT_EQ(MTime(left() / "ro.txt"), BaseTime);
    EXPECT_EQ(MTime(left() / "rw.txt"), BaseTime + 7200);
    EXPECT_EQ(MTime(right() / "rw.txt"), BaseTime + 7200);

    // To the right from the left; a pair without a left entry is skipped.
    session->DisplayList->ClearSelection();
    WaitIdle();
    Select({"only.txt", "rw.txt"}, SideRight);
    WriteFile(left() / "rw.txt", 2, BaseTime - 60);
    RefreshEntry(session->DisplayList->GetNode(RowOf("rw.txt"))->GetEntry(1));
    {
        TOpTouch op(session, 0, FILETIME{}, taCopyFromLeft);
        op.RunAndWait();
        EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"only.txt:2:2", "rw.txt:2:1"}));
        std::string summary;
        op.GetSummaryText(summary);
        EXPECT_EQ(summary, "Copied Timestamp from " + (left() / "rw.txt").string() + " to " +
                               (right() / "rw.txt").string());
    }
    EXPECT_EQ(MTime(right() / "rw.txt"), BaseTime - 60);
    EXPECT_EQ(MTime(right() / "only.txt"), BaseTime + 60);
}

} // namespace
