// A folder the code under test cannot list, also when the tests run as root,
// whom permissions do not stop. As root the tree is handed to an unprivileged
// user and the whole process takes that user's identity while the object
// lives (glibc switches every thread), so every worker meets the refusal a
// real user would. Shared by the test suites of every layer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

class TUnreadableFolder {
public:
    // tree: the test's own temporary folder, which holds folder.
    TUnreadableFolder(const std::filesystem::path& tree, const std::filesystem::path& folder)
        : folder_(folder), asRoot_(::geteuid() == 0) {
        if (asRoot_) {
            Chown(tree, NobodyId);
            EXPECT_EQ(::setegid(NobodyId), 0);
            EXPECT_EQ(::seteuid(NobodyId), 0);
            // A changed identity makes /proc/self root's; the sanitizers read it.
            ::prctl(PR_SET_DUMPABLE, 1);
            tree_ = tree;
        }
        EXPECT_EQ(::chmod(folder_.c_str(), 0), 0);
    }
    ~TUnreadableFolder() { Restore(); }
    TUnreadableFolder(const TUnreadableFolder&) = delete;
    TUnreadableFolder& operator=(const TUnreadableFolder&) = delete;

    // Readable again (and root again) before the destructor, for checks
    // that read the tree.
    void Restore() {
        if (restored_) return;
        restored_ = true;
        ::chmod(folder_.c_str(), 0755);
        if (!asRoot_) return;
        EXPECT_EQ(::seteuid(0), 0);
        EXPECT_EQ(::setegid(0), 0);
        ::prctl(PR_SET_DUMPABLE, 1);
        Chown(tree_, 0);
    }

private:
    // The user and group of nobody on Debian.
    static constexpr uid_t NobodyId = 65534;

    static void Chown(const std::filesystem::path& tree, uid_t id) {
        std::error_code ec;
        ::lchown(tree.c_str(), id, id);
        for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            ::lchown(it->path().c_str(), id, id);
    }

    std::filesystem::path folder_;
    std::filesystem::path tree_;
    bool asRoot_;
    bool restored_ = false;
};
