// Changing zip archives: the changes of one bracket saved once, untouched
// members kept byte for byte (an encrypted one too), new names flagged
// UTF-8, failed saves that leave the old archive, refused writes to the
// read-only formats, and encrypted members with their password prompt.
#include "test_archive_fixture.h"

#include "UnicodeUtils.h"

#include "entMove.h"
#include "entStreamCache.h"
#include "zvForkedChildren.h"
#include "zvTestCodePage.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <utility>

using namespace archivetest;

namespace {

// Fixture for changing archives. MakeZip builds the starting archive, CountSaves and
// AnswerPasswords install callbacks that record into the fields at the end, and the tests compare
// RawMembers taken before and after a change. Both callbacks capture this, so they must not run
// once the test object is gone.
class ArchiveWriteTest : public ArchiveTest {
protected:
    // t.zip: a.txt, sub/b.txt, sub/keep.txt, sub/deeper/c.bin, and secret.txt encrypted.
    void MakeZip() {
        MakeSourceTree();
        WriteFile(tmp / "src/sub/keep.txt", Noise(9000, 11));
        // The files to be encrypted lie outside src, or the first zip run over "." would store
        // them unencrypted as well. The second run adds them to the same archive, with the
        // password applying to them alone.
        WriteFile(tmp / "enc/secret.txt", Noise(4000, 12));
        WriteFile(tmp / "enc/secret2.txt", Noise(300, 13));
        Run({"zip", "-q", "-r", "-X", "../t.zip", "."}, "src");
        Run({"zip", "-q", "-X", "-P", "secret", "../t.zip", "secret.txt", "secret2.txt"}, "enc");
    }
    // Counts the saves: each writes from its byte 0.
    void CountSaves() {
        // The hook is told how many bytes the save has written so far. Returning false lets the
        // save go on; the tests of failing saves return true to stop it.
        TZipArchive::SetSaveFaultHook([this](int64_t written) {
            if (written == 0) ++saves;
            return false;
        });
    }
    void ExpectTestedByUnzip(const std::string& archive) {
        // An independent check with unzip, which reads each member and compares its CRC. The
        // password matters to the encrypted members and changes nothing for the others.
        EXPECT_EQ(RunCode({"unzip", "-tq", "-P", "secret", archive}), 0);
    }
    // The caller's reference on a copied entry; the tree keeps its own.
    static void GiveBack(TEntry* entry) {
        // A null result of a copy is passed over, so the call can be wrapped around CopyEntryIn
        // directly.
        if (entry) entry->Release();
    }
    // Names of the files left in the folder (no temporary file stays behind).
    std::vector<std::string> FolderNames() {
        // Lists the regular files directly in the test folder; source folders such as src, add and
        // enc are skipped. Sorted, because the iterator has no fixed order.
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(tmp.path()))
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Answers the password prompt from a list; records what it was shown.
    void AnswerPasswords(std::vector<std::string> list) {
        // Each prompt takes the first answer off the list, and a prompt that finds the list empty
        // is cancelled. An empty string in the list is an answer and not a cancel. The record is
        // stored before the answer is filled in, so asked shows what the prompt was given.
        answers = std::move(list);
        SetZipPasswordQuestion([this](TZipPassDlgRec& r) {
            asked.push_back(r);
            if (answers.empty()) {
                r.Cancelled = true;
                return;
            }
            r.Password = answers.front();
            answers.erase(answers.begin());
        });
    }

