// What archive members become: a member that cannot be placed (below a
// file or a link, or where another member of its name already is) is
// reported and left out; links are links, leading only inside the archive
// (a link to a folder lists it) and copied out as links; hard links show
// their content; devices and FIFOs are reported and left out; copies out
// keep the recorded modes.
#include "test_archive_fixture.h"

#include "zvTestLogLines.h"

#include <unistd.h>

using namespace archivetest;

namespace {

class ArchiveMembersTest : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        SetLogTarget(&log);
    }
    void TearDown() override {
        SetLogTarget(nullptr);
        ::umask(savedMask);
        ArchiveTest::TearDown();
    }
    std::string Unshown(const std::string& archive, const std::string& member, const std::string& why) {
        return (tmp / archive) + "/" + member + " cannot be shown: " + why;
    }
    static bool IsLink(TEntry* e) { return e && (e->GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT); }
    static std::string LinkText(const std::string& path) {
        char text[4096];
        const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
        return n < 0 ? std::string("(not a link)") : std::string(text, static_cast<size_t>(n));
    }

    TTestLogLines log;
    mode_t savedMask = ::umask(022);
};

TEST_F(ArchiveMembersTest, AMemberThatCannotBePlacedIsReportedAndNeverShownUnderAnotherName) {
    WriteFile(tmp / "one/same", "I am a file");
    WriteFile(tmp / "one/inner.txt", "top");
    ASSERT_EQ(::symlink("inner.txt", (tmp / "one/lnk").c_str()), 0);
    WriteFile(tmp / "two/same/inner.txt", "below same");
    WriteFile(tmp / "two/lnk/x", "below the link");
    // The system's tar and libzip store the names in the order given.
    Run({"tar", "-cf", "t.tar", "-C", tmp / "one", "same", "inner.txt", "lnk", "-C", tmp / "two", "same/inner.txt",
         "lnk/x"});
    Run({"tar", "-cf", "r.tar", "-C", tmp / "two", "same/inner.txt", "-C", tmp / "one", "same"});
    MakeZipWithNames(tmp / "t.zip", {{"same", "I am a file"}, {"inner.txt", "top"}, {"same/inner.txt", "below same"}});
    struct Row {
        const char* archive;
        std::vector<std::string> names;
        std::vector<std::string> reports; // member, reason
    } rows[] = {
        {"t.tar",
         {"inner.txt", "lnk", "same"},
         {Unshown("t.tar", "same/inner.txt", "a file of that name is in the way"),
          Unshown("t.tar", "lnk/x", "a file of that name is in the way")}},
        {"r.tar", {"same"}, {Unshown("r.tar", "same", "a folder of that name is in the way")}},
        {"t.zip", {"inner.txt", "same"}, {Unshown("t.zip", "same/inner.txt", "a file of that name is in the way")}},
    };
    for (const Row& row : rows)
        Run({"mkdir", "-p", std::string("out-") + row.archive});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.archive);
        TAbArchiveContainer* archive = Archive(row.archive);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(Names(archive), row.names);
        for (const std::string& report : row.reports)
            EXPECT_EQ(log.Count(report), 1u) << report << "\n" << testing::PrintToString(log.Lines());
        // The archive knows which names it holds more under than it shows.
        EXPECT_NE(UnshownMemberAt(archive, "same"), "");
        EXPECT_EQ(UnshownMemberAt(archive, "inner.txt"), "");
        EXPECT_EQ(UnshownMemberAt(archive, "lnk").empty(), std::string(row.archive) != "t.tar");
        TEntry* same = At(archive, "same");
        ASSERT_NE(same, nullptr);
        if (std::string(row.archive) == "r.tar") {
            // The folder came first: the file is what is left out.
            EXPECT_TRUE(same->IsContainer());
            EXPECT_EQ(Content(At(archive, "same/inner.txt")), "below same");
            continue;
        }
        EXPECT_FALSE(same->IsContainer());
        EXPECT_EQ(Content(same), "I am a file");
        // The real inner.txt stays itself, in the tree and when copied.
        EXPECT_EQ(Content(At(archive, "inner.txt")), "top");
        TContainer* target = At(root, std::string("out-") + row.archive)->AsContainer();
        for (int32_t i = 0; TEntry* child = archive->GetChild(i); ++i)
            CopyEntryTo(child, target);
        EXPECT_EQ(ReadFile(tmp / (std::string("out-") + row.archive + "/inner.txt")), "top");
        EXPECT_EQ(ReadFile(tmp / (std::string("out-") + row.archive + "/same")), "I am a file");
    }
}

