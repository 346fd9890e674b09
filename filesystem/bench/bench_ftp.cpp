// FTP timings against pyftpdlib on 127.0.0.1: one large file downloaded
// (default 500 MB) beside `curl`, and a folder of many files (default 20,000)
// listed beside `lftp` (`cls`), on the same server in the same run; each the
// best of several runs, every run a process of its own started anew (this
// program runs itself for its side), so start-up counts alike.
//
//   bench_ftp [--mb N] [--files N] [--runs N] [--dir FOLDER]
#include "../../testsupport/zvTestFtpServer.h"
#include "zvBenchRun.h"

#include "entFTP.h"
#include "entFactory.h"
#include "entStreamCache.h"
#include "ftpClient.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const User = "bench";
const char* const Password = "bench-pw";

// The best time of `runs` runs of a command, each a process of its own; -1
// when a run failed or the command is not installed.
double Best(int runs, const std::vector<std::string>& arguments) {
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        TBenchRun run;
        try {
            run = RunBenchCommand(arguments, true);
        } catch (const std::exception&) {
            return -1;
        }
        if (run.ExitCode != 0) return -1;
        if (best < 0 || run.Seconds < best) best = run.Seconds;
    }
    return best;
}

// This program's side, run as a process of its own as the tools are:
// --client PORT (the FTP client into /dev/null), --site URL (the site's
// download into its local copy), --list URL FILES (the site's listing).
int RunChild(const std::string& what, const std::string& where, const std::string& files) {
    if (what == "--client") {
        TFtpClient client;
        client.Host = "127.0.0.1";
        client.Port = std::atoi(where.c_str());
        client.User = User;
        client.Password = Password;
        client.Passive = true;
        client.Connect();
        client.SetType('I');
        const int null = ::open("/dev/null", O_WRONLY);
        client.Retrieve("RETR big.bin", [&](const char* data, size_t size) { (void)!::write(null, data, size); });
        ::close(null);
        client.Quit();
        return 0;
    }
    CreateEntryFactory();
    bool ok = false;
    if (what == "--site") {
        StreamCacheSize = 2147483647;
        TEntry* file = FactoryOpenPath(where);
        ok = file && file->OpenRead() != nullptr;
    } else if (what == "--list") {
        TEntry* folder = FactoryOpenPath(where);
        ok = folder && folder->AsContainer() && folder->AsContainer()->GetChildCount() == std::atoi(files.c_str());
    }
    FreeEntryFactory();
    FreeStreamCache();
    return ok ? 0 : 1;
}

void PrintRow(const char* what, double seconds, double megabytes) {
    if (seconds < 0) {
        std::printf("  %-34s failed or not installed\n", what);
        return;
    }
    if (megabytes > 0)
        std::printf("  %-34s %8.3f s  %8.1f MB/s\n", what, seconds, megabytes / seconds);
    else
        std::printf("  %-34s %8.3f s\n", what, seconds);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && (std::string(argv[1]) == "--client" || std::string(argv[1]) == "--site" || std::string(argv[1]) == "--list")) {
        try {
            return RunChild(argv[1], argv[2], argc > 3 ? argv[3] : "");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    int64_t megabytes = 500;
    int files = 20000;
    int runs = 3;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--mb")
            megabytes = std::atoll(argv[i + 1]);
        else if (name == "--files")
            files = std::atoi(argv[i + 1]);
        else if (name == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (name == "--dir")
            dir = argv[i + 1];
    }
    if (!TTestFtpServer::Available()) {
        std::fprintf(stderr, "bench_ftp: python3-pyftpdlib is not installed\n");
        return 1;
    }
    const fs::path work =
        dir.empty() ? fs::temp_directory_path() / ("bench_ftp_" + std::to_string(::getpid())) : fs::path(dir);
    const fs::path root = work / "root";
    fs::create_directories(root / "list");
    {
        std::ofstream out(root / "big.bin", std::ios::binary);
        std::string chunk(1 << 20, '\0');
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>((i * 7919) >> 7);
        for (int64_t i = 0; i < megabytes; ++i)
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    for (int i = 0; i < files; ++i)
        std::ofstream(root / "list" / ("file" + std::to_string(i) + ".dat")) << i;

    TTestFtpServer server(root.string(), work.string(), User, Password);
    const std::string port = std::to_string(server.Port());
    const std::string base = "ftp://" + std::string(User) + ":" + Password + "@127.0.0.1:" + port + "/";
    std::printf("bench_ftp: %lld MB file, %d files listed, best of %d runs, pyftpdlib on 127.0.0.1:%s\n",
                static_cast<long long>(megabytes), files, runs, port.c_str());

    // The download: our client into /dev/null, and the site's way into its local copy.
    const std::string self = BenchSelf();
    const double ours = Best(runs, {self, "--client", port});
    const double site = Best(runs, {self, "--site", base + "big.bin"});
    const double curl = Best(runs, {"curl", "-s", "-o", "/dev/null", base + "big.bin"});
    std::printf("Download of %lld MB:\n", static_cast<long long>(megabytes));
    PrintRow("zv2 FTP client (to /dev/null)", ours, static_cast<double>(megabytes));
    PrintRow("zv2 FTP site (into its local copy)", site, static_cast<double>(megabytes));
    PrintRow("curl", curl, static_cast<double>(megabytes));
    if (ours > 0 && curl > 0) std::printf("  client / curl: %.2f (goal: at most 1.20)\n", ours / curl);
    if (site > 0 && curl > 0) std::printf("  site / curl: %.2f (goal: at most 1.20)\n", site / curl);

    // The listing: the site opens the folder and reads every entry.
    const double listing = Best(runs, {self, "--list", base + "list", std::to_string(files)});
    const double lftp = Best(runs, {"lftp", "-u", std::string(User) + "," + Password, "-p", port, "-e",
                                    "set cmd:interactive false; cls -1 /list; quit", "127.0.0.1"});
    std::printf("Listing of %d files:\n", files);
    PrintRow("zv2 FTP site (login and MLSD)", listing, 0);
    PrintRow("lftp cls (login and listing)", lftp, 0);
    if (listing > 0 && lftp > 0) std::printf("  zv2 / lftp: %.2f (goal: at most 1.00)\n", listing / lftp);

    server.Stop();
    if (dir.empty()) fs::remove_all(work);
    return 0;
}