    // Counts the saves begun since CountSaves installed its hook.
    int saves = 0;
    // Grows over the whole test. Calling AnswerPasswords again replaces the answers but keeps
    // these records, so a test that counts afresh has to clear them.
    std::vector<TZipPassDlgRec> asked;
    std::vector<std::string> answers;
};

// Compares what must survive a save unchanged: the compressed bytes, their CRC, both sizes and the
// method. Equal compressed bytes mean the member was copied over and not packed again. Attributes
// are not compared, as callers use this for members that were renamed, moved or marked.
void ExpectSameStoredBytes(const TRawMember& a, const TRawMember& b) {
    EXPECT_EQ(a.Data, b.Data);
    EXPECT_EQ(a.CRC, b.CRC);
    EXPECT_EQ(a.CompressedSize, b.CompressedSize);
    EXPECT_EQ(a.Size, b.Size);
    EXPECT_EQ(a.Method, b.Method);
}

TEST_F(ArchiveWriteTest, OneBracketOfChangesSavesOnceAndKeepsUntouchedMembersByteForByte) {
    MakeZip();
    // These files carry the time of the test run, which may be an odd second with a fraction. Zip
    // keeps steps of two seconds, so the copy's time is later compared after dividing by two
    // seconds: 7.4 s and 6 s both give 3.
    WriteFile(tmp / "add/new.txt", "new content");
    WriteFile(tmp / "add/folder/inside.txt", "inside");
    const auto before = RawMembers(tmp / "t.zip");
    CountSaves();

    TAbArchiveContainer* archive = Archive("t.zip");
    ASSERT_NE(archive, nullptr);
    TContainer* sub = At(archive, "sub")->AsContainer();
    TContainer* deeper = At(archive, "sub/deeper")->AsContainer();
    // From here to EndFileOp the changes only collect in the tree. They cover a copied file, a
    // copied folder, a rename, a delete, new time and attributes, and a move, so that one save has
    // to carry out all kinds together.
    archive->BeginFileOp(2);
    GiveBack(archive->CopyEntryIn(At(root, "add/new.txt"), sub));
    GiveBack(archive->CopyEntryIn(At(root, "add/folder"), archive));
    At(archive, "sub/b.txt")->Rename("b2.txt");
    At(archive, "a.txt")->Delete();
    TEntry* c = At(archive, "sub/deeper/c.bin");
    // The second is even, so the time fits the two-second steps of a zip and must come back
    // exactly.
    SYSTEMTIME st{};
    st.wYear = 2001;
    st.wMonth = 2;
    st.wDay = 3;
    st.wHour = 4;
    st.wMinute = 5;
    st.wSecond = 6;
    FILETIME when{};
    ASSERT_TRUE(SystemTimeToFileTime(st, when));
    c->SetModifiedTime(when);
    c->SetAttributes(FILE_ATTRIBUTE_READONLY);
    // A move within the archive needs nothing but a new stored name; the check on
    // sub/deeper/keep.txt below shows that the data was taken over as it was.
    MoveEntryTo(At(archive, "sub/keep.txt"), deeper);
    // Nothing may be written while the bracket is open. Closing it writes the archive once,
    // however many changes it held.
    EXPECT_EQ(saves, 0);
    archive->EndFileOp();
    EXPECT_EQ(saves, 1);

    ExpectTestedByUnzip(tmp / "t.zip");
    const auto after = RawMembers(tmp / "t.zip");
    for (const char* name : {"secret.txt", "secret2.txt"}) {
        SCOPED_TRACE(name);
        // No password was supplied in this test, so the encrypted members can only have been
        // carried over in their stored form.
        ExpectSameStoredBytes(before.at(name), after.at(name));
        EXPECT_EQ(after.at(name).Flags & 1, 1); // still encrypted
    }
    ExpectSameStoredBytes(before.at("sub/keep.txt"), after.at("sub/deeper/keep.txt"));
    ExpectSameStoredBytes(before.at("sub/b.txt"), after.at("sub/b2.txt"));
    // This member got a new time and attributes, which live in the headers, so its data must be
    // the same as before.
    ExpectSameStoredBytes(before.at("sub/deeper/c.bin"), after.at("sub/deeper/c.bin"));
    EXPECT_EQ(after.count("a.txt"), 0u);

    // Reopened, the archive shows every change.
    archive = Archive("t.zip");
    EXPECT_EQ(Names(archive), (std::vector<std::string>{"folder", "secret.txt", "secret2.txt", "sub"}));
    EXPECT_EQ(Names(At(archive, "sub")->AsContainer()), (std::vector<std::string>{"b2.txt", "deeper", "new.txt"}));
    EXPECT_EQ(Content(At(archive, "sub/new.txt")), "new content");
    EXPECT_EQ(Content(At(archive, "folder/inside.txt")), "inside");
    EXPECT_EQ(Content(At(archive, "sub/deeper/keep.txt")), ReadFile(tmp / "src/sub/keep.txt"));
    c = At(archive, "sub/deeper/c.bin");
    EXPECT_EQ(FileTimeToUInt64(c->GetModifiedTime()), FileTimeToUInt64(when));
    EXPECT_EQ(c->GetAttributes() & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    // A copied file keeps its source's time.
    EXPECT_EQ(FileTimeToUInt64(At(archive, "sub/new.txt")->GetModifiedTime()) / OneSecond / 2,
              FileTimeToUInt64(At(root, "add/new.txt")->GetModifiedTime()) / OneSecond / 2);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"t.zip"});
}

