// Stored sessions: the sessions file in both forms, the shared file, the
// reserved names, locking, the recent lists, unreadable files and FTP
// passwords kept out of everything written.
#include "sesSessions.h"

#include "ruleManager.h"
#include "zvAtomicFile.h"
#include "zvDispatcher.h"
#include "zvForkedChildren.h"
#include "zvLog.h"
#include "zvRecent.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestNames.h"
#include "zvTestBoxes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class SessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        InitCriteriaLock();
        oldMRU_ = MRUSize.load();
        MRUSize = kDefaultMRUSize;
        InitGlobalSettings(ssXML, Path("ZV2.xml"));
        SetMessageBoxPresenter(&presenter_);
        ResetDamagedSessionsFileReport();
        ResetSettingsErrorReport();
    }
    void TearDown() override {
        SetMessageBoxPresenter(nullptr);
        FreeGlobalSettings();
        MRUSize = oldMRU_;
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // A session with every stored part away from its default.
    static void Fill(TSession& s, const std::string& name) {
        s.SetName(name);
        s.LeftFolder = "/home/u/left " + name;
        s.RightFolder = "/srv/right/" + name;
        s.SetLocked(true);
        s.SetExpandOnLoad(true);
        s.SetExpandDiffsOnly(true);
        s.SetAutoScan(false);
        s.SetSideFlag(2, true);
        TCompareCriteria& c = *s.CompareCriteria;
        c.SetCriterion(ccCRC, true);
        c.SetCriterion(ccTimestamp, false);
        c.SetTolerance(7);
        c.SetSizeFilterMode(sfmExcludeLarger);
        c.SetSizeFilter(123456789012LL);
        c.IncludeFiles = {"*.cpp", "*.h"};
        c.ExcludeFolders = {"build"};
        c.UpdateNameFilters();
        c.SetCaseSensitive(true);
        TDisplayCriteria& d = *s.DisplayCriteria;
        d.SetDisplayMask(4 | 32);
        d.SetColumnWidth(lcExtension, 44);
        d.SetColumnWidth(lcSize, 0);
        d.SetSortBy(0x0207);
    }

    static std::string CriteriaBytes(TSession& s) {
        TParameterList params;
        s.CompareCriteria->SaveToParams(params);
        s.DisplayCriteria->SaveToParams(params);
        std::ostringstream out;
        params.SaveToStream(out);
        return out.str();
    }

    static void ExpectSameSettings(TSession& a, TSession& b) {
        EXPECT_EQ(a.Name, b.Name);
        EXPECT_EQ(a.LeftFolder, b.LeftFolder);
        EXPECT_EQ(a.RightFolder, b.RightFolder);
        EXPECT_EQ(a.Locked, b.Locked);
        EXPECT_EQ(a.ExpandOnLoad, b.ExpandOnLoad);
        EXPECT_EQ(a.ExpandDiffsOnly, b.ExpandDiffsOnly);
        EXPECT_EQ(a.SideFlags, b.SideFlags);
        EXPECT_EQ(a.DisplayCriteria->DisplayMask, b.DisplayCriteria->DisplayMask);
        EXPECT_EQ(a.DisplayCriteria->SortBy, b.DisplayCriteria->SortBy);
        EXPECT_EQ(a.DisplayCriteria->ColumnWidths, b.DisplayCriteria->ColumnWidths);
        EXPECT_EQ(a.CompareCriteria->IncludeFiles, b.CompareCriteria->IncludeFiles);
        EXPECT_EQ(CriteriaBytes(a), CriteriaBytes(b));
    }

    std::string settingsText() { return ReadWholeFile(Path("ZV2.xml")); }

    TTempFolder tmp_{"zv-sessions"};
    std::string dir_ = tmp_.path();
    int32_t oldMRU_ = kDefaultMRUSize;
    TTestBoxes presenter_;
};

std::string HeaderBytes(const char* magic, uint16_t versionNeeded) {
    std::string h(magic, 4);
    h += std::string("\x00\x01", 2); // version 256, little-endian
    h += static_cast<char>(versionNeeded & 0xFF);
    h += static_cast<char>(versionNeeded >> 8);
    h += std::string("\x00\x80\x3E\xD5\xDE\xB1\x9D\x01", 8); // 2000-01-01 00:00
    h += std::string("\x00\x00", 2);
    return h;
}

std::string ListBytes(const TParameterList& list) {
    std::ostringstream out;
    list.SaveToStream(out);
    return out.str();
}

// One session "Hand" with a left folder, as the binary list holds it.
std::string HandSessionList() {
    TParameterList list;
    auto item = std::make_unique<TListParameter>("Hand");
    item->List.SetString("1", "/hand/left");
    item->List.SetInteger("RO", 1);
    list.Add(std::move(item));
    return ListBytes(list);
}

