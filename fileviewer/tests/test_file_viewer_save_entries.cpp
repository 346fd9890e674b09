// Saving a side that is a member of a real zip archive or a file of a real
// FTP server: written through its storage, and a refused write that keeps
// the old file and the edits or goes to a new location the user picks.
#include "test_file_viewer_support.h"

#include "dlgSaveFiles.h"
#include "entAbArchiveFormats.h"
#include "entFTP.h"
#include "entStreamCache.h"
#include "zvAtomicFile.h"
#include "zvProcess.h"
#include "zvTestDialogs.h"
#include "zvTestFtpServer.h"

#include <QPushButton>
#include <QTest>

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace viewertest;

namespace {

const char* const Relocate = "An error was encountered while saving.  Please select a new save location.";

class FileViewerSaveEntriesTest : public FileViewerTest {
protected:
    void TearDown() override {
        TZipArchive::SetSaveFaultHook(nullptr);
        FileViewerTest::TearDown();
        FreeStreamCache();
        ClearRunOnlyFTPPasswords();
    }

    // A zip holding these members, made with libzip.
    std::string MakeZip(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& members) {
        const std::string path = (tmp.Path() / name).string();
        int error = 0;
        zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        EXPECT_NE(z, nullptr);
        for (const auto& [member, data] : members) {
            void* copy = std::malloc(data.size() + 1);
            std::memcpy(copy, data.data(), data.size());
            zip_source_t* source = zip_source_buffer(z, copy, data.size(), 1);
            EXPECT_GE(zip_file_add(z, member.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << member;
        }
        EXPECT_EQ(zip_close(z), 0);
        return path;
    }
    // A member's bytes as libzip reads them; "<missing>" when there is none.
    static std::string Member(const std::string& zipPath, const std::string& member) {
        int error = 0;
        zip_t* z = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
        if (!z) return "<no archive>";
        std::string data = "<missing>";
        zip_stat_t st;
        if (zip_stat(z, member.c_str(), 0, &st) == 0) {
            zip_file_t* f = zip_fopen(z, member.c_str(), 0);
            data.assign(static_cast<size_t>(st.size), '\0');
            if (!f || zip_fread(f, data.data(), st.size) != static_cast<zip_int64_t>(st.size))
                data = "<unreadable>";
            if (f) zip_fclose(f);
        }
        zip_discard(z);
        return data;
    }

    TFileViewerForm& ShownPair(const std::string& left, const std::string& right) {
        TFileViewerForm& viewer = OpenAndWait(left, right);
        viewer.show();
        QCoreApplication::processEvents();
        viewer.List(1)->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        return viewer;
    }
    // Cuts the left side's line shown at item.
    static void CutLeftLine(TFileViewerForm& viewer, int32_t item) {
        viewer.GoToItem(item, false);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X, Qt::ControlModifier);
        QCoreApplication::processEvents();
        ASSERT_TRUE(viewer.Comparison().HasEdits(1));
    }
    static void CtrlS(TFileViewerForm& viewer) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : viewer.List(1);
        QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier);
        QCoreApplication::processEvents();
    }
    // The new-location dialog is cancelled, and then the prompt that offers another try.
    static void CancelNewLocation() {
        WhenShown<TZVSaveDialog>([](TZVSaveDialog* d) {
            WhenShown<TSaveFilesDlg>(
                [](TSaveFilesDlg* s) { QTest::mouseClick(s->CancelBtn, Qt::LeftButton); });
            d->reject();
        });
    }

    const std::string before = "one\ntwo\nthree\n";
    const std::string after = "one\nthree\n";
};

TEST_F(FileViewerSaveEntriesTest, CtrlSWritesAnArchiveMemberInPlaceKeepsTheOthersAndReloadsFromIt) {
    for (const std::string member : {"left.txt", "deeper/folder/left.txt"}) {
        SCOPED_TRACE(member);
        const std::string zipPath =
            MakeZip("t.zip", {{member, before}, {"other.bin", std::string("x\0y", 3)}});
        const std::string memberPath = zipPath + "/" + member;
        TFileViewerForm& viewer = ShownPair(memberPath, Write("right.txt", after));
        ASSERT_EQ(viewer.GetEntry(1)->GetFullPath(), memberPath);
        ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
        CtrlS(viewer);
        EXPECT_EQ(boxes.shows, 0) << boxes.LastText();
        EXPECT_EQ(Member(zipPath, member), after);
        EXPECT_EQ(Member(zipPath, "other.bin"), std::string("x\0y", 3));
        EXPECT_EQ(ReadWholeFile((tmp.Path() / "right.txt").string()), after)
            << "an unedited side is not written";
        // The pair is loaded again from the archive: equal now.
        QCoreApplication::processEvents();
        WaitDone(viewer);
        EXPECT_TRUE(viewer.IsLoaded());
        EXPECT_FALSE(viewer.Comparison().HasEdits(3));
        EXPECT_EQ(viewer.Comparison().GetResult(), tcrSame);
        EXPECT_EQ(viewer.GetEntry(1)->GetFullPath(), memberPath);
        viewers.clear();
        boxes.Clear();
    }
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path()))
        EXPECT_FALSE(IsOwnTemporaryName(e.path().filename().string())) << e.path();
}

