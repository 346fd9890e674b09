// Test tool: records what it was started with into the file named by
// ZV_DUMP_FILE: its working folder, its open descriptors, whether it leads a
// session of its own ("session=own", else "session=shared") and then each
// argument, every record ended by a NUL. Written by rename, so a reader never
// sees half a file.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* target = std::getenv("ZV_DUMP_FILE");
    if (!target) return 2;
    std::string out;
    char cwd[PATH_MAX];
    out += getcwd(cwd, sizeof cwd) ? cwd : "?";
    out += '\0';
    std::string fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
            fds += fds.empty() ? "" : ",";
            fds += e->d_name;
        }
        closedir(d);
    }
    out += "fds=" + fds;
    out += '\0';
    out += getsid(0) == getpid() ? "session=own" : "session=shared";
    out += '\0';
    for (int i = 1; i < argc; ++i) {
        out += argv[i];
        out += '\0';
    }
    std::string tmp = std::string(target) + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return 3;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), target) != 0) return 4;
    return 0;
}