// ---- The file in both forms -------------------------------------------------------------

TEST_F(SessionsTest, SessionsReadBackIdenticallyInBothForms) {
    for (const char* file : {"Sessions.xml", "Session.zvse"}) {
        SCOPED_TRACE(file);
        TSessionManager writer(true);
        writer.LoadFromFile(Path(file));
        TSession a(&writer), b(&writer);
        Fill(a, "Alpha");
        Fill(b, "Beta & more");
        b.SetLocked(false);
        b.SetSideFlag(1, true);
        a.Save(false);
        b.Save(false);
        EXPECT_FALSE(a.IsChanged());
        EXPECT_FALSE(writer.ReadOnly);

        TSessionManager reader(true);
        reader.LoadFromFile(Path(file));
        ASSERT_EQ(reader.GetSessionCount(skOwn), 2);
        TSession a2(&reader), b2(&reader);
        a2.Load("alpha", skOwn); // names ignore letter case
        b2.Load("Beta & more", skOwn);
        a2.Name = a.Name;
        ExpectSameSettings(a, a2);
        ExpectSameSettings(b, b2);
        EXPECT_EQ(reader.GetLeftBaseFolder("Alpha", skOwn), "/home/u/left Alpha");
        EXPECT_EQ(reader.GetRightBaseFolder("Beta & more", skOwn), "/srv/right/Beta & more");
        EXPECT_EQ(reader.GetLeftBaseFolder("Nobody", skOwn), "");
    }
    EXPECT_NE(ReadWholeFile(Path("Sessions.xml")).find("<zv_settings>\n\t<sessions>"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(Path("Session.zvse")).substr(0, 4), "ZVSE");
}

TEST_F(SessionsTest, FormatFollowsTheRequestOrTheExtension) {
    struct Row {
        const char* file;
        TSessionFileFormat format;
        bool binary;
    };
    const Row rows[] = {{"a.XML", sfAuto, false},
                        {"b.zvse", sfAuto, true},
                        {"c.xml", sfBinary, true},
                        {"d.zvse", sfXML, false}};
    TSessionManager m(true);
    m.AddSession("S", false)->SetString("1", "/x");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        m.SaveToFile(Path(r.file), r.format);
        EXPECT_EQ(ReadWholeFile(Path(r.file)).substr(0, 4) == "ZVSE", r.binary);
        TSessionManager back(true);
        back.LoadFromFile(Path(r.file)); // the own file is told apart by its first bytes
        EXPECT_EQ(back.GetLeftBaseFolder("S", skOwn), "/x");
    }
}

TEST_F(SessionsTest, BinaryHeaderIsWrittenAsTheEighteenDocumentedBytes) {
    TSessionManager m(true);
    m.LoadFromFile(Path("Session.zvse"));
    TSession s(&m);
    s.SetName("One");
    const uint64_t before = FileTimeToUInt64(NowLocalFileTime());
    s.Save(false);
    const uint64_t after = FileTimeToUInt64(NowLocalFileTime());
    const std::string bytes = ReadWholeFile(Path("Session.zvse"));
    ASSERT_GE(bytes.size(), DataFileHeaderSize);
    EXPECT_EQ(bytes.substr(0, 8), std::string("ZVSE\x00\x01\x00\x01", 8));
    uint64_t written = 0;
    for (int i = 7; i >= 0; --i)
        written = (written << 8) | static_cast<uint8_t>(bytes[8 + size_t(i)]);
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
    EXPECT_EQ(bytes.substr(16, 2), std::string("\x00\x00", 2));
    EXPECT_EQ(bytes.substr(DataFileHeaderSize), ListBytes(m.OwnSessions));
}

TEST_F(SessionsTest, HandWrittenHeadersAreAcceptedOrRefused) {
    struct Row {
        const char* what;
        std::string bytes;
        bool loads;
    };
    const Row rows[] = {
        {"valid", HeaderBytes("ZVSE", 256) + HandSessionList(), true},
        {"later version needed", HeaderBytes("ZVSE", 257) + HandSessionList(), true},
        {"version needed 255", HeaderBytes("ZVSE", 255) + HandSessionList(), false},
        {"short header", HeaderBytes("ZVSE", 256).substr(0, 12), false},
        {"fewer than four bytes", "ZVS", false},
        {"rules magic", HeaderBytes("ZVRU", 256) + HandSessionList(), false},
        {"truncated list", HeaderBytes("ZVSE", 256) + HandSessionList().substr(0, 9), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const char* file : {"own.zvse", "shared.zvse"})
            fs::remove(Path(file));
        fs::remove(Path("own.zvse.damaged"));
        WriteFileAtomically(Path("own.zvse"), r.bytes);
        WriteFileAtomically(Path("shared.zvse"), r.bytes);
        TSessionManager m(true);
        m.LoadFromFile(Path("own.zvse"));
        m.LoadSharedSessions(Path("shared.zvse"));
        EXPECT_EQ(m.GetSessionCount(skOwn), r.loads ? 1 : 0);
        EXPECT_EQ(m.GetSessionCount(skShared), r.loads ? 1 : 0);
        if (r.loads) {
            EXPECT_EQ(m.GetLeftBaseFolder("Hand", skOwn), "/hand/left");
            EXPECT_TRUE(m.IsSessionLocked("hand"));
        }
    }
}

