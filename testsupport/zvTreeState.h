// Shared by the test suites of every layer: everything about a folder tree
// that a write could change, taken without following any link, so a test
// can show that a tree stayed byte for byte and time for time as it was.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

struct TTreeItem {
    mode_t Mode = 0; // type and permissions
    off_t Size = 0;
    int64_t ModifiedNs = 0;
    std::string Content; // a file's bytes, a link's target text
    bool operator==(const TTreeItem&) const = default;
};
using TTreeState = std::map<std::string, TTreeItem>; // by path below the top, "" the top

inline std::ostream& operator<<(std::ostream& out, const TTreeItem& item) {
    return out << "{mode " << std::oct << item.Mode << std::dec << ", size " << item.Size << ", mtime "
               << item.ModifiedNs << ", \"" << item.Content << "\"}";
}

inline void AddTreeState(const std::string& top, const std::string& relative, TTreeState& state) {
    const std::string path = relative.empty() ? top : top + "/" + relative;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    TTreeItem& item = state[relative];
    item.Mode = st.st_mode;
    item.Size = st.st_size;
    item.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        item.Content.assign(std::istreambuf_iterator<char>(in), {});
    } else if (S_ISLNK(st.st_mode)) {
        char text[4096];
        const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
        if (n > 0) item.Content.assign(text, static_cast<size_t>(n));
    } else if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent* de = ::readdir(dir)) {
                const std::string name = de->d_name;
                if (name == "." || name == "..") continue;
                AddTreeState(top, relative.empty() ? name : relative + "/" + name, state);
            }
            ::closedir(dir);
        }
    }
}

inline TTreeState TreeState(const std::string& top) {
    TTreeState state;
    AddTreeState(top, "", state);
    return state;
}