TEST_F(ArchiveMembersTest, LinksAreLinksThatLeadOnlyInsideTheArchiveAndAreCopiedAsLinks) {
    WriteFile(tmp / "outside.txt", "outside, never read");
    WriteFile(tmp / "src/a.txt", "alpha\n");
    WriteFile(tmp / "src/sub/b.txt", "beta\n");
    // Each link with its text.
    const std::vector<std::pair<std::string, std::string>> links = {
        {"lnk", "a.txt"},          {"sublink", "sub"},     {"chain", "lnk"}, {"sub/up", "../a.txt"},
        {"out", "../outside.txt"}, {"abs", tmp / "outside.txt"}, {"loop", "loop"}, {"here", "."}};
    for (const auto& [name, target] : links)
        ASSERT_EQ(::symlink(target.c_str(), (tmp / ("src/" + name)).c_str()), 0) << name;
    ASSERT_EQ(::link((tmp / "src/a.txt").c_str(), (tmp / "src/hard.txt").c_str()), 0);
    Run({"tar", "-cf", "../links.tar", "."}, "src");
    Run({"zip", "-q", "-r", "-y", "-X", "../links.zip", "."}, "src");
    Run({"mkdir", "-p", "out-links.tar", "out-links.zip"});
    for (const char* name : {"links.tar", "links.zip"}) {
        SCOPED_TRACE(name);
        TAbArchiveContainer* archive = Archive(name);
        ASSERT_NE(archive, nullptr);
        // A file link shows what it leads to.
        for (const char* link : {"lnk", "chain", "sub/up"}) {
            SCOPED_TRACE(link);
            TEntry* e = At(archive, link);
            ASSERT_TRUE(IsLink(e));
            EXPECT_FALSE(e->IsContainer());
            EXPECT_EQ(e->GetSize(), 6);
            EXPECT_EQ(Content(e), "alpha\n");
        }
        // A folder link lists its folder, as on disk; one to the folder it lies in lists nothing.
        TEntry* sublink = At(archive, "sublink");
        ASSERT_TRUE(IsLink(sublink));
        ASSERT_TRUE(sublink->IsContainer());
        EXPECT_EQ(Names(sublink->AsContainer()), (std::vector<std::string>{"b.txt", "up"}));
        EXPECT_EQ(Content(At(archive, "sublink/b.txt")), "beta\n");
        EXPECT_EQ(Content(At(archive, "sublink/up")), "alpha\n");
        TEntry* here = At(archive, "here");
        ASSERT_TRUE(IsLink(here));
        ASSERT_TRUE(here->IsContainer());
        EXPECT_EQ(Names(here->AsContainer()), std::vector<std::string>{});
        // Out of the archive, or round in a loop, a link leads nowhere.
        for (const char* link : {"out", "abs", "loop"}) {
            SCOPED_TRACE(link);
            TEntry* e = At(archive, link);
            ASSERT_TRUE(IsLink(e));
            const std::string error = ErrorOf([&] { Content(e); });
            EXPECT_NE(error.find("which is not a file in the archive"), std::string::npos) << error;
        }
        // A hard link (kept by tar) is the file it shares content with.
        if (std::string(name) == "links.tar") {
            TEntry* hard = At(archive, "hard.txt");
            ASSERT_NE(hard, nullptr);
            EXPECT_FALSE(IsLink(hard));
            EXPECT_EQ(hard->GetSize(), 6);
            EXPECT_EQ(Content(hard), "alpha\n");
        }

        // Copied out, each link is a link with its own text.
        const std::string out = std::string("out-") + name;
        TContainer* target = At(root, out)->AsContainer();
        for (int32_t i = 0; TEntry* child = archive->GetChild(i); ++i)
            CopyEntryTo(child, target);
        for (const auto& [link, text] : links)
            EXPECT_EQ(LinkText(tmp / (out + "/" + link)), text) << link;
        EXPECT_EQ(ReadFile(tmp / (out + "/a.txt")), "alpha\n");
        EXPECT_EQ(ReadFile(tmp / "outside.txt"), "outside, never read");
    }
}