// ---- Files that cannot be read ----------------------------------------------------------

TEST_F(SessionsTest, UnreadableFileIsKeptAsideAndTheUserToldOnce) {
    const std::string garbage[] = {"<zv_settings><sessions><list name=\"x\">", HeaderBytes("ZVSE", 255),
                                   HeaderBytes("ZVSE", 256) + "\x05\x00\x01", "\x01\x02\x03\x04 not xml"};
    for (size_t i = 0; i < std::size(garbage); ++i) {
        SCOPED_TRACE(i);
        const std::string file = Path("Sessions" + std::to_string(i) + ".xml");
        WriteFileAtomically(file, garbage[i]);
        TSessionManager m(true);
        m.LoadFromFile(file);
        EXPECT_EQ(m.GetSessionCount(skOwn), 0);
        EXPECT_EQ(m.DamagedFileKeptAs, file + ".damaged");
        EXPECT_EQ(ReadWholeFile(file + ".damaged"), garbage[i]);

        TSession s(&m);
        s.SetName("Fresh");
        s.Save(false);
        EXPECT_FALSE(m.ReadOnly);
        TSessionManager back(true);
        back.LoadFromFile(file);
        EXPECT_EQ(back.GetSessionCount(skOwn), 1);
        EXPECT_EQ(ReadWholeFile(file + ".damaged"), garbage[i]); // the old bytes stay untouched
    }
    ASSERT_EQ(presenter_.texts.size(), 1u);
    EXPECT_NE(presenter_.texts[0].find("could not be read. It was kept as"), std::string::npos);
}

TEST_F(SessionsTest, UnreadableFileThatCannotBeMovedIsNeverWrittenOver) {
    const std::string file = Path("Sessions.xml");
    const std::string garbage = "<broken";
    WriteFileAtomically(file, garbage);
    // Every name the file could be kept under is taken.
    WriteFileAtomically(file + ".damaged", "x");
    for (int n = 1; n < 100; ++n)
        WriteFileAtomically(file + ".damaged" + std::to_string(n), "x");

    TSessionManager m(true);
    m.LoadFromFile(file);
    EXPECT_EQ(m.GetSessionCount(skOwn), 0);
    EXPECT_EQ(m.DamagedFileKeptAs, "");
    TSession s(&m);
    s.SetName("Would replace");
    s.Save(true);
    EXPECT_TRUE(m.ReadOnly);
    EXPECT_EQ(ReadWholeFile(file), garbage);
    m.DeleteAllSessions();
    EXPECT_EQ(ReadWholeFile(file), garbage);
    ASSERT_EQ(presenter_.texts.size(), 1u);
    EXPECT_NE(presenter_.texts[0].find("will not be written over"), std::string::npos);
}

TEST_F(SessionsTest, FolderInPlaceOfTheFileIsLeftAlone) {
    const std::string file = Path("Sessions.xml");
    fs::create_directories(file);
    TSessionManager m(true);
    m.LoadFromFile(file);
    EXPECT_EQ(m.GetSessionCount(skOwn), 0);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_FALSE(fs::exists(file + ".damaged"));
}

TEST_F(SessionsTest, ReadOnlyFileIsNotWritten) {
    const std::string file = Path("Sessions.xml");
    TSessionManager m(true);
    m.LoadFromFile(file);
    TSession s(&m);
    s.SetName("First");
    s.Save(false);
    const std::string before = ReadWholeFile(file);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    s.SetName("Second");
    s.Save(false);
    EXPECT_TRUE(m.ReadOnly);
    EXPECT_EQ(ReadWholeFile(file), before);
    EXPECT_EQ(m.IndexOfSession("Second", skOwn), 1); // kept in memory meanwhile
    ::chmod(file.c_str(), 0600);
}

