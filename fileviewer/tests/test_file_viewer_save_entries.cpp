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
#include <map>

using namespace viewertest;

namespace {

// Only the start of the box text. The tests match it with rfind at position 0, so what follows may
// vary, and the cause of the refusal is looked for separately.
const char* const Relocate = "An error was encountered while saving.  Please select a new save location.";

// Works on real archives in the test's temporary folder: MakeZip builds one, ShownPair opens a
// member as the left side, CutLeftLine edits it and CtrlS saves it. Member and MemberMarks then
// read the result through libzip directly, so these checks do not rest on the viewer's own archive
// code. Side 1 is the left side throughout.
class FileViewerSaveEntriesTest : public FileViewerTest {
protected:
    // The hook is static and would go on refusing writes in later tests, so it is cleared first.
    // The base class then closes the windows, and only after that are the stream cache and the
    // passwords dropped, which do not belong to one window.
    void TearDown() override {
        TZipArchive::SetSaveFaultHook(nullptr);
        FileViewerTest::TearDown();
        FreeStreamCache();
        ClearRunOnlyFTPPasswords();
    }

    // A zip holding these members, made with libzip; marked members get
    // those DOS attributes (and a mode without write bits for read-only).
    std::string MakeZip(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& members,
                        const std::map<std::string, uint32_t>& marked = {}) {
        const std::string path = (tmp.Path() / name).string();
        int error = 0;
        // Truncating matters because the loops reuse the name t.zip: each round starts from an
        // empty archive instead of adding to the last one.
        zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        EXPECT_NE(z, nullptr);
        for (const auto& [member, data] : members) {
            // libzip reads the buffer only when the archive is closed and, with the last argument
            // of zip_source_buffer set to 1, frees it itself, so the buffer must come from malloc.
            // The spare byte keeps the requested size above zero for an empty member.
            void* copy = std::malloc(data.size() + 1);
            std::memcpy(copy, data.data(), data.size());
            zip_source_t* source = zip_source_buffer(z, copy, data.size(), 1);
            const zip_int64_t index = zip_file_add(z, member.c_str(), source, ZIP_FL_ENC_UTF_8);
            EXPECT_GE(index, 0) << member;
            if (auto it = marked.find(member); it != marked.end()) {
                // For 0x01 the mode is 0100444 and the stored value 0x81240001; for 0x04 they are
                // 0100644 and 0x81A40004. The upper 16 bits carry the Unix mode, the low byte the
                // DOS attributes.
                const uint32_t mode = (it->second & 1) ? 0100444 : 0100644;
                EXPECT_EQ(zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0,
                                                           ZIP_OPSYS_UNIX, (mode << 16) | it->second),
                          0);
            }
        }
        // Until here the members are only queued. The archive reaches the disk in this call, so
        // its result tells whether there is a file at the returned path.
        EXPECT_EQ(zip_close(z), 0);
        return path;
    }
    // A member's bytes as libzip reads them; "<missing>" when there is none.
    static std::string Member(const std::string& zipPath, const std::string& member) {
        int error = 0;
        zip_t* z = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
        // Failures come back as marker texts, so the caller's EXPECT_EQ prints which one it was
        // beside the bytes it wanted.
        if (!z) return "<no archive>";
        std::string data = "<missing>";
        zip_stat_t st;
        if (zip_stat(z, member.c_str(), 0, &st) == 0) {
            zip_file_t* f = zip_fopen(z, member.c_str(), 0);
            // The length comes from the archive's directory, and a read that returns another count
            // is reported as unreadable, so a damaged member cannot pass for a shorter text. NUL
            // bytes are kept.
            data.assign(static_cast<size_t>(st.size), '\0');
            if (!f || zip_fread(f, data.data(), st.size) != static_cast<zip_int64_t>(st.size))
                data = "<unreadable>";
            if (f) zip_fclose(f);
        }
        // Discarding closes the archive without writing anything back, so looking at a member
        // leaves the file as the save left it.
        zip_discard(z);
        return data;
    }

