// Chains of folders deeper than a path can name (a path is at most 4,096
// bytes): made, measured and removed a level at a time, relative to the
// folder reached, so that nothing here is limited by the path length.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace chain_detail {

inline int OpenFolderAt(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

inline void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace chain_detail

// root/name/name/... depth folders deep; the deepest holds a file leafFile
// with leafText (none when leafFile is empty). root must exist.
inline void MakeFolderChain(const std::string& root, int depth, const std::string& name = "d",
                            const std::string& leafFile = "end.txt", const std::string& leafText = "end") {
    using namespace chain_detail;
    int fd = OpenFolderAt(AT_FDCWD, root.c_str());
    Check(fd >= 0, "open " + root);
    for (int i = 0; i < depth; ++i) {
        Check(::mkdirat(fd, name.c_str(), 0755) == 0 || errno == EEXIST, "mkdir level " + std::to_string(i));
        const int next = OpenFolderAt(fd, name.c_str());
        ::close(fd);
        Check(next >= 0, "open level " + std::to_string(i));
        fd = next;
    }
    if (!leafFile.empty()) {
        const int file = ::openat(fd, leafFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        Check(file >= 0, "create " + leafFile);
        const bool written = ::write(file, leafText.data(), leafText.size()) == static_cast<ssize_t>(leafText.size());
        ::close(file);
        Check(written, "write " + leafFile);
    }
    ::close(fd);
}

// How many levels of folders named name lie below root, and the text of the
// file leafFile in the deepest one (empty when there is none).
inline int FolderChainDepth(const std::string& root, const std::string& name = "d",
                            const std::string& leafFile = "end.txt", std::string* leafText = nullptr) {
    using namespace chain_detail;
    int fd = OpenFolderAt(AT_FDCWD, root.c_str());
    if (fd < 0) return -1;
    int depth = 0;
    for (;;) {
        const int next = OpenFolderAt(fd, name.c_str());
        if (next < 0) break;
        ::close(fd);
        fd = next;
        ++depth;
    }
    if (leafText) {
        leafText->clear();
        const int file = ::openat(fd, leafFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (file >= 0) {
            char buffer[256];
            ssize_t n;
            while ((n = ::read(file, buffer, sizeof buffer)) > 0)
                leafText->append(buffer, static_cast<size_t>(n));
            ::close(file);
        }
    }
    ::close(fd);
    return depth;
}

// Removes everything below root (and root itself when removeRoot), however
// deep, holding one open folder at a time.
inline void RemoveDeepTree(const std::string& root, bool removeRoot = true) {
    using namespace chain_detail;
    int fd = OpenFolderAt(AT_FDCWD, root.c_str());
    if (fd < 0) return;
    std::vector<std::string> down; // the names from root to the open folder
    for (;;) {
        // Files go at once; the first subfolder is gone into.
        std::string sub;
        const int listFd = ::dup(fd);
        DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (!dir) {
            if (listFd >= 0) ::close(listFd);
            break;
        }
        std::vector<std::string> files;
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (sub.empty()) sub = e->d_name;
            } else {
                files.emplace_back(e->d_name);
            }
        }
        ::closedir(dir);
        for (const std::string& f : files)
            ::unlinkat(fd, f.c_str(), 0);
        if (!sub.empty()) {
            ::fchmodat(fd, sub.c_str(), 0700, 0);
            const int next = OpenFolderAt(fd, sub.c_str());
            if (next >= 0) {
                ::close(fd);
                fd = next;
                down.push_back(sub);
                continue;
            }
            // Unreadable: tried as an empty one; what stays, stays.
            if (::unlinkat(fd, sub.c_str(), AT_REMOVEDIR) != 0) break;
            continue;
        }
        if (down.empty()) break;
        // Empty now: up one level and remove it there.
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        if (up < 0) return;
        fd = up;
        const bool removed = ::unlinkat(fd, down.back().c_str(), AT_REMOVEDIR) == 0;
        down.pop_back();
        if (!removed) break; // it would be found again without end

    }
    ::close(fd);
    if (removeRoot) ::rmdir(root.c_str());
}