TEST_F(SessionsTest, SaveKeepsSessionsAnotherProgramWroteMeanwhile) {
    const std::string file = Path("Session.zvse");
    TSessionManager first(true), second(true);
    first.LoadFromFile(file);
    second.LoadFromFile(file);
    TSession a(&first), b(&second);
    a.SetName("From first");
    b.SetName("From second");
    a.Save(false);
    struct stat firstWrite {};
    ASSERT_EQ(::stat(file.c_str(), &firstWrite), 0);
    b.Save(false);
    // Within one tick of the file system's clock both writes get the same time.
    const struct timespec times[2] = {firstWrite.st_atim, firstWrite.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    a.SetExpandOnLoad(true);
    a.Save(false);
    TSessionManager back(true);
    back.LoadFromFile(file);
    EXPECT_GE(back.IndexOfSession("From first", skOwn), 0);
    EXPECT_GE(back.IndexOfSession("From second", skOwn), 0);

    // A deleted file empties the tree; one that never existed does not.
    fs::remove(file);
    std::vector<TSessionListItem> items;
    first.ListSessions(items, false);
    EXPECT_EQ(first.GetSessionCount(skOwn), 0);
}

TEST_F(SessionsTest, AFileMissingWhenASaveBeginsDropsNoSession) {
    const std::string file = Path("Session.zvse");
    TSessionManager manager(true);
    manager.LoadFromFile(file);
    TSession a(&manager);
    a.SetName("First");
    a.Save(false);
    // Moved away by another copy (a damaged file) or being replaced by a
    // sync tool just as this copy saves.
    fs::rename(file, Path("aside.zvse"));
    manager.AddSession("Second", true);
    manager.SaveToFile({}, sfAuto);
    TSessionManager back(true);
    back.LoadFromFile(file);
    EXPECT_GE(back.IndexOfSession("First", skOwn), 0);
    EXPECT_GE(back.IndexOfSession("Second", skOwn), 0);
}

TEST_F(SessionsTest, ProcessesSavingAtOnceKeepEachOthersSessions) {
    // A few sessions per save keeps the run short and still interleaves the saves.
    constexpr int kChildren = 2, kSessions = 200, kSessionsPerSave = 4;
    for (const char* name : {"Sessions.xml", "Session.zvse"}) {
        SCOPED_TRACE(name);
        const std::string file = Path(name);
        {
            TSessionManager setup(true);
            setup.LoadFromFile(file);
            for (const char* kept : {"Kept", "Doomed"}) {
                TSession s(&setup);
                s.SetName(kept);
                s.LeftFolder = std::string("/") + kept;
                s.Save(false);
            }
        }
        ASSERT_TRUE(RunInForkedChildren(kChildren, [&](int child) {
            TSessionManager manager(true);
            manager.LoadFromFile(file);
            for (int i = 0; i < kSessions; ++i) {
                if (child == 1 && i == kSessions / 2) manager.DeleteSession("Doomed");
                manager.AddSession(Numbered(Numbered("c", child) + "-", i), false)
                    ->SetString("1", Numbered("/left/", i));
                if (i % kSessionsPerSave == kSessionsPerSave - 1) manager.SaveToFile({}, sfAuto);
            }
            if (manager.ReadOnly) throw std::runtime_error("a save failed");
        }));
        TSessionManager back(true);
        back.LoadFromFile(file);
        EXPECT_EQ(back.GetSessionCount(skOwn), kChildren * kSessions + 1);
        for (int child = 0; child < kChildren; ++child)
            for (int i = 0; i < kSessions; ++i)
                EXPECT_EQ(
                    back.GetLeftBaseFolder(Numbered(Numbered("c", child) + "-", i), skOwn),
                    Numbered("/left/", i));
        EXPECT_EQ(back.GetLeftBaseFolder("Kept", skOwn), "/Kept");
        EXPECT_LT(back.IndexOfSession("Doomed", skOwn), 0);
    }
}

// ---- Names, locking, defaults -------------------------------------------------------------

TEST_F(SessionsTest, ReservedNamesAndNameLength) {
    struct Row {
        std::string typed;
        std::string stored;
        std::string shown;
    };
    const Row rows[] = {
        {"<untitled>", UntitledSessionName, "<untitled>"},
        {"<UnTitled>", UntitledSessionName, "<untitled>"},
        {"<DEFAULT>", DefaultSessionName, "<default>"},
        {"untitled", "untitled", "untitled"},
        {std::string(255, 'n'), std::string(255, 'n'), std::string(255, 'n')},
    };
    EXPECT_EQ(UntitledSessionName, std::string("!untitled!\x07"));
    EXPECT_EQ(DefaultSessionName, std::string("!default!\x07"));
    TSessionManager m(true);
    TSession s(&m);
    for (const Row& r : rows) {
        s.SetName(r.typed);
        EXPECT_EQ(s.Name, r.stored);
        EXPECT_EQ(s.GetDisplayName(), r.shown);
    }
    EXPECT_THROW(s.SetName(std::string(256, 'n')), EZVException);
    // 128 two-byte letters would not fit the binary file's name field.
    std::string wide;
    for (int i = 0; i < 128; ++i)
        wide += "\xC3\xA9";
    EXPECT_THROW(s.SetName(wide), EZVException);
}

TEST_F(SessionsTest, ReservedNamesSurviveBothFormsAndTheUntitledEntryIsReplaced) {
    for (const char* file : {"Sessions.xml", "Session.zvse"}) {
        SCOPED_TRACE(file);
        TSessionManager m(true);
        m.LoadFromFile(Path(file));
        TSession s(&m);
        s.SetName("<Untitled>");
        s.LeftFolder = "/u";
        s.Save(false);
        s.SetExpandOnLoad(true);
        s.SaveAsDefault(); // the defaults do not remove the untitled entry
        EXPECT_GE(m.IndexOfSession(UntitledSessionName, skOwn), 0);

        TSessionManager back(true);
        back.LoadFromFile(Path(file));
        EXPECT_EQ(back.GetSessionCount(skOwn), 2);
        EXPECT_EQ(back.GetSessionName(0, skOwn), UntitledSessionName);
        EXPECT_EQ(back.GetSessionName(1, skOwn), DefaultSessionName);
        EXPECT_EQ(back.GetSessionName(2, skOwn), "");
        EXPECT_EQ(back.GetLeftBaseFolder(DefaultSessionName, skOwn), "");

        TSession named(&back);
        named.SetName("Named");
        named.Save(false); // a new session does remove it
        EXPECT_EQ(back.IndexOfSession(UntitledSessionName, skOwn), -1);
        EXPECT_GE(back.IndexOfSession(DefaultSessionName, skOwn), 0);
        EXPECT_FALSE(back.RemoveUntitled());
    }
}

TEST_F(SessionsTest, DefaultsFillUnknownSessionsAndLoadDefaults) {
    TSessionManager m(true);
    m.LoadFromFile(Path("Sessions.xml"));
    TSession d(&m);
    d.SetLocked(true);
    d.SetExpandOnLoad(true);
    d.SetSideFlag(1, true);
    d.CompareCriteria->SetTolerance(9);
    d.CompareCriteria->MarkModified(true);
    d.SaveAsDefault();
    EXPECT_TRUE(d.CompareCriteria->Modified()); // the mark it had before stays
    EXPECT_TRUE(d.Modified);                    // and so do the session's flags
    EXPECT_EQ(m.GetSessionParams(DefaultSessionName, skOwn)->IndexOfName("RO"), -1);

    TSession s(&m);
    s.StoredLeftFolder = "/stale";
    s.LoadSettings("Missing", skShared);
    EXPECT_EQ(s.Name, UntitledSessionName);
    EXPECT_EQ(s.Kind, skOwn);
    EXPECT_TRUE(s.ExpandOnLoad);
    EXPECT_TRUE(s.GetSideFlag(1));
    EXPECT_EQ(s.CompareCriteria->Tolerance(), 9);
    EXPECT_EQ(s.StoredLeftFolder, "");
    EXPECT_FALSE(s.IsChanged());

    TSession fresh(&m);
    fresh.SetLocked(true);
    fresh.LoadDefaults();
    EXPECT_FALSE(fresh.Locked);
    EXPECT_TRUE(fresh.ExpandOnLoad);
    EXPECT_EQ(fresh.CompareCriteria->Tolerance(), 9);
}

TEST_F(SessionsTest, AbsentIntegersReadAsZeroButAutoScanAsOn) {
    TSessionManager m(true);
    m.AddSession("Bare", false)->SetString("1", "/b");
    TSession s(&m);
    s.SetAutoScan(false);
    s.SetLocked(true);
    s.Load("Bare", skOwn);
    EXPECT_TRUE(s.AutoScan());
    EXPECT_FALSE(s.Locked);
    EXPECT_FALSE(s.GetSideFlag(1));
    EXPECT_EQ(s.LeftFolder, "/b");
    EXPECT_EQ(s.RightFolder, "");
}

TEST_F(SessionsTest, LockedSessionsAreMarkedAndListedWithShared) {
    TSessionManager m(true);
    m.LoadFromFile(Path("Sessions.xml"));
    for (const char* name : {"beta", "Alpha", "delta"}) {
        TSession s(&m);
        s.SetName(name);
        s.SetLocked(std::string(name) == "beta");
        s.Save(false);
    }
    {
        TSessionManager other(true);
        other.AddSession("Gamma", false)->SetString("2", "/g");
        other.AddSession("alpha", false);
        other.SaveToFile(Path("Shared.xml"), sfAuto);
        other.SaveToFile(Path("Shared.zvse"), sfAuto);
    }
    for (const char* shared : {"Shared.xml", "Shared.zvse"}) {
        SCOPED_TRACE(shared);
        m.LoadSharedSessions(Path(shared));
        EXPECT_TRUE(m.IsSessionLocked("BETA"));
        EXPECT_FALSE(m.IsSessionLocked("delta"));
        EXPECT_EQ(m.IndexOfSession("gamma", skShared), 0);
        EXPECT_EQ(m.IndexOfSession("gamma", skOwn), -1);
        EXPECT_EQ(m.IndexOfSession("gamma", 3), -1);
        EXPECT_EQ(m.GetRightBaseFolder("Gamma", skShared), "/g");

        std::vector<TSessionListItem> items;
        m.RecentSessions.clear();
        EXPECT_EQ(m.ListSessions(items, false), 0);
        const std::vector<TSessionListItem> expected{
            {UntitledSessionName, skOwn},        {"Alpha", skOwn}, {"alpha", skShared},
            {"beta", skOwn + LockedSessionMark}, {"delta", skOwn}, {"Gamma", skShared}};
        EXPECT_EQ(items, expected);

        // The shared one becomes the most recent only when no own one has the name.
        EXPECT_TRUE(m.LookupSession("ALPHA"));
        EXPECT_EQ(m.RecentSessions.front(), (TRecentSession{"Alpha", skOwn}));
        EXPECT_TRUE(m.LookupSession("gamma"));
        EXPECT_EQ(m.RecentSessions.front(), (TRecentSession{"Gamma", skShared}));
        EXPECT_FALSE(m.LookupSession("nobody"));
        EXPECT_EQ(m.ListSessions(items, false), 4);
        EXPECT_EQ(items[4].Name, "Gamma");

        // A shared session is never written.
        TSession g(&m);
        g.Load("Gamma", skShared);
        g.SetExpandOnLoad(true);
        g.Save(false);
        EXPECT_EQ(m.IndexOfSession("Gamma", skOwn), -1);
    }
    // A shared file in binary form must begin with its header.
    WriteFileAtomically(Path("NoHeader.zvse"), ListBytes(m.OwnSessions));
    m.LoadSharedSessions(Path("NoHeader.zvse"));
    EXPECT_EQ(m.GetSessionCount(skShared), 0);
    m.LoadSharedSessions(Path("Missing.xml"));
    EXPECT_EQ(m.GetSessionCount(skShared), 0);
    EXPECT_TRUE(presenter_.texts.empty());
}

TEST_F(SessionsTest, DeletingSessionsKeepsSharedRecents) {
    TSessionManager m(true);
    m.LoadFromFile(Path("Sessions.xml"));
    for (const char* name : {"One", "Two"}) {
        TSession s(&m);
        s.SetName(name);
        s.Save(true);
    }
    m.SharedSessions.Add(std::make_unique<TListParameter>("Two"));
    m.AddRecentSession("Two", skShared);
    m.DeleteSession("One");
    EXPECT_EQ(m.RecentSessions, (std::vector<TRecentSession>{{"Two", skShared}, {"Two", skOwn}}));
    TSessionManager back(true);
    back.LoadFromFile(Path("Sessions.xml"));
    EXPECT_EQ(back.IndexOfSession("One", skOwn), -1);
    m.DeleteAllSessions();
    EXPECT_EQ(m.GetSessionCount(skOwn), 0);
    EXPECT_EQ(m.RecentSessions.size(), 2u); // "Two" is a shared session's name
}

TEST_F(SessionsTest, RenameMovesTheSessionInOneWriteOfTheFile) {
    const std::string file = Path("Sessions.xml");
    TSessionManager m(true);
    m.LoadFromFile(file);
    TSession other(&m);
    other.SetName("Other");
    other.Save(false);
    TSession work(&m);
    Fill(work, "Work");
    work.SetLocked(false);
    work.Save(true);

    struct Row {
        std::string to;      // typed new name
        std::string stored;  // name the file holds afterwards
        int32_t sessions;    // own sessions in the file afterwards
    };
    const Row rows[] = {
        {"Job", "Job", 2},
        {"JOB", "JOB", 2},                       // its own name in other letter case
        {"<untitled>", UntitledSessionName, 2},  // the reserved name
        {"other", "other", 1},                   // replaces the session of that name
    };
    std::string from = "Work";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.to);
        work.Rename(r.to, false);
        TSessionManager back(true);
        back.LoadFromFile(file);
        EXPECT_EQ(back.GetSessionCount(skOwn), r.sessions);
        const int32_t index = back.IndexOfSession(r.stored, skOwn);
        ASSERT_GE(index, 0);
        EXPECT_EQ(back.GetSessionName(index, skOwn), r.stored);
        if (CompareTextIgnoreCase(from, r.stored) != 0) {
            EXPECT_EQ(back.IndexOfSession(from, skOwn), -1);
        }
        TSession read(&back);
        read.Load(r.stored, skOwn);
        EXPECT_EQ(read.LeftFolder, work.LeftFolder);
        EXPECT_EQ(CriteriaBytes(read), CriteriaBytes(work));
        // The recent entry follows the session.
        EXPECT_EQ(m.RecentSessions.front(), (TRecentSession{r.stored, skOwn}));
        from = r.stored;
    }

    // A name too long changes nothing.
    EXPECT_THROW(work.Rename(std::string(256, 'n'), false), EZVException);
    EXPECT_EQ(work.Name, "other");
    EXPECT_GE(m.IndexOfSession("other", skOwn), 0);

    // When the file cannot be written the session stays in it under its old
    // name: nothing was deleted from the file before the write.
    const std::string before = ReadWholeFile(file);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    work.Rename("Renamed", false);
    EXPECT_EQ(ReadWholeFile(file), before);
    ::chmod(file.c_str(), 0600);
    TSessionManager back(true);
    back.LoadFromFile(file);
    EXPECT_GE(back.IndexOfSession("other", skOwn), 0);
}

