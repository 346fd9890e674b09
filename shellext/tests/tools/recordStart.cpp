// Stands in for zv2 beside the shell extension: writes how it was started
// into its own folder and ends. "started.process" holds "pid N", "sid N" and
// one "fd N TARGET" line per open descriptor; "started.args" holds the
// argument vector, each argument ended by a NUL. The second file appears
// whole, last, by rename.
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 1;
    std::string folder(exe, size_t(n));
    folder.erase(folder.rfind('/') + 1);

    std::string process = "pid " + std::to_string(getpid()) + "\nsid " + std::to_string(getsid(0)) + "\n";
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(fds)) {
            if (e->d_name[0] == '.') continue;
            char target[4096];
            const ssize_t t = readlinkat(dirfd(fds), e->d_name, target, sizeof target - 1);
            process += std::string("fd ") + e->d_name + " " + std::string(target, size_t(t > 0 ? t : 0)) + "\n";
        }
        closedir(fds);
    }
    std::ofstream(folder + "started.process", std::ios::binary) << process;

    std::string args;
    for (int i = 0; i < argc; ++i) {
        args += argv[i];
        args += '\0';
    }
    std::ofstream(folder + "started.args.tmp", std::ios::binary) << args;
    return rename((folder + "started.args.tmp").c_str(), (folder + "started.args").c_str()) == 0 ? 0 : 1;
}