    // A member's DOS attributes and the write bits of its mode.
    static std::pair<uint32_t, uint32_t> MemberMarks(const std::string& zipPath, const std::string& member) {
        int error = 0;
        zip_t* z = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
        if (!z) return {0xFFFFFFFF, 0};
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        const zip_int64_t index = zip_name_locate(z, member.c_str(), 0);
        // The index is tested first, because the -1 of a missing member would turn into a huge
        // unsigned number. The all-ones value set here leaves the function as 0xFF and 0222, and
        // no case expects 0xFF as the attributes.
        if (index < 0 || zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(index), 0, &opsys,
                                                          &attributes) != 0)
            attributes = 0xFFFFFFFF;
        zip_discard(z);
        // A stored 0x81A40004 gives 0x04 and 0200, the one write bit of 0644; 0x81240001 gives
        // 0x01 and 0.
        return {attributes & 0xFF, (attributes >> 16) & 0222};
    }

    // The window is shown and its events are run before the focus is set, since a widget in a
    // hidden window cannot hold the keyboard focus. CutLeftLine and CtrlS send their keys to
    // whatever has the focus, so they count on this.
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
        // Items count from 0 along the compared rows: with before on the left and after on the
        // right, item 1 is the row of the line two.
        viewer.GoToItem(item, false);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X, Qt::ControlModifier);
        QCoreApplication::processEvents();
        // A failed ASSERT leaves only this helper, which is why the callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to end the test too.
        ASSERT_TRUE(viewer.Comparison().HasEdits(1));
    }
    static void CtrlS(TFileViewerForm& viewer) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : viewer.List(1);
        QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier);
        QCoreApplication::processEvents();
    }
    // The new-location dialog is cancelled, and then the prompt that offers another try.
    static void CancelNewLocation() {
        // Must be called before the save, because the save itself brings up the dialog. For the
        // same reason the inner handler is set up before reject, which leads to the second prompt.
        WhenShown<TZVSaveDialog>([](TZVSaveDialog* d) {
            WhenShown<TSaveFilesDlg>(
                [](TSaveFilesDlg* s) { QTest::mouseClick(s->CancelBtn, Qt::LeftButton); });
            d->reject();
        });
    }

    // Cutting item 1 of before gives after, which is also the text of the right side. A pair that
    // was saved and loaded again must therefore compare as the same.
    const std::string before = "one\ntwo\nthree\n";
    const std::string after = "one\nthree\n";
};

TEST_F(FileViewerSaveEntriesTest, CtrlSWritesAnArchiveMemberInPlaceKeepsTheOthersAndReloadsFromIt) {
    // The nested name shows that a member is replaced under its whole path and not just its last
    // part.
    for (const std::string member : {"left.txt", "deeper/folder/left.txt"}) {
        SCOPED_TRACE(member);
        // The second member has a NUL in its middle and is built with its length of 3; without the
        // length the string would end after the x.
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
        // The window goes before the next round replaces t.zip, and the boxes are cleared so that
        // the next count of 0 speaks for that round alone.
        viewers.clear();
        boxes.Clear();
    }
    // All saves are over by now, so a temporary name still in the folder would have been left
    // behind by one of them.
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path()))
        EXPECT_FALSE(IsOwnTemporaryName(e.path().filename().string())) << e.path();
}

TEST_F(FileViewerSaveEntriesTest, AReadOnlyOrSystemMemberIsOverwrittenOnlyAfterYesAndKeepsItsMarkAsPreferred) {
    const std::string readOnly = " is read-only.  Are you sure you want to overwrite it?";
    const std::string system = " is a system file.  If you change it, your computer or one of its programs may no "
                               "longer work correctly.  Are you sure you want to overwrite it?";
    struct TCase {
        const char* what;
        uint32_t attributes;
        int answer;
        bool keepReadOnly;
        // Held by reference, so the two strings above must outlive the table.
        const std::string& question;
        uint32_t attributesAfter;
    };
    // The mark changes in one case only, an agreed overwrite with the preference off, where 0x01
    // becomes 0x00. The cancelled case expects 0x01 simply because nothing is written.
    const TCase cases[] = {
        {"read-only, cancelled", 0x01, mrCancel, true, readOnly, 0x01},
        {"read-only, kept so", 0x01, mrYes, true, readOnly, 0x01},
        {"read-only, made writable", 0x01, mrYes, false, readOnly, 0x00},
        {"a system file", 0x04, mrYes, true, system, 0x04},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        Preferences.KeepReadonlyOnSave = c.keepReadOnly;
        const std::string zipPath =
            MakeZip("t.zip", {{"left.txt", before}, {"b.txt", "bee\n"}}, {{"left.txt", c.attributes}});
        const std::string original = ReadWholeFile(zipPath);
        const std::string memberPath = zipPath + "/left.txt";
        TFileViewerForm& viewer = ShownPair(memberPath, Write("right.txt", after));
        ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
        const size_t messagesBefore = messages.size();
        // Queued before the key press, because the question comes up while the save is running.
        boxes.answers = {c.answer};
        const bool saved = c.answer == mrYes;
        // A declined overwrite is no save: the prompt offers another try.
        if (!saved)
            WhenShown<TSaveFilesDlg>([](TSaveFilesDlg* d) { QTest::mouseClick(d->CancelBtn, Qt::LeftButton); });
        CtrlS(viewer);
        ASSERT_EQ(boxes.shows, 1);
        EXPECT_EQ(boxes.LastText(), memberPath + c.question);
        if (saved) {
            EXPECT_EQ(Member(zipPath, "left.txt"), after);
            EXPECT_EQ(Member(zipPath, "b.txt"), "bee\n");
            const auto [attributes, writeBits] = MemberMarks(zipPath, "left.txt");
            EXPECT_EQ(attributes, c.attributesAfter);
            // With 0x04 or 0x00 bit 0 is clear and some write bit must be set; with 0x01 there
            // must be none.
            EXPECT_EQ(writeBits != 0, !(c.attributesAfter & 0x01)) << "the mode follows the mark";
            QCoreApplication::processEvents();
            WaitDone(viewer);
            EXPECT_FALSE(viewer.Comparison().HasEdits(3));
            EXPECT_EQ(viewer.Comparison().GetResult(), tcrSame);
        } else {
            EXPECT_EQ(ReadWholeFile(zipPath), original) << "the archive stays byte for byte";
            ExpectLeftEditsKept(viewer, messagesBefore);
        }
        viewers.clear();
        boxes.Clear();
    }
}

