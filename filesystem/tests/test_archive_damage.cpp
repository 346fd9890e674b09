// Archives cut short or damaged: a tar cut anywhere, a gzip or gzipped tar
// cut short or failing its check, a zip without its directory. Each fails
// to load and says which archive is damaged; a whole archive loads.
#include "test_archive_fixture.h"

using namespace archivetest;

namespace {

// Where each member's data ends (padded to its block) in a plain tar.
std::vector<size_t> TarMemberEnds(const std::string& tar) {
    std::vector<size_t> ends;
    size_t at = 0;
    while (at + 512 <= tar.size() && tar[at] != '\0') {
        const size_t size = std::stoul(tar.substr(at + 124, 11), nullptr, 8);
        at += 512 + (size + 511) / 512 * 512;
        ends.push_back(at);
    }
    return ends;
}

class ArchiveDamageTest : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        WriteFile(tmp / "src/a.txt", "alpha\n");
        WriteFile(tmp / "src/big.bin", Noise(200000, 11));
        WriteFile(tmp / "src/c.txt", "gamma\n");
        Run({"tar", "-cf", "../t.tar", "a.txt", "big.bin", "c.txt"}, "src");
        Run({"tar", "-czf", "../t.tgz", "a.txt", "big.bin", "c.txt"}, "src");
        Run({"gzip", "-k", "-n", "big.bin"}, "src");
        LongRenameFile(tmp / "src/big.bin.gz", tmp / "big.gz");
    }

    // The load's failure for an archive holding these bytes; "" when it loads.
    std::string LoadFailure(const std::string& name, const std::string& bytes) {
        WriteFile(tmp / name, bytes);
        TAbArchiveContainer* archive = Archive(name);
        EXPECT_NE(archive, nullptr);
        if (!archive) return "no archive";
        const std::string error = ErrorOf([&] { archive->LoadArchiveTree(); });
        // A failed load shows nothing, and the next use tries again.
        if (!error.empty()) {
            EXPECT_FALSE(archive->HasCache(cfChildren));
        }
        return error;
    }
};

TEST_F(ArchiveDamageTest, ATarCutAnywhereFailsToLoadAndNamesTheArchive) {
    const std::string tar = ReadFile(tmp / "t.tar");
    const std::vector<size_t> ends = TarMemberEnds(tar);
    ASSERT_EQ(ends.size(), 3u);
    struct Row {
        const char* label;
        size_t length;
        const char* reason; // part of the reason; nullptr: it loads
    } rows[] = {
        {"inside a member's data", ends[1] - 1000, "Truncated"},
        {"inside a header", ends[0] + 100, "Truncated"},
        {"between members", ends[0], "two blocks that close a tar archive"},
        {"after the last member", ends[2], "two blocks that close a tar archive"},
        {"with one closing block", ends[2] + 512, "two blocks that close a tar archive"},
        {"with both closing blocks", ends[2] + 1024, nullptr},
        {"whole", tar.size(), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string error = LoadFailure("cut.tar", tar.substr(0, row.length));
        if (!row.reason) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(Names(Archive("cut.tar")), (std::vector<std::string>{"a.txt", "big.bin", "c.txt"}));
            continue;
        }
        EXPECT_NE(error.find((tmp / "cut.tar") + " is damaged or incomplete: "), std::string::npos) << error;
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
    }
}

TEST_F(ArchiveDamageTest, AGzipOrGzippedTarCutShortOrFailingItsCheckFailsToLoad) {
    const std::string tgz = ReadFile(tmp / "t.tgz");
    const std::string gz = ReadFile(tmp / "big.gz");
    std::string badCheck = gz;
    badCheck[gz.size() - 6] ^= 0x55; // the CRC in the trailer
    struct Row {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"early.tgz", tgz.substr(0, 100)},
        {"half.tgz", tgz.substr(0, tgz.size() / 2)},
        {"trailer.tgz", tgz.substr(0, tgz.size() - 4)},
        {"half.gz", gz.substr(0, gz.size() / 2)},
        {"trailer.gz", gz.substr(0, gz.size() - 3)},
        {"check.gz", badCheck},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string error = LoadFailure(row.name, row.bytes);
        EXPECT_NE(error.find((tmp / row.name) + " is damaged or incomplete: "), std::string::npos) << error;
    }
    // Whole, both load; the gzip's member has its real size and content.
    EXPECT_EQ(LoadFailure("whole.tgz", tgz), "");
    EXPECT_EQ(Names(Archive("whole.tgz")), (std::vector<std::string>{"a.txt", "big.bin", "c.txt"}));
    EXPECT_EQ(LoadFailure("whole.gz", gz), "");
    TEntry* member = At(Archive("whole.gz"), "whole");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->GetSize(), 200000);
    EXPECT_EQ(Content(member), ReadFile(tmp / "src/big.bin"));
}

TEST_F(ArchiveDamageTest, AZipWithoutItsDirectoryIsRefused) {
    Run({"zip", "-q", "-X", "../t.zip", "a.txt", "big.bin", "c.txt"}, "src");
    const std::string zip = ReadFile(tmp / "t.zip");
    const size_t directory = zip.find(std::string("PK\1\2", 4));
    ASSERT_NE(directory, std::string::npos);
    for (size_t length : {directory, zip.size() - 10}) {
        SCOPED_TRACE(length);
        const std::string error = LoadFailure("cut.zip", zip.substr(0, length));
        EXPECT_NE(error.find((tmp / "cut.zip") + " does not appear to be a valid zip archive"), std::string::npos)
            << error;
    }
}

} // namespace