TEST_F(ArchiveMembersTest, AFolderCopiedIntoAZipWhereALinkStandsPutsNothingBelowTheLink) {
    WriteFile(tmp / "zsrc/sub/a.txt", "a\n");
    ASSERT_EQ(::symlink("sub", (tmp / "zsrc/lnk").c_str()), 0);
    Run({"zip", "-q", "-r", "-y", "-X", "../z.zip", "sub", "lnk"}, "zsrc");
    WriteFile(tmp / "L/lnk/new.txt", "new\n");
    std::vector<std::string> problems;
    SetOperationProblemReceiver([&](const std::string& text) { problems.push_back(text); });
    TAbArchiveContainer* archive = Archive("z.zip");
    ASSERT_NE(archive, nullptr);
    archive->BeginFileOp(2);
    CopyEntryTo(At(root, "L/lnk"), archive);
    archive->EndFileOp();
    SetOperationProblemReceiver({});
    const auto members = RawMembers(tmp / "z.zip");
    std::vector<std::string> names;
    for (const auto& [name, member] : members)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"lnk", "sub/", "sub/a.txt"}));
    EXPECT_EQ(problems, std::vector<std::string>{(tmp / "z.zip") + "/lnk/new.txt lies below a link: not changed"});
    // The link is still one, listing its folder.
    TEntry* link = At(archive, "lnk");
    ASSERT_TRUE(IsLink(link));
    EXPECT_EQ(Names(link->AsContainer()), std::vector<std::string>{"a.txt"});
}

TEST_F(ArchiveMembersTest, LinksToFoldersListNoMoreEntriesThanTheArchiveHolds) {
    for (int i = 0; i < 4; ++i)
        WriteFile(tmp / ("src/big/f" + std::to_string(i)), "x");
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(::symlink("big", (tmp / ("src/l" + std::to_string(i))).c_str()), 0);
    Run({"tar", "-cf", "../many.tar", "big", "l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7"}, "src");
    TAbArchiveContainer* archive = Archive("many.tar");
    ASSERT_NE(archive, nullptr);
    // 13 members: the links may add 13 entries, the first three links' four each and one more.
    size_t listed = 0;
    for (int i = 0; i < 8; ++i)
        listed += Names(At(archive, "l" + std::to_string(i))->AsContainer()).size();
    EXPECT_EQ(listed, 13u);
    EXPECT_EQ(log.Count((tmp / "many.tar") + ": its links to folders list no more than 13 entries"), 1u);
    // A cut listing is no proof that a name is missing there: a mirror
    // deletes nothing on the other side for want of it.
    EXPECT_EQ(UnshownMemberAt(At(archive, "l0"), "f3"), "");
    for (const char* cut : {"l3", "l7"})
        EXPECT_NE(UnshownMemberAt(At(archive, cut), "f3"), "") << cut;
}

TEST_F(ArchiveMembersTest, DevicesAndFifosAreReportedAndLeftOut) {
    // Device members need no device: Python's tarfile writes their headers.
    const std::string script = "import tarfile, io\n"
                               "with tarfile.open('dev.tar', 'w') as t:\n"
                               "    for name, kind in (('chr', tarfile.CHRTYPE), ('blk', tarfile.BLKTYPE),\n"
                               "                       ('fifo', tarfile.FIFOTYPE)):\n"
                               "        i = tarfile.TarInfo(name); i.type = kind; t.addfile(i)\n"
                               "    i = tarfile.TarInfo('plain.txt'); i.size = 5\n"
                               "    t.addfile(i, io.BytesIO(b'plain'))\n";
    Run({"python3", "-c", script});
    TAbArchiveContainer* archive = Archive("dev.tar");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Names(archive), std::vector<std::string>{"plain.txt"});
    EXPECT_EQ(Content(At(archive, "plain.txt")), "plain");
    EXPECT_EQ(log.Count(Unshown("dev.tar", "chr", "it is a character device")), 1u);
    EXPECT_EQ(log.Count(Unshown("dev.tar", "blk", "it is a block device")), 1u);
    EXPECT_EQ(log.Count(Unshown("dev.tar", "fifo", "it is a FIFO")), 1u);
}