TEST_F(FileViewerSaveEntriesTest, ARefusedWriteWithTheNewLocationCancelledKeepsTheArchiveAndTheEdits) {
    struct TCase {
        const char* what;
        bool zip; // else a tar, which is never written
        // A part of the box text that tells the two refusals apart; both boxes begin with the same
        // sentence.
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
            // Refuses as soon as the count handed in reaches 10. The first local header of a zip
            // alone takes 30 bytes, so a rewritten archive cannot stay under that limit.
            TZipArchive::SetSaveFaultHook([](int64_t written) { return written >= 10; });
        } else {
            Write("left.txt", before);
            // Runs in the temporary folder, so the member is stored as plain left.txt and archive
            // + "/left.txt" finds it.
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
        // Shows that the refused save left the edits in a state that can still be saved. The tar
        // is left out because a second try would be refused as well.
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
    // Refuses every archive write, whatever the count. The hook stays set while the picked
    // location is written, so that write has to succeed without going through the zip.
    TZipArchive::SetSaveFaultHook([](int64_t) { return true; });
    const std::string rescued = (tmp.Path() / "rescued.txt").string();
    // The handler captures locals by reference, which holds because it runs inside CtrlS below,
    // while they are still alive.
    WhenShown<TZVSaveDialog>([&](TZVSaveDialog* d) {
        // Opened beside the archive, under the member's name.
        EXPECT_EQ(d->directory().absolutePath().toStdString(), tmp.Path().string());
        ChooseFileWhenListed(d, QString::fromStdString(rescued));
        // accept is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(d, "accept");
    });
    CtrlS(viewer);
    ASSERT_EQ(boxes.shows, 1);
    EXPECT_EQ(boxes.LastText().rfind(Relocate, 0), 0u) << boxes.LastText();
    EXPECT_EQ(ReadWholeFile(rescued), after);
    EXPECT_EQ(ReadWholeFile(zipPath), original);
    QCoreApplication::processEvents();
    WaitDone(viewer);
    // The side has moved from the archive to the picked file, and the reloaded pair is equal
    // because that file holds the edited text.
    EXPECT_EQ(viewer.GetEntry(1)->GetFullPath(), rescued);
    EXPECT_FALSE(viewer.Comparison().HasEdits(3));
    EXPECT_EQ(viewer.Comparison().GetResult(), tcrSame);
}

TEST_F(FileViewerSaveEntriesTest, AnFtpSideIsUploadedAndARefusedUploadKeepsTheServersFileAndTheEdits) {
    if (!TTestFtpServer::Available()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    const std::filesystem::path served = tmp.Path() / "srv";
    std::filesystem::create_directories(served);
    TTestFtpServer server(served.string(), tmp.Path().string(), "user", "pw-Secret9");
    // Begins with the at sign so that a login put in front of it completes the URL. The port is
    // asked of the running server instead of being fixed.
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
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the viewer asks for it. It is written anew each round because the first round
        // uploads the edited text over it.
        std::ofstream(served / "left.txt", std::ios::binary) << before;
        TFileViewerForm& viewer =
            ShownPair("ftp://" + c.login + site + "left.txt", Write("right.txt", after));
        ASSERT_TRUE(viewer.IsLoaded());
        ASSERT_NO_FATAL_FAILURE(CutLeftLine(viewer, 1));
        const size_t messagesBefore = messages.size();
        if (!c.saved) CancelNewLocation();
        CtrlS(viewer);
        // Read from the served folder on disk and not over FTP, so nothing cached on the client
        // side can hide what the server really holds.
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
            // Sized first, because ReadBuffer fills existing storage and takes its count as a
            // 32-bit number.
            std::string read(static_cast<size_t>(in->GetSize()), '\0');
            in->ReadBuffer(read.data(), static_cast<int32_t>(read.size()));
            EXPECT_EQ(read, before);
        }
        viewers.clear();
        boxes.Clear();
    }
}

} // namespace