TEST_F(ArchiveWriteTest, ACommittedWriteStreamReplacesTheMember) {
    MakeZip();
    TAbArchiveContainer* archive = Archive("t.zip");
    TEntry* b = At(archive, "sub/b.txt");
    // Taken from the stored record before the write, so the mode in the upper bits is compared too
    // and not just the attributes the tree shows.
    const uint32_t attributes = RawMembers(tmp / "t.zip").at("sub/b.txt").ExternalAttributes;
    {
        // The block ends the stream's life before the archive is opened again. CommitStream is the
        // step that puts the written bytes into the archive; the second stream below is destroyed
        // without it and must leave the file as it was.
        std::unique_ptr<TStream> s = b->OpenWrite();
        s->WriteBuffer("replaced", 8);
        CommitStream(*s);
    }
    ExpectTestedByUnzip(tmp / "t.zip");
    archive = Archive("t.zip");
    EXPECT_EQ(Content(At(archive, "sub/b.txt")), "replaced");
    // The member keeps its own mode and marks, not those of the file that brought its new bytes.
    EXPECT_EQ(RawMembers(tmp / "t.zip").at("sub/b.txt").ExternalAttributes, attributes);
    // An uncommitted stream changes nothing.
    const std::string before = ReadFile(tmp / "t.zip");
    {
        std::unique_ptr<TStream> s = At(archive, "a.txt")->OpenWrite();
        s->WriteBuffer("dropped", 7);
    }
    // Compares the whole file and not one member, so a save that rewrote the archive with the same
    // content but other bytes would be noticed as well.
    EXPECT_EQ(ReadFile(tmp / "t.zip"), before);
}

TEST_F(ArchiveWriteTest, AnEmptyZipFileOpensEmptyAndReceivesMembers) {
    // A file of 0 bytes has no zip structure at all. It counts as an archive without members here,
    // not as a damaged one.
    WriteFile(tmp / "x.zip", "");
    WriteFile(tmp / "add/one.txt", "one");
    TAbArchiveContainer* archive = Archive("x.zip");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->GetChildCount(), 0);
    archive->BeginFileOp(2);
    GiveBack(archive->CopyEntryIn(At(root, "add/one.txt"), archive));
    archive->EndFileOp();
    ExpectTestedByUnzip(tmp / "x.zip");
    archive = Archive("x.zip");
    EXPECT_EQ(Content(At(archive, "one.txt")), "one");
    // Deleting the last member leaves an empty zip, not a missing file.
    At(archive, "one.txt")->Delete();
    // 22 bytes are the bare end record of a zip without members or comment. The delete was made
    // outside a bracket and is therefore saved at once.
    EXPECT_EQ(LongFileSize(tmp / "x.zip"), 22);
    archive = Archive("x.zip");
    EXPECT_EQ(archive->GetChildCount(), 0);
}

TEST_F(ArchiveWriteTest, NamesWithHighBytesAreFlaggedUtf8AndPlainOnesAreNot) {
    WriteFile(tmp / "x.zip", "");
    WriteFile(tmp / "add/Grüße.txt", "g");
    WriteFile(tmp / "add/plain.txt", "p");
    TAbArchiveContainer* archive = Archive("x.zip");
    archive->BeginFileOp(2);
    GiveBack(archive->CopyEntryIn(At(root, "add/Grüße.txt"), archive));
    GiveBack(archive->CopyEntryIn(At(root, "add/plain.txt"), archive));
    archive->EndFileOp();
    const auto raw = RawMembers(tmp / "x.zip");
    // 0x800 is bit 11 of a member's flags, which marks its name as UTF-8. A name of plain ASCII
    // reads the same in either case and goes without it.
    EXPECT_EQ(raw.at("Grüße.txt").Flags & 0x800, 0x800);
    EXPECT_EQ(raw.at("plain.txt").Flags & 0x800, 0);
    archive = Archive("x.zip");
    EXPECT_EQ(Content(At(archive, "Grüße.txt")), "g");
}