// ---- Recent lists ---------------------------------------------------------------------------

TEST_F(SessionsTest, RecentSessionsAreKeptInTheSettingsStore) {
    MRUSize = 4;
    {
        TSessionManager m;
        m.LoadFromFile(Path("Sessions.xml"));
        for (const char* name : {"s1", "s2", "s3", "s4", "s5"}) {
            TSession s(&m);
            s.SetName(name);
            s.Save(true);
        }
        EXPECT_EQ(m.RecentSessions,
                  (std::vector<TRecentSession>{{"s5", 1}, {"s4", 1}, {"s3", 1}, {"s2", 1}}));
        m.SharedSessions.Add(std::make_unique<TListParameter>("Team"));
        EXPECT_TRUE(m.LookupSession("team"));
        m.OwnSessions.Delete(m.IndexOfSession("s4", skOwn));
        m.AddRecentSession("s3", skOwn); // a deleted session's entry goes at the next use
        EXPECT_EQ(m.RecentSessions, (std::vector<TRecentSession>{{"s3", 1}, {"Team", 2}, {"s5", 1}}));
        std::string name;
        int32_t kind = 0;
        m.GetLastSession(name, kind);
        EXPECT_EQ(name, "s3");
        EXPECT_EQ(kind, skOwn);
    }
    const std::string text = settingsText();
    EXPECT_NE(text.find("_s3"), std::string::npos);
    EXPECT_NE(text.find("*Team"), std::string::npos);
    TSessionManager later; // the program's manager reads them at creation
    EXPECT_EQ(later.RecentSessions, (std::vector<TRecentSession>{{"s3", 1}, {"Team", 2}, {"s5", 1}}));
    TSessionManager temporary(true);
    EXPECT_TRUE(temporary.RecentSessions.empty());

    // The untitled session stays only at the front.
    later.AddSession(UntitledSessionName, false);
    later.AddSession("s3", false);
    later.AddRecentSession(UntitledSessionName, skOwn);
    EXPECT_EQ(later.RecentSessions.front().Name, UntitledSessionName);
    later.AddRecentSession("s3", skOwn);
    EXPECT_EQ(later.RecentSessions, (std::vector<TRecentSession>{{"s3", 1}}));
}

