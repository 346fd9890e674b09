// Shared by the test suites of every layer.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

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

    // Takes the trashed copy of original out of the trash again; false when
    // the trash holds none.
    bool TakeOut(const std::filesystem::path& original) const {
        std::error_code ec;
        for (const auto& info : std::filesystem::directory_iterator(Folder() / "info", ec)) {
            if (!OriginalPathsIn(info.path()).count(original.string())) continue;
            const std::filesystem::path file = Folder() / "files" / info.path().stem();
            const bool found = std::filesystem::exists(file);
            std::filesystem::remove_all(file, ec);
            std::filesystem::remove(info.path(), ec);
            return found;
        }
        return false;
    }
    // The original paths of everything in the trash, sorted.
    std::vector<std::string> OriginalPaths() const {
        std::vector<std::string> paths;
        std::error_code ec;
        for (const auto& info : std::filesystem::directory_iterator(Folder() / "info", ec))
            for (const std::string& p : OriginalPathsIn(info.path()))
                paths.push_back(p);
        std::sort(paths.begin(), paths.end());
        return paths;
    }

private:
    static std::set<std::string> OriginalPathsIn(const std::filesystem::path& info) {
        std::set<std::string> paths;
        std::ifstream in(info);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Path=", 0) == 0) paths.insert(line.substr(5));
        return paths;
    }

    std::filesystem::path root_;
};