// A name without the UTF-8 flag is in the OEM code page of the settings,
// read so when listed and again after a save, which keeps its stored bytes.
TEST_F(ArchiveWriteTest, UnflaggedNamesAreReadInTheOemCodePage) {
    // The same stored byte 0x80 stands for different letters: in code pages 437 and 850 it is the
    // C with cedilla, in UTF-8 C3 87, and in 866 the Cyrillic A, D0 90.
    struct TRow {
        int32_t oemCodePage;
        const char* shown;
    } rows[] = {{437, "\xc3\x87.txt"}, {866, "\xd0\x90.txt"}, {850, "\xc3\x87.txt"}};
    TScopedAnsiCodePage restore(1252);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.oemCodePage);
        SetSystemCodePages(1252, row.oemCodePage);
        MakeZipWithNames(tmp / "oem.zip", {{"\x80.txt", "eighty"}, {"\xc3\xa9t\xc3\xa9.txt", "flagged"}});
        // Makes sure the test archive is what the test needs: if the name were flagged as UTF-8,
        // the code page would play no part and the checks below would show nothing.
        ASSERT_EQ(RawMembers(tmp / "oem.zip").at("\x80.txt").Flags & 0x800, 0);
        auto sortedNames = [this](TContainer* c) {
            std::vector<std::string> names = Names(c);
            std::sort(names.begin(), names.end());
            return names;
        };
        std::vector<std::string> expected{row.shown, "\xc3\xa9t\xc3\xa9.txt"};
        // Which name comes first depends on the code page: C3 87 sorts before the C3 A9 of the
        // other name, D0 90 after it. Both lists are sorted by bytes to make them comparable.
        std::sort(expected.begin(), expected.end());
        TAbArchiveContainer* archive = Archive("oem.zip");
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(sortedNames(archive), expected);
        EXPECT_EQ(Content(At(archive, row.shown)), "eighty");
        // The change is made outside a bracket and saved at once. The name is shown decoded but
        // has to be written back as the single byte 0x80; stored in UTF-8 it would no longer be
        // found under the old bytes.
        At(archive, row.shown)->SetAttributes(FILE_ATTRIBUTE_READONLY);
        EXPECT_EQ(RawMembers(tmp / "oem.zip").count("\x80.txt"), 1u);
        archive = Archive("oem.zip");
        EXPECT_EQ(sortedNames(archive), expected);
        EXPECT_EQ(At(archive, row.shown)->GetAttributes() & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    }
}

TEST_F(ArchiveWriteTest, ACommonPrefixIsKeptForNewMembers) {
    WriteFile(tmp / "src/p/a.txt", "a");
    Run({"zip", "-q", "-r", "-X", "../dot.zip", "./p"}, "src");
    // zip drops "./"; stored names with it come from libzip.
    MakeZipWithNames(tmp / "dot.zip", {{"./p/a.txt", "a"}});
    WriteFile(tmp / "add/b.txt", "b");
    TAbArchiveContainer* archive = Archive("dot.zip");
    archive->BeginFileOp(2);
    GiveBack(archive->CopyEntryIn(At(root, "add/b.txt"), archive));
    archive->EndFileOp();
    const auto raw = RawMembers(tmp / "dot.zip");
    // The existing member is stored as "./p/a.txt", so a file put at the top of the tree is stored
    // as "./b.txt". Stored as plain "b.txt" it would end the prefix the members have in common.
    EXPECT_EQ(raw.count("./b.txt"), 1u);
}

TEST_F(ArchiveWriteTest, AFailedSaveLeavesTheArchiveByteIdenticalAndIsReported) {
    MakeZip();
    WriteFile(tmp / "add/new.txt", Noise(50000, 21));
    const std::string original = ReadFile(tmp / "t.zip");
    // Two moments of failure: 0 stops the save at its first write, 5000 after part of the new
    // archive was written. The added file is 50000 bytes of noise that hardly compress, so the
    // second point is certain to be reached.
    for (int64_t failAt : {int64_t(0), int64_t(5000)}) {
        SCOPED_TRACE(failAt);
        TZipArchive::SetSaveFaultHook([failAt](int64_t written) { return written >= failAt; });
        TAbArchiveContainer* archive = Archive("t.zip");
        archive->BeginFileOp(2);
        GiveBack(archive->CopyEntryIn(At(root, "add/new.txt"), archive));
        At(archive, "a.txt")->Delete();
        const std::string error = ErrorOf([&] { archive->EndFileOp(); });
        EXPECT_NE(error.find("Error saving"), std::string::npos) << error;
        // The old archive must be unchanged byte for byte, and the next check finds no partly
        // written file beside it.
        EXPECT_EQ(ReadFile(tmp / "t.zip"), original);
        EXPECT_EQ(FolderNames(), std::vector<std::string>{"t.zip"});
        // The tree is read again from the archive as it is.
        TZipArchive::SetSaveFaultHook(nullptr);
        // Drops the changes that were not saved. The second round depends on this: it copies
        // new.txt in and deletes a.txt again, from the same starting point.
        archive->Refresh();
        EXPECT_NE(At(archive, "a.txt"), nullptr);
        EXPECT_EQ(At(archive, "new.txt"), nullptr);
    }
}