TEST_F(SessionsTest, OldRecentKeysAreReadOnceAndRemoved) {
    {
        TSettingsKeyGuard g(*GlobalSettings, "\\RecentSessions");
        GlobalSettings->WriteString("1", "*Shared one");
        GlobalSettings->WriteString("2", "_Own one");
        g.Close();
        TSettingsKeyGuard b(*GlobalSettings, "\\RecentBase");
        GlobalSettings->WriteString("1", "/old/base");
        b.Close();
        TSettingsKeyGuard f(*GlobalSettings, "\\RecentFTP");
        GlobalSettings->WriteString("1", "ftp://me:pw@old.site/d");
        f.Close();
    }
    TSessionManager m;
    EXPECT_EQ(m.RecentSessions, (std::vector<TRecentSession>{{"Shared one", 2}, {"Own one", 1}}));
    EXPECT_EQ(m.RecentLeft, (TStringList{"/old/base"}));
    EXPECT_EQ(m.RecentRight, (TStringList{"/old/base"}));
    EXPECT_EQ(m.RecentFTP, (TStringList{"ftp://me@old.site/d"}));
    for (const char* key : {"\\RecentSessions", "\\RecentBase", "\\RecentFTP"})
        EXPECT_FALSE(GlobalSettings->KeyExists(key)) << key;
    TSessionManager again;
    EXPECT_EQ(again.RecentSessions, m.RecentSessions);
    EXPECT_EQ(again.RecentRight, m.RecentRight);
    EXPECT_EQ(settingsText().find("pw@"), std::string::npos);
}

