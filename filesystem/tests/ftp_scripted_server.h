// A small FTP server run by the test itself on 127.0.0.1: one folder of
// files in memory, passive data connections, MODE Z through zlib, and
// switches for what real servers do to clients (features offered, a 421 that
// drops the connection, a transfer cut short, folders it will not list, a
// server that stops answering). It records every command.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ftptest {

// The address leaves the port at 0, so the system picks a free one and getsockname reads it back;
// tests can therefore run side by side.
inline int ListenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Waits for a connection; -1 when stop was set.
inline int AcceptOrStop(int listener, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd p{listener, POLLIN, 0};
        // The wait is cut into 50 ms pieces so that stop is noticed soon. A failed accept also
        // gives -1.
        if (::poll(&p, 1, 50) > 0) return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
}

// Repeats until all bytes are out, since send may take only a part. MSG_NOSIGNAL turns a closed
// peer into an error instead of a signal that would end the test process; on an error the rest is
// dropped without notice.
inline void SendText(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

inline std::string Deflate(const std::string& data) {
    // Starts with zlib's upper bound for this input size; compress then sets size to the length
    // really used and the string is cut to it.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
             data.size());
    out.resize(size);
    return out;
}

// Unpacks in pieces of up to 64 KB until the stream ends. Damaged or shortened input also ends the
// loop, and whatever came out before that is returned without an error.
inline std::string Inflate(const std::string& data) {
    z_stream z{};
    inflateInit(&z);
    std::string out;
    char buf[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    return out;
}

// One thread serves one control connection at a time. The plain switches are read without a lock
// and must be set before Port() starts that thread; lock_ guards what tests may change or read
// while it runs: the stored files, listings, recorded commands, and the drop and cut settings.
class TScriptedFtpServer {
public:
    // Feature lines of the FEAT reply (each sent with a leading blank); Feat
    // false refuses FEAT with 500.
    bool Feat = true;
    // Only the text of the reply: MLSD, MDTM and the rest are answered the same whether or not
    // they are named here.
    std::vector<std::string> Features = {"MLST type*;size*;modify*;", "MDTM"};
    // The greeting's lines (the last one is sent with "220 ", the others with "220-").
    std::vector<std::string> Greeting = {"scripted"};
    // Sent after "215 " in reply to SYST.
    std::string System = "UNIX Type: L8";
    // A server of several folders: the LIST text of each folder by its path
    // as PWD names it, the folder after login, and how CWD moves (the new
    // folder, or empty for 550). Without Listings: one folder "/" of Files.
    std::map<std::string, std::string> Listings;
    // With Listings in use this must be one of its keys, or the first listing comes out empty.
    std::string LoginFolder = "/";
    // Runs on the server thread; CDUP arrives as "..". When it is not set, CWD accepts just "/"
    // and ".", and the folder never changes.
    std::function<std::string(const std::string& current, const std::string& arg)> Cwd;
    // Once any folder is set, LIST and MLSD both send these texts as they stand, and Files no
    // longer shows in listings.
    void SetListing(const std::string& folder, const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        Listings[folder] = text;
    }
    // Folders (as PWD names them) whose LIST and MLSD get "550 Permission denied.".
    std::set<std::string> ListRefused;
    // Answers 500 to every LIST.
    bool ListUnknown = false;
    // Stops answering: no greeting; the first command that starts with
    // StallOn; or, with StallData, a RETR whose data stops after its first
    // bytes. It then only waits for the client to close. QuitUnanswered
    // leaves QUIT without a reply alone.
    bool StallGreeting = false;
    // Compared with the start of the line as the client sent it, so case matters; empty switches
    // it off.
    std::string StallOn;
    bool StallData = false;
    bool QuitUnanswered = false;
    // When false, MODE Z gets 504 and transfers stay uncompressed.
    bool AcceptModeZ = false;
    // PASS is then answered with 332, and the login completes at ACCT.
    bool AccountNeeded = false;
    bool MdtmRefused = false;
    // The first command that starts with this gets 421 and the connection
    // closes; so many times in a row.
    void SetDropOn(const std::string& prefix, int times = 1) {
        // With times at 2, the first two matching commands, each on its own connection, are
        // dropped and the third is answered normally.
        std::lock_guard<std::mutex> guard(lock_);
        dropOn_ = prefix;
        dropTimes_ = times;
    }
    // RETR sends only half the file, then closes the data connection and replies this.
    void SetCutReply(const std::string& reply) {
        // Stays in force for every following RETR until it is set to an empty text.
        std::lock_guard<std::mutex> guard(lock_);
        cutReply_ = reply;
    }
    // RETR waits for this many milliseconds between chunks (so an abort meets it).
    std::atomic<int> SlowRetrMs{0};
    // Content by name, always uncompressed. Once the server runs, read it through File().
    std::map<std::string, std::string> Files;

    // The socket listens from here on, so the port is known early and a client that connects
    // before the thread starts simply waits in the queue.
    TScriptedFtpServer() { listener_ = ListenOnLoopback(port_); }
    ~TScriptedFtpServer() {
        // The order matters: the flag lets the polling loops end, the join waits for the thread,
        // and only then is the listener it polls closed.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    // Serving starts here, after the test has set the switches above.
    int Port() {
        // Starts the thread on the first call only; later calls just return the same port.
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        return port_;
    }
    std::vector<std::string> Commands() {
        std::lock_guard<std::mutex> guard(lock_);
        return commands_;
    }
    // Prefix match on the commands as sent: "RETR" counts all downloads, "RETR a.txt" also those
    // of names that merely begin so.
    size_t Count(const std::string& prefix) {
        size_t n = 0;
        for (const auto& c : Commands())
            n += c.rfind(prefix, 0) == 0;
        return n;
    }
    std::string File(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock_);
        return Files[name];
    }
    // Counts control connections, not data connections, so a reconnect after a drop shows as 2.
    int Connections() const { return connections_; }
    // Set by an upload received in MODE Z and not cleared again.
    std::atomic<bool> StoredCompressed{false};

private:
    void Run() {
        while (!stop_) {
            const int fd = AcceptOrStop(listener_, stop_);
            if (fd < 0) continue;
            ++connections_;
            // Returns only when the session is over, so a second client waits unanswered until
            // then.
            Serve(fd);
            ::close(fd);
        }
    }

    // Gives one command without its line end. Bytes after it stay in buffer for the next call, so
    // commands sent together are served one by one. False means the client closed, the read failed
    // or the server is stopping.
    bool ReadLine(int fd, std::string& buffer, std::string& line) {
        for (;;) {
            const size_t end = buffer.find("\r\n");
            if (end != std::string::npos) {
                line = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                return true;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                if (stop_) return false;
                continue;
            }
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            buffer.append(buf, static_cast<size_t>(n));
        }
    }

    std::string Listing(bool machine) {
        std::string out;
        std::lock_guard<std::mutex> guard(lock_);
        // Both forms show the real size and a fixed date: MLSD the full 2020-01-02 03:04:05, LIST
        // only the day and year. The map yields names in sorted order, so the text is the same on
        // each run.
        for (const auto& [name, content] : Files)
            out += machine ? "type=file;size=" + std::to_string(content.size()) + ";modify=20200102030405; " +
                                 name + "\r\n"
                           : "-rw-r--r-- 1 owner group " + std::to_string(content.size()) + " Jan 02  2020 " +
                                 name + "\r\n";
        return out;
    }

    // Reads and drops what the client sends until it closes the connection.
    void Silence(int fd) {
        char buf[4096];
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
    }

    // Runs one session from greeting to close. Each command is recorded, then checked against the
    // drop and stall switches, and only then answered by its verb, so those switches can hit any
    // command.
    void Serve(int fd) {
        if (StallGreeting) {
            Silence(fd);
            return;
        }
        {
            std::string greeting;
            for (size_t i = 0; i < Greeting.size(); ++i)
                greeting += (i + 1 < Greeting.size() ? "220-" : "220 ") + Greeting[i] + "\r\n";
            SendText(fd, greeting);
        }
        // Folder, pending rename, transfer mode and passive listener belong to the session; a
        // client that reconnects starts afresh and must log in and set MODE Z again.
        std::string current = LoginFolder;
        std::string renameFrom;
        std::string buffer, line;
        bool modeZ = false;
        int pasv = -1;
        // Accepts the one data connection a PASV stands for and closes its listener, so each
        // transfer needs a new PASV. Without one, pasv is -1 and the wait ends only when the
        // server stops.
        auto takeData = [&]() {
            const int data = AcceptOrStop(pasv, stop_);
            ::close(pasv);
            pasv = -1;
            return data;
        };
        while (ReadLine(fd, buffer, line)) {
            {
                // Recorded before the drop and stall checks, so tests also see the commands that
                // got no normal answer.
                std::lock_guard<std::mutex> guard(lock_);
                commands_.push_back(line);
            }
            // The verb is raised to capitals so that "retr" works too, while the recorded line
            // keeps the client's spelling.
            std::string verb = line.substr(0, line.find(' '));
            for (char& c : verb)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // Everything after the first blank is the argument, so file names with blanks arrive
            // whole.
            const std::string arg =
                line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
            std::string cutReply;
            bool drop = false;
            {
                // The cut reply is copied here so that the lock is not held during the slow
                // sending below.
                std::lock_guard<std::mutex> guard(lock_);
                drop = !dropOn_.empty() && line.rfind(dropOn_, 0) == 0;
                // Counts down per match; reaching 0 clears the prefix, which ends the dropping.
                if (drop && --dropTimes_ <= 0) dropOn_.clear();
                cutReply = cutReply_;
            }
            if (drop) {
                SendText(fd, "421 Service closing control connection\r\n");
                // A client may have asked for PASV already; its listener must not outlive the
                // session.
                if (pasv >= 0) ::close(pasv);
                return;
            }
            if ((!StallOn.empty() && line.rfind(StallOn, 0) == 0) || (verb == "QUIT" && QuitUnanswered)) {
                Silence(fd);
                if (pasv >= 0) ::close(pasv);
                return;
            }
            if (verb == "USER")
                SendText(fd, "331 password\r\n");
            else if (verb == "PASS")
                SendText(fd, AccountNeeded ? "332 account\r\n" : "230 in\r\n");
            else if (verb == "ACCT")
                SendText(fd, "230 in\r\n");
            else if (verb == "SITE" || verb == "OPEN")
                SendText(fd, "220 on to the site\r\n");
            else if (verb == "SYST")
                SendText(fd, "215 " + System + "\r\n");
            else if (verb == "FEAT") {
                if (!Feat) {
                    SendText(fd, "500 unknown\r\n");
                    continue;
                }
                // Multi-line reply: an opening "211-", one line per feature with a leading blank,
                // and "211 " to close it.
                std::string reply = "211-Features:\r\n";
                for (const auto& f : Features)
                    reply += " " + f + "\r\n";
                SendText(fd, reply + "211 End\r\n");
            } else if (verb == "OPTS")
                SendText(fd, "200 MLST OPTS type;size;modify;\r\n");
            else if (verb == "PWD")
                SendText(fd, "257 \"" + current + "\" is the current folder\r\n");
            else if ((verb == "CWD" || verb == "CDUP") && Cwd) {
                // An empty result means refusal: the folder stays as it was and the client gets
                // 550.
                const std::string to = Cwd(current, verb == "CDUP" ? ".." : arg);
                if (!to.empty()) current = to;
                SendText(fd, to.empty() ? "550 no\r\n" : "250 ok\r\n");
            } else if (verb == "CWD")
                SendText(fd, arg == "/" || arg == "." ? "250 ok\r\n" : "550 no\r\n");
            else if (verb == "TYPE" || verb == "NOOP")
                SendText(fd, "200 ok\r\n");
            else if (verb == "MODE") {
                // Only an accepted Z turns compression on; S, or a Z that is refused, turns it
                // off.
                modeZ = arg == "Z" && AcceptModeZ;
                SendText(fd, arg == "S" || modeZ ? "200 mode set\r\n" : "504 not implemented\r\n");
            } else if (verb == "PASV") {
                int port;
                // The port goes out as two bytes: 50000 is sent as 195,80, since 195 * 256 + 80 =
                // 50000.
                pasv = ListenOnLoopback(port);
                SendText(fd, "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                                 std::to_string(port % 256) + ")\r\n");
            } else if ((verb == "MLSD" || verb == "LIST") &&
                       (ListRefused.count(current) || (verb == "LIST" && ListUnknown))) {
                // Refused before any 150, so no data connection is accepted. ListUnknown affects
                // LIST alone, which lets a test refuse it while MLSD still works.
                SendText(fd, ListUnknown && verb == "LIST" ? "500 Unknown command.\r\n"
                                                           : "550 Permission denied.\r\n");
                if (pasv >= 0) ::close(pasv);
                pasv = -1;
            } else if (verb == "MLSD" || verb == "LIST") {
                // Sent before the accept, so it makes no difference whether the client connects
                // right after PASV or waits for this reply.
                SendText(fd, "150 listing\r\n");
                const int data = takeData();
                std::string text;
                if (Listings.empty()) {
                    text = Listing(verb == "MLSD");
                } else {
                    std::lock_guard<std::mutex> guard(lock_);
                    // A folder without a text of its own lists as empty, with a normal 226.
                    text = Listings[current];
                }
                // The data connection is closed before the 226, because its close is what marks
                // the end of the listing.
                SendText(data, modeZ ? Deflate(text) : text);
                ::close(data);
                SendText(fd, "226 done\r\n");
            } else if (verb == "RETR") {
                std::string content;
                bool found;
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    found = Files.count(arg) != 0;
                    content = Files[arg];
                }
                if (!found) {
                    SendText(fd, "550 no such file\r\n");
                    continue;
                }
                SendText(fd, "150 sending\r\n");
                const int data = takeData();
                if (StallData) {
                    SendText(data, content.substr(0, 1000));
                    // The data connection stays open during the silence, so the client sees
                    // neither an end of file nor a reply and must rely on its own timeout.
                    Silence(fd);
                    ::close(data);
                    return;
                }
                if (!cutReply.empty()) {
                    // A file of 1001 bytes is cut after 500. The data connection ends normally;
                    // only the reply tells the client that the transfer failed, and the control
                    // connection stays usable.
                    SendText(data, content.substr(0, content.size() / 2));
                    ::close(data);
                    SendText(fd, cutReply + "\r\n");
                    continue;
                }
                const std::string wire = modeZ ? Deflate(content) : content;
                // Small chunks give a slow transfer many points at which it can be interrupted.
                for (size_t at = 0; at < wire.size(); at += 4096) {
                    SendText(data, wire.substr(at, 4096));
                    if (SlowRetrMs) std::this_thread::sleep_for(std::chrono::milliseconds(SlowRetrMs));
                    pollfd p{fd, POLLIN, 0};
                    // Whatever the client sends ends a slow transfer. The command stays unread, so
                    // after the 226 below ReadLine picks it up, and an ABOR gets a second 226 of
                    // its own.
                    if (SlowRetrMs && ::poll(&p, 1, 0) > 0) break; // ABOR arrived
                }
                ::close(data);
                SendText(fd, "226 done\r\n");
            } else if (verb == "STOR") {
                SendText(fd, "150 receiving\r\n");
                const int data = takeData();
                std::string got;
                char buf[65536];
                // The client marks the end of the upload by closing the data connection; a read
                // error ends the loop in the same way.
                for (ssize_t n; (n = ::recv(data, buf, sizeof buf, 0)) > 0;)
                    got.append(buf, static_cast<size_t>(n));
                ::close(data);
                if (modeZ) {
                    StoredCompressed = true;
                    // Stored unpacked, so sizes, checksums and later downloads work on the plain
                    // content.
                    got = Inflate(got);
                }
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    Files[arg] = got;
                }
                SendText(fd, "226 stored\r\n");
            } else if (verb == "XCRC") {
                // Only the name up to the first blank is used; a range after it is ignored and the
                // checksum covers the whole file.
                const std::string name = arg.substr(0, arg.find(' '));
                std::string content;
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    content = Files[name];
                }
                char hex[16];
                // Eight capital hex digits with leading zeros: the content "123456789" gives
                // CBF43926, an empty one 00000000.
                std::snprintf(hex, sizeof hex, "%08lX",
                              crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                    static_cast<uInt>(content.size())));
                SendText(fd, std::string("250 ") + hex + "\r\n");
            } else if (verb == "RNFR") {
                // Just remembered: the name is not checked and the rename happens at RNTO.
                renameFrom = arg;
                SendText(fd, "350 ready\r\n");
            } else if (verb == "RNTO") {
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    // A file already stored under the new name is replaced.
                    Files[arg] = Files[renameFrom];
                    Files.erase(renameFrom);
                }
                SendText(fd, "250 renamed\r\n");
            } else if (verb == "ABOR")
                SendText(fd, "226 nothing to abort\r\n");
            else if (verb == "MDTM")
                SendText(fd, !MdtmRefused && arg.find(' ') == std::string::npos ? "213 20200102030405\r\n"
                                                                                : "500 no time setting\r\n");
            else if (verb == "QUIT") {
                SendText(fd, "221 bye\r\n");
                return;
            } else
                SendText(fd, "250 ok\r\n");
        }
        // Reached when the client goes away or the server stops; closes a listener that PASV
        // opened but no transfer used.
        if (pasv >= 0) ::close(pasv);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Atomic because the destructor sets it while the server thread polls it.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex lock_;
    std::vector<std::string> commands_;
    std::string dropOn_;
    // Matches still to be dropped; it has meaning only while dropOn_ is not empty.
    int dropTimes_ = 0;
    std::string cutReply_;
};

} // namespace ftptest