// A file added from the disk is read when the archive is saved: one that
// gets shorter or longer while the save reads it fails the save, rather
// than leaving a member whose size its header does not tell.
TEST_F(ArchiveWriteTest, AFileThatChangesWhileTheSaveReadsItFailsTheSave) {
    // Both changed versions begin with the same bytes as the original and differ in length alone,
    // 20000 and 70000 against 50000. The save therefore has to notice the length.
    const std::string content = Noise(50000, 23);
    const struct {
        const char* what;
        std::string changed;
    } cases[] = {
        {"shorter", content.substr(0, 20000)},
        {"longer", content + Noise(20000, 24)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string zip = "e" + std::to_string(++n) + ".zip";
        WriteFile(tmp / zip, "");
        WriteFile(tmp / "add/new.txt", content);
        TAbArchiveContainer* archive = Archive(zip);
        ASSERT_NE(archive, nullptr);
        archive->BeginFileOp(2);
        GiveBack(archive->CopyEntryIn(At(root, "add/new.txt"), archive));
        // The first write of the save is the member's header: its size is known by then.
        bool changed = false;
        // Rewrites the file at the first write of the save and leaves it alone afterwards, as
        // std::exchange returns the old value while setting the flag. Returning false matters: the
        // error has to come from the save noticing the change, not from the hook.
        TZipArchive::SetSaveFaultHook([&](int64_t) {
            if (!std::exchange(changed, true)) WriteFile(tmp / "add/new.txt", c.changed);
            return false;
        });
        const std::string error = ErrorOf([&] { archive->EndFileOp(); });
        // The hook refers to locals of this round, so it has to be removed before they go out of
        // scope.
        TZipArchive::SetSaveFaultHook(nullptr);
        EXPECT_TRUE(changed);
        EXPECT_NE(error.find("Error saving"), std::string::npos) << error;
        EXPECT_EQ(LongFileSize(tmp / zip), 0) << "the archive stays as it was";
    }
    // Changed before the save began, the file is stored as it then is.
    WriteFile(tmp / "later.zip", "");
    TAbArchiveContainer* archive = Archive("later.zip");
    archive->BeginFileOp(2);
    // The copy only notes where the file is. Its size and bytes are taken when EndFileOp saves, so
    // the version written in between is the one stored.
    GiveBack(archive->CopyEntryIn(At(root, "add/new.txt"), archive));
    WriteFile(tmp / "add/new.txt", "now");
    archive->EndFileOp();
    ExpectTestedByUnzip(tmp / "later.zip");
    EXPECT_EQ(Content(At(Archive("later.zip"), "new.txt")), "now");
}

// The system refuses the new archive's bytes (as a full disk does): a
// process allowed files of half the archive's size saves into it.
TEST_F(ArchiveWriteTest, ASaveTheDiskRefusesLeavesTheArchiveByteIdenticalAndIsReported) {
    MakeZip();
    WriteFile(tmp / "add/new.txt", Noise(50000, 22));
    const std::string original = ReadFile(tmp / "t.zip");
    // The limit applies to a whole process and its hard value cannot be raised again by an
    // ordinary user, so the save runs in a child. Failures are thrown there, because a failed
    // expectation in the child would not count in this process.
    const bool reported = RunInForkedChildren(1, [&](int) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit returns an error, where the signal would
        // otherwise end the process. Half the archive's size is too little for the new archive,
        // which keeps nearly all members and gains 50000 bytes.
        const rlimit limit{original.size() / 2, original.size() / 2};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("no limit");
        TAbArchiveContainer* archive = Archive("t.zip");
        archive->BeginFileOp(2);
        GiveBack(archive->CopyEntryIn(At(root, "add/new.txt"), archive));
        const std::string error = ErrorOf([&] { archive->EndFileOp(); });
        if (error.find("Error saving") == std::string::npos) throw std::runtime_error("not reported: " + error);
    });
    EXPECT_TRUE(reported);
    // Checked in the parent after the child has ended, so this is what really lies on disk and not
    // the child's view of it.
    EXPECT_EQ(ReadFile(tmp / "t.zip"), original);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"t.zip"});
}

