// Archives made by the tests with the real tools (zip, tar, gzip, gcab) or
// with libzip for names no tool writes, opened through the factory as
// folders of a local-disk root; and a reader of a zip's raw records, so a
// test can see the stored bytes of every member.
#pragma once

#include "entAbArchiveContainer.h"
#include "entFactory.h"
#include "test_local_fixture.h"
#include "zvProcess.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace archivetest {

using namespace localtest;

// One member as the file stores it.
struct TRawMember {
    std::string Name;
    uint16_t Flags = 0;
    uint16_t Method = 0;
    uint16_t MadeBy = 0;
    uint32_t CRC = 0;
    uint32_t CompressedSize = 0;
    uint32_t Size = 0;
    uint16_t DosTime = 0, DosDate = 0;
    uint32_t ExternalAttributes = 0;
    std::string Data; // the compressed (and encrypted) bytes, read at the local header's offset
};

inline uint32_t LE(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t(static_cast<unsigned char>(s.at(at + i))) << (8 * i);
    return v;
}

// The members of a zip without a comment, by name.
inline std::map<std::string, TRawMember> RawMembers(const std::string& path) {
    const std::string z = enttest::ReadFile(path);
    std::map<std::string, TRawMember> members;
    if (z.size() < 22) return members;
    const size_t eocd = z.size() - 22;
    EXPECT_EQ(LE(z, eocd, 4), 0x06054b50u);
    const uint32_t count = LE(z, eocd + 10, 2);
    size_t at = LE(z, eocd + 16, 4);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(LE(z, at, 4), 0x02014b50u);
        TRawMember m;
        m.MadeBy = static_cast<uint16_t>(LE(z, at + 4, 2));
        m.Flags = static_cast<uint16_t>(LE(z, at + 8, 2));
        m.Method = static_cast<uint16_t>(LE(z, at + 10, 2));
        m.DosTime = static_cast<uint16_t>(LE(z, at + 12, 2));
        m.DosDate = static_cast<uint16_t>(LE(z, at + 14, 2));
        m.CRC = LE(z, at + 16, 4);
        m.CompressedSize = LE(z, at + 20, 4);
        m.Size = LE(z, at + 24, 4);
        const uint32_t nameLength = LE(z, at + 28, 2), extra = LE(z, at + 30, 2), comment = LE(z, at + 32, 2);
        m.ExternalAttributes = LE(z, at + 38, 4);
        const uint32_t local = LE(z, at + 42, 4);
        m.Name = z.substr(at + 46, nameLength);
        const size_t data = local + 30 + LE(z, local + 26, 2) + LE(z, local + 28, 2);
        m.Data = z.substr(data, m.CompressedSize);
        members[m.Name] = m;
        at += 46 + nameLength + extra + comment;
    }
    return members;
}

// Bytes that do not compress to nothing, the same for the same seed.
inline std::string Noise(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>('a' + gen() % 7);
    return s;
}

class ArchiveTest : public LocalDiskTest {
protected:
    void SetUp() override {
        LocalDiskTest::SetUp();
        CreateEntryFactory();
        ForgetArchivePasswords();
        SetEntryFactorySettingsSource([this] {
            TEntryFactorySettings s;
            s.ArchiveMasks = masks;
            return s;
        });
    }
    void TearDown() override {
        SetZipPasswordQuestion(nullptr);
        TZipArchive::SetSaveFaultHook(nullptr);
        ForgetArchivePasswords();
        LocalDiskTest::TearDown();
        root = nullptr;
        FreeEntryFactory();
        SetEntryFactorySettingsSource(nullptr);
    }

    // Runs a tool in the temporary folder (or below it); it must succeed.
    void Run(const TStringList& arguments, const std::string& folder = {}) {
        const std::string where = folder.empty() ? tmp.path() : tmp / folder;
        ASSERT_EQ(ExecuteProcess(arguments, where, true, true), 0) << arguments.front();
    }
    int RunCode(const TStringList& arguments) { return ExecuteProcess(arguments, tmp.path(), true, true); }

    // src/: a.txt, sub/b.txt, sub/deeper/c.bin, with set times.
    void MakeSourceTree() {
        WriteFile(tmp / "src/a.txt", "alpha\n");
        WriteFile(tmp / "src/sub/b.txt", Noise(5000, 1));
        WriteFile(tmp / "src/sub/deeper/c.bin", Noise(70000, 2));
        Run({"touch", "-d", "2021-03-04 05:06:08", "src/a.txt"});
        Run({"touch", "-d", "2019-11-12 13:14:16", "src/sub/b.txt"});
        Run({"touch", "-d", "2020-07-08 09:10:12", "src/sub/deeper/c.bin"});
    }

    TAbArchiveContainer* Archive(const std::string& name) {
        Reopen();
        TEntry* e = Child(root, name);
        return e ? dynamic_cast<TAbArchiveContainer*>(e) : nullptr;
    }
    // The entry at a "/"-separated path below a folder; nullptr when missing.
    TEntry* At(TContainer* folder, const std::string& path) {
        TEntry* e = folder;
        size_t start = 0;
        while (e && start <= path.size()) {
            const size_t slash = path.find('/', start);
            const std::string name = path.substr(start, slash - start);
            e = e->IsContainer() ? Child(e->AsContainer(), name) : nullptr;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        return e;
    }
    static std::string Content(TEntry* e) {
        std::unique_ptr<TStream> s = e->OpenRead();
        TMemStream m;
        CopyStreamData(*s, m, 0);
        return m.Data();
    }
    // A zip made with libzip, members stored under exactly these names.
    void MakeZipWithNames(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
        int error = 0;
        zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(z, nullptr);
        for (const auto& [name, data] : members) {
            char* copy = static_cast<char*>(std::malloc(data.size() + 1));
            std::memcpy(copy, data.data(), data.size());
            zip_source_t* src = zip_source_buffer(z, copy, data.size(), 1);
            ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW), 0) << name;
        }
        ASSERT_EQ(zip_close(z), 0);
    }

    std::string masks = "*.zip;*.gz;*.tgz;*.tar;*.cab;*.jar;*.ear;*.war";
};

} // namespace archivetest
