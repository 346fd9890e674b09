// Shared by the test suites of every layer.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

// The trash of a test run in a folder of its own: XDG_DATA_HOME points into
// it from construction on, so the user's trash is never touched. Make it
// before anything asks for the trash (a static object of the test binary).
class TTestTrash {
public:
    explicit TTestTrash(const std::string& prefix) {
        root_ = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()));
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        std::filesystem::create_directories(root_ / "data");
        ::setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
    }
    ~TTestTrash() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TTestTrash(const TTestTrash&) = delete;
    TTestTrash& operator=(const TTestTrash&) = delete;

    // The folder that holds the data home; free for the test's own files.
    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path DataHome() const { return root_ / "data"; }
    std::filesystem::path Folder() const { return DataHome() / "Trash"; }

private:
    std::filesystem::path root_;
};