TEST_F(SessionsTest, RecentMenuCaptionsAndNamesBack) {
    MRUSize = 12;
    TSessionManager m(true);
    const std::vector<std::string> names{"a&b", "s2", "s3", "s4", "s5",
                                         "s6",  "s7", "s8", "s9", "ten && more"};
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        m.AddSession(*it, false);
        m.AddRecentSession(*it, skOwn);
    }
    m.RecentSessions.insert(m.RecentSessions.begin() + 3, TRecentSession{"gone", skOwn});
    const std::vector<TRecentMenuItem> items = m.RecentMenuItems();
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[0], (TRecentMenuItem{"&1 a&&b", skOwn}));
    EXPECT_EQ(items[3].Caption, "&4 s4");
    EXPECT_EQ(items[9].Caption, "10 ten &&&& more");
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(TSessionManager::SessionNameFromCaption(items[i].Caption), names[i]);
}

TEST_F(SessionsTest, RecentFoldersPerSide) {
    TSessionManager m;
    m.AddRecentFolder("", 3);
    m.AddRecentFolder("/both", 3);
    m.AddRecentFolder("/left", 1);
    m.AddRecentFolder("/Both", 2); // local names keep their letter case
    m.AddRecentFTPSite("ftp://site/");
    TSessionManager later;
    EXPECT_EQ(later.RecentLeft, (TStringList{"/left", "/both"}));
    EXPECT_EQ(later.RecentRight, (TStringList{"/Both", "/both"}));
    EXPECT_EQ(later.RecentFTP, (TStringList{"ftp://site/"}));
}

