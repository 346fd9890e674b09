// File operations on a zip archive shown as one side of a comparison: a copy
// from a folder into it saves the archive once, keeps the untouched members'
// stored bytes, and a save that the system refuses leaves the old archive as
// it was and is reported.
#include "entAbArchiveContainer.h"
#include "entFactory.h"
#include "op_fixture.h"
#include "opCopy.h"
#include "zvProcess.h"
#include "zvTestFileSizeLimit.h"

#include <random>

namespace {

using namespace optest;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OpArchiveTest : public TOpFixture {
protected:
    // The right side is a zip named "R", opened as an archive by the mask.
    void BuildTrees() override {
        SetEntryFactorySettingsSource([] {
            TEntryFactorySettings s;
            s.ArchiveMasks = "*.zip;R";
            return s;
        });
        WriteFile(left() / "a.txt", 100);
        WriteFile(left() / "new.txt", 0);
        {
            // Bytes that do not compress: the save of the archive is as large as the file.
            std::mt19937 gen(7);
            std::string noise(40000, '\0');
            for (char& c : noise)
                c = static_cast<char>(gen());
            std::ofstream(left() / "new.txt", std::ios::binary) << noise;
        }
        WriteFile(left() / "d" / "e" / "f.txt", 5);
        WriteFile(dir_ / "src" / "a.txt", 3, BaseTime - 1000);
        WriteFile(dir_ / "src" / "keep.txt", 7000);
        ASSERT_EQ(ExecuteProcess({"zip", "-q", "-X", "../R", "a.txt", "keep.txt"}, (dir_ / "src").string(), true, true),
                  0);
        ASSERT_EQ(::rename((dir_ / "R.zip").c_str(), right().c_str()), 0);
    }
    void TearDown() override {
        TZipArchive::SetSaveFaultHook(nullptr);
        TOpFixture::TearDown();
        SetEntryFactorySettingsSource(nullptr);
    }
    void CountSaves() {
        TZipArchive::SetSaveFaultHook([this](int64_t written) {
            if (written == 0) ++saves;
            return false;
        });
    }
    // The stored bytes of a member: compressed data, CRC and sizes, read by
    // the offsets of its records, as unzip lists them.
    std::string StoredBytes(const std::string& name) {
        const std::string z = ReadAll(right());
        for (size_t at = z.find(std::string("PK\1\2", 4)); at != std::string::npos;
             at = z.find(std::string("PK\1\2", 4), at + 4)) {
            auto le = [&z](size_t p, int n) {
                uint32_t v = 0;
                for (int i = 0; i < n; ++i)
                    v |= uint32_t(static_cast<unsigned char>(z[p + i])) << (8 * i);
                return v;
            };
            const uint32_t nameLength = le(at + 28, 2);
            if (z.compare(at + 46, nameLength, name) != 0) continue;
            const uint32_t local = le(at + 42, 4);
            const size_t data = local + 30 + le(local + 26, 2) + le(local + 28, 2);
            return z.substr(at + 16, 12) + z.substr(data, le(at + 20, 4));
        }
        return {};
    }
    int saves = 0;
};

TEST_F(OpArchiveTest, ACopyIntoTheArchiveSavesItOnceAndKeepsTheOtherMembers) {
    ScriptConfirmMode = cmYesToAll;
    const std::string keep = StoredBytes("keep.txt");
    ASSERT_FALSE(keep.empty());
    CountSaves();
    Select({"d/e/f.txt", "new.txt", "a.txt"}, SideLeft);
    TOpCopy op(session, 1);
    op.RunAndWait();
    EXPECT_TRUE(op.GetProblems().empty()) << testing::PrintToString(op.GetProblems());
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(ExecuteProcess({"unzip", "-tq", right().string()}, dir_.string(), true, true), 0);
    EXPECT_EQ(StoredBytes("keep.txt"), keep);
    // The archive as written holds the copies.
    TEntry* e = FactoryOpenPath((right() / "d/e/f.txt").string());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetSize(), 5);
    EXPECT_EQ(FactoryOpenPath((right() / "a.txt").string())->GetSize(), 100);
    EXPECT_EQ(FactoryOpenPath((right() / "new.txt").string())->GetSize(), 40000);
    ScriptConfirmMode = cmPrompt;
}

TEST_F(OpArchiveTest, ASaveTheSystemRefusesLeavesTheArchiveAsItWasAndIsReported) {
    ScriptConfirmMode = cmYesToAll;
    const std::string before = ReadAll(right());
    Select({"new.txt"}, SideLeft);
    TOpCopy op(session, 1);
    op.Prepare();
    {
        // Writes past 16 KiB are refused, as on a full disk.
        TTestFileSizeLimit limit(16 * 1024);
        ASSERT_TRUE(limit.Set());
        op.StartOperation();
        op.WaitFor();
    }
    WaitIdle();
    EXPECT_FALSE(op.GetProblems().empty()) << testing::PrintToString(ItemsOf(op));
    EXPECT_EQ(ReadAll(right()), before);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"L", "R", "src"}));
    ScriptConfirmMode = cmPrompt;
}

} // namespace