TEST_F(ArchiveWriteTest, ReadOnlyFormatsRefuseWrites) {
    MakeSourceTree();
    Run({"tar", "-cf", "../t.tar", "a.txt"}, "src");
    Run({"tar", "-czf", "../t.tgz", "a.txt"}, "src");
    Run({"gcab", "-c", "../t.cab", "a.txt"}, "src");
    for (const char* name : {"t.tar", "t.tgz", "t.cab"}) {
        SCOPED_TRACE(name);
        TAbArchiveContainer* archive = Archive(name);
        EXPECT_EQ(Names(archive), std::vector<std::string>{"a.txt"});
        // The refusal comes when the bracket is opened, before a change can collect that could
        // never be saved.
        EXPECT_EQ(ErrorOf([&] { archive->BeginFileOp(2); }),
                  "Unable to open " + (tmp / name) + " for write access");
        const std::string streamError = ErrorOf([&] { archive->OpenStream(At(archive, "a.txt"), 1); });
        EXPECT_EQ(streamError, std::string(name) == "t.cab" ? "Writing to CAB files not supported"
                                                             : "Unable to open " + (tmp / name) + " for write access");
        // The wording is left open here; what counts is that the delete is refused with some
        // message.
        EXPECT_NE(ErrorOf([&] { At(archive, "a.txt")->Delete(); }), "");
        EXPECT_TRUE(archive->GetCapabilities() & capReadOnly);
    }
    // The BeginFileOp refused in the loop must not count as an open bracket. An EndFileOp after it
    // is therefore one too many and says so.
    EXPECT_EQ(ErrorOf([&] { Archive("t.tar")->EndFileOp(); }), "Mismatched number of BeginFileOp/EndFileOp pairs");
}

TEST_F(ArchiveWriteTest, AZipInsideAZipIsWrittenThroughItsLocalCopy) {
    MakeSourceTree();
    Run({"zip", "-q", "-r", "-X", "../inner.zip", "."}, "src");
    WriteFile(tmp / "other.txt", Noise(3000, 30));
    Run({"zip", "-q", "-X", "outer.zip", "inner.zip", "other.txt"});
    const auto before = RawMembers(tmp / "outer.zip");
    WriteFile(tmp / "add/new.txt", "nested");
    TAbArchiveContainer* outer = Archive("outer.zip");
    auto* inner = dynamic_cast<TAbArchiveContainer*>(At(outer, "inner.zip"));
    ASSERT_NE(inner, nullptr);
    inner->BeginFileOp(2);
    GiveBack(inner->CopyEntryIn(At(root, "add/new.txt"), inner));
    // Closing the inner bracket saves twice in effect: the inner zip in its local copy, then that
    // copy as a member of outer.zip. Afterwards the outer file must pass unzip's test, and its
    // other member must be unchanged.
    inner->EndFileOp();
    ExpectTestedByUnzip(tmp / "outer.zip");
    ExpectSameStoredBytes(before.at("other.txt"), RawMembers(tmp / "outer.zip").at("other.txt"));
    outer = Archive("outer.zip");
    inner = dynamic_cast<TAbArchiveContainer*>(At(outer, "inner.zip"));
    EXPECT_EQ(Content(At(inner, "new.txt")), "nested");
    EXPECT_EQ(Content(At(inner, "sub/b.txt")), ReadFile(tmp / "src/sub/b.txt"));
}

// ---- Encrypted members ----------------------------------------------------------------------

