// Shared by the test suites of every layer.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <stdlib.h>

// A unique temporary folder (mode 0700), removed with everything in it.
// Entries a test made read-only or unreadable are opened up first, so that
// nothing stays behind.
class TTempFolder {
public:
    explicit TTempFolder(const std::string& prefix = "zvtest",
                         const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + pattern);
        path_ = pattern;
    }
    // One in parent when that takes one (a second file system such as
    // /dev/shm may be missing), nullptr otherwise.
    static std::unique_ptr<TTempFolder> TryIn(const std::filesystem::path& parent, const std::string& prefix) {
        try {
            return std::make_unique<TTempFolder>(prefix, parent);
        } catch (const std::runtime_error&) {
            return nullptr;
        }
    }
    ~TTempFolder() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto& e : fs::recursive_directory_iterator(path_, ec))
            if (!e.is_symlink(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::filesystem::path Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
