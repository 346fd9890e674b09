// A script that loads an archive against the folder it was made from,
// expands everything and compares the contents by CRC finds every file pair
// the same, for each archive format.
#include "../../operations/tests/op_fixture.h"
#include "zvCmdLine.h"
#include "zvPrefs.h"
#include "zvProcess.h"
#include "zvScript.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace optest;

// The fixture packs one generated left tree into a zip, a tgz and a cab beside it, so a test can
// load each archive against the very folder it was made from.
class ScriptArchive : public TOpFixture {
protected:
    void BuildTrees() override {
        // The fixed seed gives the same bytes on each run, so a failure can be repeated.
        std::mt19937 gen(5);
        const char* files[] = {"a.txt", "sub/b.bin", "sub/deeper/c.txt", "sub/deeper/d.dat"};
        size_t size = 300;
        for (const char* f : files) {
            std::string bytes(size, '\0');
            for (char& c : bytes)
                c = static_cast<char>('a' + gen() % 20);
            fs::create_directories((left() / f).parent_path());
            std::ofstream(left() / f, std::ios::binary) << bytes;
            // The four files get 300, 2100, 14700 and 102900 bytes, so small and larger entries
            // both pass through the unpackers.
            size *= 7;
        }
        fs::create_directories(right());
        const std::string l = left().string();
        // The tools work from inside the left folder, which keeps entry names relative and lets
        // them pair with the folder's own.
        ASSERT_EQ(ExecuteProcess({"zip", "-q", "-r", "-X", (dir_ / "t.zip").string(), "."}, l, true, true), 0);
        ASSERT_EQ(ExecuteProcess({"tar", "-czf", (dir_ / "t.tgz").string(), "."}, l, true, true), 0);
        // The cab tool is given the names one by one: a file added to the array above must be
        // added here too, and to the count in the test.
        ASSERT_EQ(ExecuteProcess({"gcab", "-c", (dir_ / "t.cab").string(), "a.txt", "sub/b.bin", "sub/deeper/c.txt",
                                  "sub/deeper/d.dat"},
                                 l, true, true),
                  0);
    }
    void SetUp() override {
        TOpFixture::SetUp();
        ApplyEnginePreferences();
        ResetScriptState();
        savedSilent_ = SilentMode;
        SilentMode = true;
    }
    void TearDown() override {
        SilentMode = savedSilent_;
        ResetScriptState();
        TOpFixture::TearDown();
    }
    bool savedSilent_ = false;
};

TEST_F(ScriptArchive, EveryFilePairOfAnArchiveAndItsFolderComparesTheSameByCRC) {
    for (const char* archive : {"t.zip", "t.tgz", "t.cab"}) {
        SCOPED_TRACE(archive);
        TScriptRunner runner({"load \"" + left().string() + "\" \"" + (dir_ / archive).string() + "\"", "expand all",
                              "select all.files", "compare crc"},
                             session);
        runner.Run();
        EXPECT_TRUE(runner.ErrorLog.empty()) << testing::PrintToString(runner.ErrorLog);
        // The results are read after the session has gone idle, since pairs still being worked on
        // would have no final state.
        WaitIdle();
        int files = 0;
        TDisplayList& list = *session->DisplayList;
        for (int32_t r = 0; r < list.Count(); ++r) {
            TEntryCompare* pair = list.GetNode(r);
            TEntry* l = pair->GetEntry(1);
            TEntry* rt = pair->GetEntry(2);
            // Rows with one side missing, folders and containers are passed over, as only real
            // file pairs carry the CRC result.
            if (!l || !rt || !(l->GetKind() & ekFile) || l->IsContainer()) continue;
            ++files;
            EXPECT_EQ(pair->Content.load(), crSame) << pair->GetName();
        }
        // Without this count an archive that loaded as empty would pass, because the loop would
        // have checked nothing.
        EXPECT_EQ(files, 4);
    }
}

} // namespace