// Two windows, each with its own manager since it started, load comparisons
// in turn: each adds its pair to the lists as stored, so neither drops the
// other's and the lists stay paired.
TEST_F(SessionsTest, RecentFoldersOfTwoManagersStayPaired) {
    TSessionManager a, b;
    a.AddRecentFolders("/a/left", "/a/right");
    b.AddRecentFolders("/b/left", "/b/right");
    a.AddRecentFolders("/a2/left", "/a2/right");
    EXPECT_EQ(a.RecentLeft, (TStringList{"/a2/left", "/b/left", "/a/left"}));
    TSessionManager later;
    EXPECT_EQ(later.RecentLeft, (TStringList{"/a2/left", "/b/left", "/a/left"}));
    EXPECT_EQ(later.RecentRight, (TStringList{"/a2/right", "/b/right", "/a/right"}));
}

// ---- Passwords ---------------------------------------------------------------------------------

TEST(StripFTPPasswordTest, OnlyThePasswordGoes) {
    const std::pair<std::string, std::string> rows[] = {
        {"ftp://user:secret@host/x", "ftp://user@host/x"},
        {"FTP://user:secret@host", "FTP://user@host"},
        {"ftp://user:secret@host:2121/d/e", "ftp://user@host:2121/d/e"},
        {"ftp://us@er:se@cret@host/x", "ftp://us@er@host/x"},
        {"ftp://user:se/cret@host/x", "ftp://user@host/x"},
        {"ftp:\\\\user:secret@host\\x", "ftp:\\\\user@host\\x"},
        {"ftp://user@host/x", "ftp://user@host/x"},
        {"ftp://host:21/dir@x", "ftp://host:21/dir@x"},
        {"ftp://host/a:b@c", "ftp://host/a:b@c"},
        {"/home/user:secret@host", "/home/user:secret@host"},
        {"", ""},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(StripFTPPassword(in), out) << in;
}

TEST_F(SessionsTest, PasswordsAreNeitherStoredInSessionsNorInRecentLists) {
    for (const char* file : {"Sessions.xml", "Session.zvse"}) {
        SCOPED_TRACE(file);
        TSessionManager m;
        m.LoadFromFile(Path(file));
        TSession s(&m);
        s.SetName("Remote");
        s.LeftFolder = "ftp://me:secret@ftp.example/pub";
        s.RightFolder = "/local";
        s.Save(true);
        EXPECT_EQ(s.LeftFolder, "ftp://me:secret@ftp.example/pub"); // the open comparison keeps it
        m.AddRecentFolder(s.LeftFolder, 3);
        m.AddRecentFTPSite("ftp://me:secret@ftp.example");
        EXPECT_EQ(m.GetLeftBaseFolder("Remote", skOwn), "ftp://me@ftp.example/pub");
        EXPECT_EQ(ReadWholeFile(Path(file)).find("secret"), std::string::npos);
        EXPECT_EQ(settingsText().find("secret"), std::string::npos);
        EXPECT_EQ(m.RecentFTP.front(), "ftp://me@ftp.example");
    }
}

} // namespace
