// Shared by the test suites of every layer: a real FTP server (pyftpdlib)
// on 127.0.0.1 and a free port, serving one folder to one user with a
// password and to anonymous logins, for as long as the object lives.
// Optionally one folder of it that no login may enter or list; and a file
// whose name begins with "stall" is never sent (its transfer hangs).
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

class TTestFtpServer {
public:
    // The Python with pyftpdlib: the system's, which the install script provides.
    static std::string Python() {
        return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    }

    static bool Available() {
        return ::system((Python() + " -c 'import pyftpdlib' >/dev/null 2>&1").c_str()) == 0;
    }

    // work: a folder for the server's script and port file.
    // locked: a folder below root, as a relative path, or empty.
    TTestFtpServer(const std::string& root, const std::string& work, const std::string& user,
                   const std::string& password, const std::string& locked = {}) {
        const std::string script = work + "/ftpserver.py";
        const std::string portFile = work + "/ftpserver.port";
        std::ofstream(script) << R"(import logging, os, sys, threading, time
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, portfile, user, password, locked = sys.argv[1:6]
# Ends with the test that started it, also when that test dies.
parent = os.getppid()
def watch():
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)
threading.Thread(target=watch, daemon=True).start()
logging.basicConfig(level=logging.CRITICAL)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm='elradfmwMT')
authorizer.add_anonymous(root)
if locked:
    for who in (user, 'anonymous'):
        authorizer.override_perm(who, os.path.join(os.path.realpath(root), locked), perm='', recursive=True)
class Handler(FTPHandler):
    def ftp_RETR(self, file):
        if os.path.basename(file).startswith('stall'):
            self.respond('150 File status okay. About to open data connection.')
            return
        return FTPHandler.ftp_RETR(self, file)
Handler.authorizer = authorizer
server = FTPServer(('127.0.0.1', 0), Handler)
with open(portfile + '.tmp', 'w') as f:
    f.write(str(server.socket.getsockname()[1]))
os.rename(portfile + '.tmp', portfile)
server.serve_forever()
)";
        // Its own process group, so that Stop ends it with whatever it started.
        const std::string python = Python();
        std::vector<char*> argv;
        for (const std::string* a : {&python, &script, &root, &portFile, &user, &password, &locked})
            argv.push_back(const_cast<char*>(a->c_str()));
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (::posix_spawnp(&pid_, python.c_str(), nullptr, &attr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        // The server writes its port once it listens; a dead server stops the wait.
        for (int i = 0; i < 2000; ++i) {
            std::ifstream in(portFile);
            if (in >> port_) return;
            int status;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Stop();
        throw std::runtime_error("the FTP test server did not start");
    }
    ~TTestFtpServer() { Stop(); }
    TTestFtpServer(const TTestFtpServer&) = delete;
    TTestFtpServer& operator=(const TTestFtpServer&) = delete;

    int Port() const { return port_; }

    void Stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};