TEST_F(ArchiveWriteTest, ThePasswordIsAskedOncePerArchive) {
    MakeZip();
    // The list holds one answer. A second prompt would find it empty and cancel, so the second
    // member can be read only if the password was remembered.
    AnswerPasswords({"secret"});
    TAbArchiveContainer* archive = Archive("t.zip");
    EXPECT_EQ(Content(At(archive, "secret.txt")), ReadFile(tmp / "enc/secret.txt"));
    EXPECT_EQ(Content(At(archive, "secret2.txt")), ReadFile(tmp / "enc/secret2.txt"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Archive, tmp / "t.zip");
    EXPECT_FALSE(asked[0].ShowInvalid);
    // Plain members never ask.
    EXPECT_EQ(Content(At(archive, "a.txt")), "alpha\n");
    EXPECT_EQ(asked.size(), 1u);
}

// A large encrypted member is decrypted into the private folder alone, never beside the archive.
TEST_F(ArchiveWriteTest, DecryptedContentLandsOnlyInThePrivateFolder) {
    WriteFile(tmp / "enc/big.bin", Noise(2 * 1048576, 23));
    Run({"zip", "-q", "-X", "-P", "secret", "../t.zip", "big.bin"}, "enc");
    AnswerPasswords({"secret"});
    TAbArchiveContainer* archive = Archive("t.zip");
    TEntry* big = At(archive, "big.bin");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(Content(big), ReadFile(tmp / "enc/big.bin"));
    std::string file;
    ASSERT_TRUE(StreamCache().GetCacheFile(big, 0, file));
    // Searching backwards from position 0 can match at the very start alone, so this tests that
    // the file's path begins with the private folder.
    EXPECT_EQ(file.rfind(GetTempFolder(), 0), 0u) << file;
    EXPECT_EQ(ModeOf(file) & 0777, 0600u);
    EXPECT_EQ(ModeOf(GetTempFolder()) & 0777, 0700u);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"t.zip"});
    StreamCache().Remove(big);
}

TEST_F(ArchiveWriteTest, AWrongPasswordAsksAgainSayingSo) {
    MakeZip();
    // The first answer is refused and the prompt comes again, this time with ShowInvalid set so
    // that it can tell the user why. The password that works is the second one.
    AnswerPasswords({"wrong", "secret"});
    TAbArchiveContainer* archive = Archive("t.zip");
    EXPECT_EQ(Content(At(archive, "secret.txt")), ReadFile(tmp / "enc/secret.txt"));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_FALSE(asked[0].ShowInvalid);
    EXPECT_TRUE(asked[1].ShowInvalid);
}

TEST_F(ArchiveWriteTest, AReplacedEncryptedMemberStaysEncryptedWithThePassword) {
    MakeZip();
    AnswerPasswords({"secret"});
    TAbArchiveContainer* archive = Archive("t.zip");
    {
        std::unique_ptr<TStream> s = At(archive, "secret.txt")->OpenWrite();
        s->WriteBuffer("new secret", 10);
        CommitStream(*s);
    }
    // Writing needs the password too, since the new content has to be encrypted with it. One
    // prompt must be enough for the whole replacement.
    EXPECT_EQ(asked.size(), 1u);
    ExpectTestedByUnzip(tmp / "t.zip");
    EXPECT_EQ(RawMembers(tmp / "t.zip").at("secret.txt").Flags & 1, 1);
    // Without this the reopened archive could use the remembered password, and the read would not
    // show that the member opens with a newly typed one.
    ForgetArchivePasswords();
    AnswerPasswords({"secret"});
    archive = Archive("t.zip");
    EXPECT_EQ(Content(At(archive, "secret.txt")), "new secret");
    EXPECT_EQ(Content(At(archive, "secret2.txt")), ReadFile(tmp / "enc/secret2.txt"));
}

TEST_F(ArchiveWriteTest, CancellingThePromptStopsTheOperation) {
    MakeZip();
    // An empty list makes the first prompt cancel.
    AnswerPasswords({});
    TAbArchiveContainer* archive = Archive("t.zip");
    EXPECT_NE(ErrorOf([&] { Content(At(archive, "secret.txt")); }), "");
    EXPECT_TRUE(OperationCancelled);
    // The flag is global and stays set after a cancel, so it is cleared before the next reads are
    // tried.
    OperationCancelled = false;
    // An empty answer (also a prompt that could not be shown) fails the member without asking on.
    asked.clear();
    AnswerPasswords({""});
    EXPECT_EQ(ErrorOf([&] { Content(At(archive, "secret2.txt")); }), "Password is incorrect.");
    // One prompt and no more: the empty answer ends the attempt at once, where a wrong password
    // would bring the question up again.
    EXPECT_EQ(asked.size(), 1u);
    // Without a prompt (no window) nothing waits: the read fails at once.
    SetZipPasswordQuestion(nullptr);
    EXPECT_NE(ErrorOf([&] { Content(At(archive, "secret2.txt")); }), "");
}

} // namespace