TEST_F(FileViewerSaveEntriesTest, ARefusedWriteWithTheNewLocationCancelledKeepsTheArchiveAndTheEdits) {
    struct TCase {
        const char* what;
        bool zip; // else a tar, which is never written
        const char* cause;
    };
    const TCase cases[] = {
        {"a zip whose new bytes are refused", true, "Error saving"},
        {"a tar archive", false, "read-only archives is not supported"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string archive;
        if (c.zip) {
            archive = MakeZip("t.zip", {{"left.txt", before}, {"b.txt", "bee\n"}});
            TZipArchive::SetSaveFaultHook([](int64_t written) { return written >= 10; });
        } else {
            Write("left.txt", before);
            ASSERT_EQ(ExecuteProcess({"tar", "-cf", "t.tar", "left.txt"}, tmp.Path().string(), true, true),
                      0);
            archive = (tmp.Path() / "t.tar").string();
        }
        const std::string original = ReadWholeFile(archive);
        TFileViewerForm& viewer = ShownPair(archive + "/left.txt", Write("right.txt", after));
        ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
        const size_t messagesBefore = messages.size();
        CancelNewLocation();
        CtrlS(viewer);
        ASSERT_EQ(boxes.shows, 1);
        EXPECT_EQ(boxes.LastText().rfind(Relocate, 0), 0u) << boxes.LastText();
        EXPECT_NE(boxes.LastText().find(c.cause), std::string::npos) << boxes.LastText();
        EXPECT_EQ(ReadWholeFile(archive), original) << "the archive stays byte for byte";
        ExpectLeftEditsKept(viewer, messagesBefore);
        if (c.zip) {
            // Once the archive takes writes again the same edits save.
            TZipArchive::SetSaveFaultHook(nullptr);
            boxes.Clear();
            viewer.SaveClick();
            EXPECT_EQ(boxes.shows, 0) << boxes.LastText();
            EXPECT_EQ(Member(archive, "left.txt"), after);
            EXPECT_EQ(Member(archive, "b.txt"), "bee\n");
        }
        viewers.clear();
        boxes.Clear();
    }
}

TEST_F(FileViewerSaveEntriesTest, ARefusedArchiveWriteGoesToTheNewLocationPickedWhichTheSideThenShows) {
    const std::string zipPath = MakeZip("t.zip", {{"left.txt", before}});
    const std::string original = ReadWholeFile(zipPath);
    TFileViewerForm& viewer = ShownPair(zipPath + "/left.txt", Write("right.txt", after));
    ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
    TZipArchive::SetSaveFaultHook([](int64_t) { return true; });
    const std::string rescued = (tmp.Path() / "rescued.txt").string();
    WhenShown<TZVSaveDialog>([&](TZVSaveDialog* d) {
        // Opened beside the archive, under the member's name.
        EXPECT_EQ(d->directory().absolutePath().toStdString(), tmp.Path().string());
        ChooseFileWhenListed(d, QString::fromStdString(rescued));
        QMetaObject::invokeMethod(d, "accept");
    });
    CtrlS(viewer);
    ASSERT_EQ(boxes.shows, 1);
    EXPECT_EQ(boxes.LastText().rfind(Relocate, 0), 0u) << boxes.LastText();
    EXPECT_EQ(ReadWholeFile(rescued), after);
    EXPECT_EQ(ReadWholeFile(zipPath), original);
    QCoreApplication::processEvents();
    WaitDone(viewer);
    EXPECT_EQ(viewer.GetEntry(1)->GetFullPath(), rescued);
    EXPECT_FALSE(viewer.Comparison().HasEdits(3));
    EXPECT_EQ(viewer.Comparison().GetResult(), tcrSame);
}

TEST_F(FileViewerSaveEntriesTest, AnFtpSideIsUploadedAndARefusedUploadKeepsTheServersFileAndTheEdits) {
    if (!TTestFtpServer::Available()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    const std::filesystem::path served = tmp.Path() / "srv";
    std::filesystem::create_directories(served);
    TTestFtpServer server(served.string(), tmp.Path().string(), "user", "pw-Secret9");
    const std::string site = "@127.0.0.1:" + std::to_string(server.Port()) + "/";
    struct TCase {
        const char* what;
        std::string login; // the anonymous login may only read
        bool saved;
    };
    const TCase cases[] = {
        {"a user who may write", "user:pw-Secret9", true},
        {"an anonymous reader", "anonymous:guest", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(served / "left.txt", std::ios::binary) << before;
        TFileViewerForm& viewer =
            ShownPair("ftp://" + c.login + site + "left.txt", Write("right.txt", after));
        ASSERT_TRUE(viewer.IsLoaded());
        ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
        const size_t messagesBefore = messages.size();
        if (!c.saved) CancelNewLocation();
        CtrlS(viewer);
        EXPECT_EQ(ReadWholeFile((served / "left.txt").string()), c.saved ? after : before);
        if (c.saved) {
            EXPECT_EQ(boxes.shows, 0) << boxes.LastText();
            QCoreApplication::processEvents();
            WaitDone(viewer);
            EXPECT_FALSE(viewer.Comparison().HasEdits(3));
            EXPECT_EQ(viewer.Comparison().GetResult(), tcrSame) << "reloaded from the server";
        } else {
            ASSERT_EQ(boxes.shows, 1);
            EXPECT_EQ(boxes.LastText().rfind(Relocate, 0), 0u) << boxes.LastText();
            ExpectLeftEditsKept(viewer, messagesBefore);
            // What is read of the site again is the server's file, not the refused text.
            TEntryRef again(FactoryOpenPath("ftp://" + c.login + site + "left.txt"));
            ASSERT_NE(again.get(), nullptr);
            std::unique_ptr<TStream> in = again.get()->OpenRead();
            std::string read(static_cast<size_t>(in->GetSize()), '\0');
            in->ReadBuffer(read.data(), static_cast<int32_t>(read.size()));
            EXPECT_EQ(read, before);
        }
        viewers.clear();
        boxes.Clear();
    }
}

} // namespace
