#include "zvAtomicFile.h"

#include "zvExceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string RandomSuffix() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (int i = 0; i < 12; ++i) s += digits[gen() % 36];
    return s;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

void WriteFileAtomically(const std::string& path, std::string_view data, mode_t newFileMode) {
    mode_t mode = newFileMode;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    std::string tmp;
    Fd f;
    for (int attempt = 0; attempt < 16 && f.fd < 0; ++attempt) {
        tmp = path + ".tmp-" + RandomSuffix();
        f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (f.fd < 0 && errno != EEXIST) throw EOSError("Cannot create " + tmp, errno);
    }
    if (f.fd < 0) throw EOSError("Cannot create a temporary file for " + path, EEXIST);

    auto fail = [&](const std::string& what) {
        int e = errno;
        ::close(f.fd);
        f.fd = -1;
        ::unlink(tmp.c_str());
        throw EOSError(what, e);
    };
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(f.fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Error writing " + path);
        }
        done += size_t(n);
    }
    if (::fchmod(f.fd, mode) != 0) fail("Error writing " + path);
    if (::fsync(f.fd) != 0) fail("Error writing " + path);
    if (::close(f.fd) != 0) {
        f.fd = -1;
        int e = errno;
        ::unlink(tmp.c_str());
        throw EOSError("Error writing " + path, e);
    }
    f.fd = -1;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        throw EOSError("Error writing " + path, e);
    }
}

std::string ReadWholeFile(const std::string& path, size_t maxBytes) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) throw EOSError("Cannot open file \"" + path + "\"", errno);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EOSError("Error reading " + path, errno);
        }
        if (n == 0) break;
        if (size_t(n) > maxBytes - out.size()) throw EFileTooLarge(path + " is too large");
        out.append(buf, size_t(n));
    }
    return out;
}

bool FileExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