TEST_F(ArchiveMembersTest, FilesCopiedOutKeepTheRecordedPermissionsMaskedAndWithoutSpecialBits) {
    WriteFile(tmp / "src/run.sh", "#!/bin/sh\necho hello\n");
    WriteFile(tmp / "src/setuid", "special\n");
    WriteFile(tmp / "src/plain.txt", "plain\n");
    WriteFile(tmp / "src/readonly.txt", "read only\n");
    ASSERT_EQ(::chmod((tmp / "src/run.sh").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((tmp / "src/setuid").c_str(), 04775), 0);
    ASSERT_EQ(::chmod((tmp / "src/plain.txt").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((tmp / "src/readonly.txt").c_str(), 0444), 0);
    Run({"tar", "-cf", "../m.tar", "."}, "src");
    Run({"tar", "-czf", "../m.tgz", "."}, "src");
    Run({"zip", "-q", "-r", "-X", "../m.zip", "."}, "src");
    struct Row {
        mode_t umask;
        const char* name;
        mode_t mode;
    } rows[] = {
        {022, "run.sh", 0755},   {022, "setuid", 0755},  {022, "plain.txt", 0640},
        {022, "readonly.txt", 0444}, {027, "run.sh", 0750}, {027, "setuid", 0750},
    };
    for (const char* archiveName : {"m.tar", "m.tgz", "m.zip"})
        for (mode_t mask : {022, 027})
            Run({"mkdir", "-p", "out/" + std::to_string(mask) + archiveName});
    WriteFile(tmp / "over/run.sh", "old");
    Run({"touch", "-d", "2001-01-01", "over/run.sh"});
    for (const char* archiveName : {"m.tar", "m.tgz", "m.zip"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(archiveName) + " " + row.name + " umask " + std::to_string(row.umask));
            ::umask(row.umask);
            TAbArchiveContainer* archive = Archive(archiveName);
            ASSERT_NE(archive, nullptr);
            const std::string out = "out/" + std::to_string(row.umask) + archiveName;
            TContainer* target = At(root, out)->AsContainer();
            CopyEntryTo(At(archive, row.name), target);
            EXPECT_EQ(ModeOf(tmp / (out + "/" + row.name)) & 07777, row.mode);
            EXPECT_EQ(ReadFile(tmp / (out + "/" + row.name)), ReadFile(tmp / ("src/" + std::string(row.name))));
        }
    }
    ::umask(022);
    // Over an existing file too: the member's permissions, not the old file's.
    ASSERT_EQ(::chmod((tmp / "over/run.sh").c_str(), 0600), 0);
    TEntry* script = At(Archive("m.tar"), "run.sh");
    CopyEntryTo(script, At(root, "over")->AsContainer());
    EXPECT_EQ(ModeOf(tmp / "over/run.sh") & 07777, 0755u);
    // A zip the system made on another system keeps no mode: the umask decides.
    MakeZipWithNames(tmp / "plain.zip", {{"p.txt", "p"}});
    std::string z = ReadFile(tmp / "plain.zip");
    for (size_t at = z.find(std::string("PK\1\2", 4)); at != std::string::npos; at = z.find(std::string("PK\1\2", 4), at + 4))
        z[at + 5] = 0; // made by MS-DOS
    WriteFile(tmp / "plain.zip", z);
    TEntry* plain = At(Archive("plain.zip"), "p.txt");
    CopyEntryTo(plain, At(root, "over")->AsContainer());
    EXPECT_EQ(ModeOf(tmp / "over/p.txt") & 07777, 0644u);
}

TEST_F(ArchiveMembersTest, AZipWrittenByTheProgramStoresTheSourcesMode) {
    WriteFile(tmp / "src/run.sh", "#!/bin/sh\necho hello\n");
    WriteFile(tmp / "src/plain.txt", "plain\n");
    ASSERT_EQ(::chmod((tmp / "src/run.sh").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((tmp / "src/plain.txt").c_str(), 0640), 0);
    WriteFile(tmp / "w.zip", "");
    TAbArchiveContainer* archive = Archive("w.zip");
    ASSERT_NE(archive, nullptr);
    archive->BeginFileOp(2);
    CopyEntryTo(At(root, "src/run.sh"), archive);
    CopyEntryTo(At(root, "src/plain.txt"), archive);
    archive->EndFileOp();
    const auto members = RawMembers(tmp / "w.zip");
    EXPECT_EQ(members.at("run.sh").ExternalAttributes >> 16, 0100755u);
    EXPECT_EQ(members.at("plain.txt").ExternalAttributes >> 16, 0100640u);
    // unzip gives them back with those modes.
    Run({"unzip", "-q", "w.zip", "-d", "unzipped"});
    EXPECT_EQ(ModeOf(tmp / "unzipped/run.sh") & 07777, 0755u);
    EXPECT_EQ(ModeOf(tmp / "unzipped/plain.txt") & 07777, 0640u);
}

} // namespace
