/*
 * Speaks FTP over one control socket and, for each transfer, a data socket, reached directly,
 * through a SOCKS proxy or through an FTP proxy with its own login. Connect opens the control
 * connection, reads the greeting and logs in; after that SendCmd writes a line and GetReply reads
 * the numbered answer. A transfer opens its data connection with the command, moves the bytes,
 * closes the data socket and then reads the final reply, which keeps commands and replies paired.
 * Abort shares both descriptors with the running transfer under fdLock_ and wakes its blocked
 * calls by shutting sockets down.
 */
#include "ftpClient.h"

#include "zvFileAPI.h"
#include "zvLog.h"
#include "zvUtils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// One read or write of a data connection.
constexpr size_t DataChunkSize = 65536;
// Asked for as the size of the pipe and as the most one splice takes from the socket: 1 << 20 is
// 1048576 bytes.
constexpr size_t PipeChunkSize = 1 << 20;
// How long stray replies after an aborted transfer are waited for.
constexpr int AbortDrainMs = 200;
// How long the answer to QUIT is waited for.
constexpr int32_t QuitWaitMs = 2000;
// The longest reply line and the most lines of one reply read.
constexpr size_t MaxReplyLine = 65536;
// Without a limit, a multi-line reply whose closing line never comes would make lastLines_ grow
// for as long as the server sends.
constexpr size_t MaxReplyLines = 10000;

// Cuts control characters as well as blanks: "OK \r\n" becomes "OK". The cast to unsigned char
// keeps bytes above 127, which could otherwise compare as negative and be cut too.
std::string RightTrim(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    return text.substr(0, end);
}

// The prefix must be given in lower case, because only the text is folded.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// Accepts -1, so error paths can call it whether or not a descriptor was opened.
void CloseFd(int fd) {
    if (fd >= 0) ::close(fd);
}

// EndOfTransfer takes these errors as a cut transfer and still settles it with ABOR; after other
// socket errors it drops the control connection.
bool IsCutTransferError(int error) {
    return error == ECONNABORTED || error == ECONNRESET || error == EPIPE;
}

} // namespace

// ---- Names and the log ------------------------------------------------------------

bool IsSendableFtpText(const std::string& text) {
    // The length 3 is needed, or the string would end before the NUL and the search would miss
    // that character. A line break inside a name would end the command there, and the server would
    // read the rest as another command.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string LineBreakInNameText(const std::string& name) {
    return "The name \"" + EscapeShownText(name) +
           "\" holds a line break or NUL character and cannot be sent to an FTP server";
}

// Turns CR LF into LF and keeps a CR that stands alone. A CR is held in pendingCR_ until the next
// byte decides, even across calls: the chunks "a\r" and "\nb" give "a" and "\nb", while "a\r" and
// "b" give "a" and "\rb". After the last chunk the caller has to check HoldsCR and write the CR
// itself.
void TASCIIReceiver::Convert(const char* data, size_t size, std::string& out) {
    out.clear();
    // One byte more than the input, for a CR held back by the previous call.
    out.reserve(size + 1);
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (pendingCR_ && c != '\n') out += '\r';
        pendingCR_ = c == '\r';
        if (!pendingCR_) out += c;
    }
}

// Masks by the first four letters, in either case. "PASV" differs from "pass" in its last letter,
// so it is logged whole.
std::string TFTPLog::SentLine(const std::string& text) {
    const std::string trimmed = RightTrim(text);
    // The same stars for every secret, so the log does not tell its length either.
    if (StartsWithNoCase(trimmed, "pass") || StartsWithNoCase(trimmed, "acct"))
        return "Sent> " + trimmed.substr(0, 4) + " " + MaskedSecret;
    return "Sent> " + trimmed;
}

void TFTPLog::Sent(const std::string& text) {
    {
        // The lock covers just the flag and is released before the message is logged. A command or
        // reply in between lets the next "Disconnected." be logged again.
        std::lock_guard<std::mutex> guard(lock_);
        disconnectedLogged_ = false;
    }
    LogMessage(SentLine(text), 2);
}

void TFTPLog::Received(const std::string& text) {
    const std::string trimmed = RightTrim(text);
    if (trimmed.empty()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        disconnectedLogged_ = false;
    }
    if (trimmed.find_first_of("\r\n") == std::string::npos) {
        LogMessage("Recv> " + trimmed, 2);
        return;
    }
    std::vector<std::string> lines;
    size_t start = 0;
    // The bound is inclusive, so that the text after the last line feed is taken too. For "a\nb",
    // of size 3, lines start at 0 and 2; then start becomes 4 and the loop ends.
    while (start <= trimmed.size()) {
        size_t end = trimmed.find('\n', start);
        if (end == std::string::npos) end = trimmed.size();
        std::string line = trimmed.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back("Recv> " + line);
        start = end + 1;
    }
    LogStrings(lines, 2);
}

// Logs "Disconnected." once in a row: a repeat is dropped until another status, command or reply
// has been logged.
void TFTPLog::Status(const std::string& text) {
    const bool disconnected = text == "Disconnected.";
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (disconnected && disconnectedLogged_) return;
        disconnectedLogged_ = disconnected;
    }
    LogMessage("Stat> " + RightTrim(text), 2);
}

// ---- The client ---------------------------------------------------------------------

TFtpClient::TFtpClient() = default;

// Disconnect calls the log and the OnDisconnected callback, and an exception from them must not
// leave a destructor, as that would end the program.
TFtpClient::~TFtpClient() {
    try {
        Disconnect();
    } catch (...) {
    }
}

// Throws on each call, so the code after a call to it is not reached.
void TFtpClient::Fail(const std::string& what, int error) {
    throw EFtpSocketError(what + ": " + SystemErrorMessage(error), error);
}

std::string TFtpClient::SiteText() const {
    const bool anonymous = User.empty() || (User.size() == 9 && StartsWithNoCase(User, "anonymous"));
    return "ftp://" + (anonymous ? std::string() : User + "@") + Host +
           (Port != 21 ? ":" + std::to_string(Port) : std::string());
}

void TFtpClient::NoAnswer() {
    // Rounds up, so that a short limit is not shown as 0: 1500 ms gives 2499 / 1000 = 2 seconds.
    const int32_t seconds = (ReadTimeoutMs + 999) / 1000;
    throw EFtpTimeoutError(SiteText() + ": no answer for " + std::to_string(seconds) +
                           (seconds == 1 ? " second" : " seconds"));
}

// A ReadTimeoutMs of zero or less waits without limit, and an interrupted wait starts again with
// the full time. Returning means that the next read will not block, not that data came: a closed
// or failed connection also counts as readable, and the read then reports it.
void TFtpClient::WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, ReadTimeoutMs > 0 ? ReadTimeoutMs : -1);
        if (n > 0) return;
        if (n == 0) NoAnswer();
        if (errno != EINTR) Fail("Socket error", errno);
    }
}

// send may take a part of the data, so the rest is offered again until nothing is left.
// MSG_NOSIGNAL makes a closed connection come back as EPIPE instead of a signal that would end the
// process.
void TFtpClient::SendAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            // The send time-out ran out: the server takes nothing more.
            if (error == EAGAIN || error == EWOULDBLOCK) NoAnswer();
            throw EFtpSocketError("Socket error: " + SystemErrorMessage(error), error);
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

// Makes a blocked send fail with EAGAIN, which SendAll turns into a time-out. 2500 ms becomes 2
// seconds and 500000 microseconds; with zero or less, sending stays unlimited.
void TFtpClient::LimitSending(int fd) const {
    if (ReadTimeoutMs <= 0) return;
    timeval tv{ReadTimeoutMs / 1000, (ReadTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Tries the resolved addresses, IPv4 or IPv6, in the order given and returns the first socket that
// connects; the caller owns it. If none does, the error of the last attempt is the one reported.
int TFtpClient::ConnectDirect(const std::string& host, int32_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    // The site's own host is named by the site; a proxy by its name.
    const std::string who =
        host == Host || host == peerAddress_ ? SiteText() : SiteText() + ": the proxy " + host;
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL)
        throw EFtpSocketError(who + ": Host not found", EHOSTUNREACH);
    if (rc != 0) throw EFtpSocketError(who + ": Cannot resolve " + host + ": " + ::gai_strerror(rc), EHOSTUNREACH);
    int lastError = ECONNREFUSED;
    int fd = -1;
    for (addrinfo* a = list; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // Also bounds the connect itself.
        LimitSending(fd);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        // Saved before close, which may change errno. Setting fd back to -1 shows the code after
        // the loop that this address failed.
        lastError = errno;
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(list);
    if (fd < 0) {
        // On Linux a connect stopped by the send time-out reports EINPROGRESS, so that counts as
        // no answer too.
        if (lastError == EINPROGRESS || lastError == ETIMEDOUT || lastError == EAGAIN) NoAnswer();
        if (lastError == ECONNREFUSED) throw EFtpSocketError(who + ": Connection refused", lastError);
        throw EFtpSocketError(who + ": " + SystemErrorMessage(lastError), lastError);
    }
    // Sends short command lines at once instead of holding them back to join them with later data.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Only the SOCKS types need a handshake here. FTP proxies speak FTP themselves and are handled in
// ConnectAndLogin and Login. If the handshake fails, the socket is closed before the error goes
// on, so the caller gets a descriptor that is ready for use or none.
int TFtpClient::ConnectTo(const std::string& host, int32_t port) {
    if (Proxy.Type != ptSocks4 && Proxy.Type != ptSocks4A && Proxy.Type != ptSocks5)
        return ConnectDirect(host, port);
    const int fd = ConnectDirect(Proxy.Host, Proxy.Port);
    try {
        SocksHandshake(fd, host, port);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

// Asks the proxy to connect to host and port. On return the proxy's whole answer has been read, so
// the next byte on fd comes from the server. On failure it throws and leaves fd open for ConnectTo
// to close.
void TFtpClient::SocksHandshake(int fd, const std::string& host, int32_t port) {
    // Asks recv for no more than is still missing. Bytes read beyond count would be the start of
    // the server's greeting and would be lost.
    auto receive = [&](size_t count) {
        std::string got;
        char buf[300];
        while (got.size() < count) {
            WaitReadable(fd);
            const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, count - got.size()), 0);
            if (n <= 0) throw EFtpSocketError("The SOCKS proxy closed the connection", ECONNRESET);
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    };
    auto refused = [&](const std::string& why) {
        throw EFtpSocketError("The SOCKS proxy refused the connection to " + host + ": " + why, ECONNREFUSED);
    };
    // The port goes out high byte first: 5001 becomes the bytes 19 and 137.
    const char portHigh = static_cast<char>((port >> 8) & 0xFF), portLow = static_cast<char>(port & 0xFF);
    if (Proxy.Type == ptSocks4 || Proxy.Type == ptSocks4A) {
        // Version 4, command 1 (connect) and the port; the address and the user name, ended by a
        // NUL, follow. SOCKS4 carries an IPv4 address, so the name is resolved here first, while
        // SOCKS4A passes the name on.
        std::string request{4, 1, portHigh, portLow};
        if (Proxy.Type == ptSocks4) {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list)
                throw EFtpSocketError("Cannot resolve " + host, EHOSTUNREACH);
            const auto* in = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
            request.append(reinterpret_cast<const char*>(&in->sin_addr), 4);
            ::freeaddrinfo(list);
            request += Proxy.User + '\0';
        } else {
            // 0.0.0.1: the proxy resolves the name that follows the user.
            request += std::string("\0\0\0\1", 4) + Proxy.User + '\0' + host + '\0';
        }
        SendAll(fd, request.data(), request.size());
        const std::string reply = receive(8);
        // The second byte of a SOCKS4 reply is the result, and 90 means granted.
        if (reply[1] != 90) refused("code " + std::to_string(static_cast<unsigned char>(reply[1])));
        return;
    }
    // SOCKS5 gives the length of the name in a single byte. The same holds for the user name and
    // the password below.
    if (host.size() > 255) refused("host name too long");
    const bool withPassword = !Proxy.Password.empty();
    // Version 5, the number of methods and the methods: 0 is no authentication, 2 is user name and
    // password. Method 2 is offered only when a password is set. The explicit lengths keep the
    // zero bytes in the strings.
    const std::string greeting = withPassword ? std::string("\5\2\0\2", 4) : std::string("\5\1\0", 3);
    SendAll(fd, greeting.data(), greeting.size());
    const std::string method = receive(2);
    if (method[1] == 2 && withPassword) {
        if (Proxy.User.size() > 255 || Proxy.Password.size() > 255) refused("user name or password too long");
        const std::string auth = std::string(1, '\1') + static_cast<char>(Proxy.User.size()) + Proxy.User +
                                 static_cast<char>(Proxy.Password.size()) + Proxy.Password;
        SendAll(fd, auth.data(), auth.size());
        if (receive(2)[1] != 0) refused("login refused");
    } else if (method[1] != 0) {
        refused("no acceptable authentication method");
    }
    const std::string request =
        std::string("\5\1\0\3", 4) + static_cast<char>(host.size()) + host + portHigh + portLow;
    SendAll(fd, request.data(), request.size());
    const std::string head = receive(4);
    if (head[1] != 0) refused("code " + std::to_string(static_cast<unsigned char>(head[1])));
    // The bound address and port that follow are not needed but must be read off the socket. Two
    // bytes are the port; IPv4 adds 4, IPv6 adds 16, and a name adds the count in its own length
    // byte: a name of 11 bytes leaves 13 to read.
    size_t rest = 2;
    if (head[3] == 1)
        rest += 4;
    else if (head[3] == 4)
        rest += 16;
    else
        rest += static_cast<unsigned char>(receive(1)[0]);
    receive(rest);
}

// The check comes first, so a refused name has sent nothing and leaves the connection in step for
// the next command.
void TFtpClient::SendLine(const std::string& line) {
    if (!IsSendableFtpText(line)) throw EFtpCommandRefused(LineBreakInNameText(line));
    const int fd = ctrl_;
    if (fd < 0) throw EFtpSocketError("Not Connected", ENOTCONN);
    if (Log) Log->Sent(line);
    const std::string wire = line + "\r\n";
    SendAll(fd, wire.data(), wire.size());
}

// Returns one line without its line end. One recv may bring several lines, so what follows stays
// in inBuf_ for the next call. False means the server closed the connection; an unfinished line is
// then not returned.
bool TFtpClient::ReadLine(std::string& line) {
    for (;;) {
        const size_t end = inBuf_.find('\n');
        if (end != std::string::npos) {
            line = inBuf_.substr(0, end);
            inBuf_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        // Reached only when the buffer holds no complete line, so this limits a line that does not
        // end, not the number of lines waiting.
        if (inBuf_.size() > MaxReplyLine) throw EFtpReplyError(0, "Reply line too long");
        const int fd = ctrl_;
        if (fd < 0) throw EFtpSocketError("Not Connected", ENOTCONN);
        WaitReadable(fd);
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("Socket error", errno);
        }
        inBuf_.append(buf, static_cast<size_t>(n));
    }
}

// Reads one whole reply into lastLines_ and lastCode_. An empty list accepts any code. A code
// outside the list throws, but the reply has been read and stored by then, so the caller may catch
// the error, look at the reply and go on with the next command.
int TFtpClient::GetReply(std::initializer_list<int> accepted) {
    lastLines_.clear();
    std::string line;
    auto codeOf = [](const std::string& l) {
        if (l.size() < 3 || !std::isdigit(static_cast<unsigned char>(l[0])) ||
            !std::isdigit(static_cast<unsigned char>(l[1])) ||
            !std::isdigit(static_cast<unsigned char>(l[2])))
            return -1;
        return (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
    };
    for (;;) {
        try {
            if (!ReadLine(line)) {
                Disconnect();
                throw EFtpClosedError();
            }
        } catch (const EFtpTimeoutError&) {
            // A reply that comes later would answer the next command.
            Disconnect();
            throw;
        }
        lastLines_.push_back(line);
        // The code of the first line decides where the reply ends. "220 Ready" or a bare "220" is
        // complete. "220-Welcome" goes on until a line "220 ..." or "220"; lines in between, even
        // with another code, are text.
        const int code = codeOf(lastLines_.front());
        if (code < 0) throw EFtpReplyError(0, "Invalid reply: " + lastLines_.front());
        if (lastLines_.size() == 1 ? (line.size() < 4 || line[3] != '-')
                                   : (codeOf(line) == code && line.size() >= 4 && line[3] == ' ') ||
                                         (codeOf(line) == code && line.size() == 3))
            break;
        if (lastLines_.size() > MaxReplyLines) throw EFtpReplyError(code, "Reply too long");
    }
    lastCode_ = codeOf(lastLines_.front());
    if (Log) {
        std::string block;
        for (const std::string& l : lastLines_)
            block += (block.empty() ? "" : "\n") + l;
        Log->Received(block);
    }
    if (accepted.size() == 0) return lastCode_;
    for (int code : accepted)
        if (code == lastCode_) return lastCode_;
    throw EFtpReplyError(lastCode_, LastText());
}

// Drops the code and the character after it from the first and last lines and keeps the middle
// ones whole: "211-Features:", " MDTM", "211 End" gives "Features:", " MDTM", "End".
std::string TFtpClient::LastText() const {
    std::string text;
    for (size_t i = 0; i < lastLines_.size(); ++i) {
        std::string line = lastLines_[i];
        if ((i == 0 || i + 1 == lastLines_.size()) && line.size() >= 3)
            line.erase(0, std::min<size_t>(4, line.size()));
        text += (i ? "\n" : "") + line;
    }
    return text;
}

int TFtpClient::SendCmd(const std::string& command, std::initializer_list<int> accepted) {
    SendLine(command);
    return GetReply(accepted);
}

// Lets the server lead: 230 after USER means no password is wanted, 331 asks for one, and 332,
// after USER or PASS, asks for an account. Codes that judge the login become EFtpLoginError with
// the site in the text; other refusals go on unchanged.
void TFtpClient::LoginStep(const std::string& user, const std::string& password, const std::string& account) {
    try {
        int code = SendCmd("USER " + user, {230, 331, 332});
        if (code == 331) code = SendCmd("PASS " + password, {230, 202, 332});
        if (code == 332) {
            std::string acct = account;
            // The callback is asked only when the server wants an account and none was given.
            if (acct.empty() && OnNeedAccount) acct = OnNeedAccount();
            if (acct.empty()) throw EFtpLoginError(332, SiteText() + ": Authentication failed: an account is needed");
            SendCmd("ACCT " + acct, {230, 202});
        }
    } catch (const EFtpLoginError&) {
        throw;
    } catch (const EFtpReplyError& e) {
        // 421 and the like are no verdict on the login.
        if (e.Code != 530 && e.Code != 500 && e.Code != 501 && e.Code != 332) throw;
        throw EFtpLoginError(e.Code, SiteText() + ": Authentication failed: " + std::to_string(e.Code) + " " +
                                         e.what());
    }
}

// Sends the login in the form the proxy type expects. In the first three forms the proxy's own
// login goes first, if it has a user; the last two forms put both logins into one step. Without an
// FTP proxy it is a plain login, also through SOCKS.
void TFtpClient::Login() {
    const std::string host = Port == 21 ? Host : Host + ":" + std::to_string(Port);
    const bool proxyLogin = !Proxy.User.empty();
    switch (Proxy.Type) {
    case ptTransparent:
        if (proxyLogin) LoginStep(Proxy.User, Proxy.Password, {});
        LoginStep(User, Password, {});
        break;
    case ptUserAtHost:
        if (proxyLogin) LoginStep(Proxy.User, Proxy.Password, {});
        LoginStep(User + "@" + host, Password, {});
        break;
    case ptSite:
    case ptOpen:
        if (proxyLogin) LoginStep(Proxy.User, Proxy.Password, {});
        SendCmd((Proxy.Type == ptSite ? "SITE " : "OPEN ") + host, {200, 220, 230, 250});
        LoginStep(User, Password, {});
        break;
    case ptUserAtProxyAtHost:
        // User "joe", proxy user "gate" and host "h" give "USER joe@gate@h"; the two passwords are
        // joined in the same order.
        LoginStep(User + "@" + Proxy.User + "@" + host, Password + "@" + Proxy.Password, {});
        break;
    case ptUserPassAcct:
        // The proxy's password takes the place of the account, so it is sent only if the reply is
        // 332.
        LoginStep(User + "@" + host + " " + Proxy.User, Password, Proxy.Password);
        break;
    default:
        LoginStep(User, Password, {});
        break;
    }
}

// Runs ConnectAndLogin and makes its errors name the site. After a refused reply or a socket error
// it disconnects, so no half-open session stays behind.
void TFtpClient::Connect() {
    try {
        ConnectAndLogin();
    } catch (const EFtpReplyError& e) {
        Disconnect();
        if (dynamic_cast<const EFtpLoginError*>(&e)) throw;
        throw EFtpReplyError(e.Code, SiteText() + ": " + (e.Code > 0 ? std::to_string(e.Code) + " " : "") + e.what());
    } catch (const EFtpClosedError&) {
        // No Disconnect here: GetReply has done it before it throws this error.
        throw EFtpSocketError(SiteText() + ": the server closed the connection", ECONNRESET);
    } catch (const EFtpSocketError& e) {
        Disconnect();
        const std::string text = e.what();
        // Texts made by ConnectDirect or NoAnswer already start with the site; adding it again
        // would show it twice.
        if (text.rfind(SiteText() + ":", 0) == 0) throw;
        throw EFtpSocketError(SiteText() + ": " + text, e.Error);
    }
}

void TFtpClient::ConnectAndLogin() {
    Disconnect();
    aborting_ = false;
    connecting_ = true;
    // Clears the flag on every way out, exceptions included. Abort uses it to choose the socket:
    // if it stayed set, an abort during a transfer would shut the control connection instead of
    // the data connection.
    struct TConnectingMark {
        std::atomic<bool>& flag;
        ~TConnectingMark() { flag = false; }
    } mark{connecting_};
    const bool viaFtpProxy = Proxy.Type == ptTransparent || Proxy.Type == ptUserAtHost ||
                             Proxy.Type == ptSite || Proxy.Type == ptOpen ||
                             Proxy.Type == ptUserAtProxyAtHost || Proxy.Type == ptUserPassAcct;
    if (Log) Log->Status("Connecting to " + Host + ".");
    const int fd = viaFtpProxy ? ConnectDirect(Proxy.Host, Proxy.Port) : ConnectTo(Host, Port);
    {
        std::lock_guard<std::mutex> guard(fdLock_);
        ctrl_ = fd;
        // An Abort during the connect found no descriptor to shut down. Checking under the same
        // lock catches it here, and the read of the greeting then ends at once.
        if (aborting_) ::shutdown(fd, SHUT_RDWR);
    }
    // The address that data connections go to and must come from. It is the numeric peer of the
    // control socket, which is the proxy itself with an FTP proxy. Through SOCKS that peer is only
    // the relay, so the host name stays.
    peerAddress_ = Host;
    if (Proxy.Type != ptSocks4 && Proxy.Type != ptSocks4A && Proxy.Type != ptSocks5) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        char numeric[NI_MAXHOST];
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
            ::getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, numeric, sizeof numeric, nullptr, 0,
                          NI_NUMERICHOST) == 0)
            peerAddress_ = numeric;
    }
    if (Log) Log->Status("Connected.");
    // 120 announces a delay; the real greeting, 220, comes as a second reply.
    int code = GetReply({220, 120});
    if (code == 120) GetReply({220});
    greeting_ = lastLines_;
    Login();
    system_.clear();
    // A server that refuses SYST is still usable, and system_ stays empty. Time-outs and socket
    // errors do go on to the caller.
    try {
        if (SendCmd("SYST") == 215) system_ = LastText();
    } catch (const EFtpReplyError&) {
    }
    // No type has been agreed on the new connection. 0 matches no type letter, so the first
    // SetType sends its command.
    type_ = 0;
    compressing_ = false;
    if (UseCompression) {
        code = SendCmd("MODE Z");
        // Any code from 200 to 299 counts as accepted: 200 / 100 is 2, while 502 / 100 is 5.
        compressing_ = code / 100 == 2;
        if (!compressing_)
            LogMessage("The server " + Host +
                           " does not compress transfers (MODE Z refused); stream mode is used",
                       0);
    }
}

// Shortens the read time-out for the goodbye, so a silent server holds the caller up for 2000 ms
// at most, and puts it back on both ways out. The connection is closed even when QUIT fails, but
// that failure still reaches the caller.
void TFtpClient::Quit() {
    if (Connected()) {
        const int32_t timeout = ReadTimeoutMs;
        ReadTimeoutMs = timeout > 0 ? std::min(timeout, QuitWaitMs) : QuitWaitMs;
        try {
            SendCmd("QUIT");
        } catch (...) {
            ReadTimeoutMs = timeout;
            Disconnect();
            throw;
        }
        ReadTimeoutMs = timeout;
    }
    Disconnect();
}

// May be called again at any time: exchange hands the descriptor to one caller, so the close, the
// log line and the callback happen once per connection.
void TFtpClient::Disconnect() {
    int fd;
    {
        std::lock_guard<std::mutex> guard(fdLock_);
        fd = ctrl_.exchange(-1);
        // Its owner closes it; a read or write on it ends now.
        if (data_ >= 0) ::shutdown(data_, SHUT_RDWR);
    }
    // Text left from this connection would otherwise be read as a reply on the next one.
    inBuf_.clear();
    if (fd < 0) return;
    ::close(fd);
    if (Log) Log->Status("Disconnected.");
    if (OnDisconnected) OnDisconnected();
}

// Shuts sockets down but does not close them, as the descriptor still belongs to the code using
// it. The flag is set before the lock is taken, so SetDataFd either has its descriptor shut here
// or sees the flag itself. Outside connecting, the control connection is left alone, because
// EndOfTransfer needs it for ABOR.
void TFtpClient::Abort() {
    aborting_ = true;
    std::lock_guard<std::mutex> guard(fdLock_);
    if (connecting_ && ctrl_ >= 0)
        ::shutdown(ctrl_, SHUT_RDWR);
    else if (data_ >= 0)
        ::shutdown(data_, SHUT_RDWR);
}

// Makes a descriptor known to Abort and Disconnect; -1 takes it back. It must be taken back before
// the close, or a later shutdown could hit an unrelated descriptor that was given the same number.
void TFtpClient::SetDataFd(int fd) {
    std::lock_guard<std::mutex> guard(fdLock_);
    data_ = fd;
    if (fd >= 0 && aborting_) ::shutdown(fd, SHUT_RDWR);
}

// type_ changes only after the server has accepted, so a refused TYPE is sent again next time.
void TFtpClient::SetType(char type) {
    if (type == type_) return;
    SendCmd(std::string("TYPE ") + type, {200});
    type_ = type;
}

// Waits for the server's connection in active mode and returns -1 if aborted. The listener is
// registered in place of a data socket, so that Abort can end the wait. Connections from other
// addresses are closed and the wait goes on.
int TFtpClient::AcceptData(int listener) {
    SetDataFd(listener);
    for (;;) {
        try {
            WaitReadable(listener);
        } catch (...) {
            // The caller closes the listener: no abort may reach it after.
            SetDataFd(-1);
            throw;
        }
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        // Kept at once, because the calls before Fail may change errno.
        const int error = errno;
        if (aborting_) {
            SetDataFd(-1);
            CloseFd(fd);
            return -1;
        }
        if (fd < 0) {
            SetDataFd(-1);
            Fail("Cannot accept the data connection", error);
        }
        // Only the server of the control connection may deliver the data.
        char numeric[NI_MAXHOST];
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, numeric, sizeof numeric, nullptr, 0,
                          NI_NUMERICHOST) == 0 &&
            numeric == peerAddress_) {
            SetDataFd(-1);
            LimitSending(fd);
            return fd;
        }
        if (Log) Log->Status(std::string("Refused a data connection from ") + numeric + ".");
        ::close(fd);
    }
}

// Opens the data connection, sends the transfer command and returns the socket, already registered
// for Abort. In passive mode it connects before the command; in active mode it listens, sends the
// command and then accepts. The result -1 means aborted during that wait. The listener is closed
// here on each path, so callers get -1 back in it.
int TFtpClient::OpenDataConnection(const std::string& command, int& listener) {
    listener = -1;
    const int ctrl = ctrl_;
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(ctrl, reinterpret_cast<sockaddr*>(&local), &len) != 0) Fail("Socket error", errno);
    // The control connection's address family chooses the commands: EPSV and EPRT for IPv6, PASV
    // and PORT for IPv4.
    const bool v6 = local.ss_family == AF_INET6;
    const bool viaSocks = Proxy.Type == ptSocks4 || Proxy.Type == ptSocks4A || Proxy.Type == ptSocks5;
    int fd = -1;
    // Through SOCKS only the passive direction can be relayed.
    if (Passive || viaSocks) {
        int32_t port = -1;
        if (v6) {
            SendCmd("EPSV", {229});
            const std::string text = LastText();
            const size_t open = text.find("(|||");
            // Skips the four characters "(|||": for "(|||6446|)" the number read is 6446. If the
            // mark is missing, port stays -1 and the check below refuses the reply.
            if (open != std::string::npos) port = std::atoi(text.c_str() + open + 4);
        } else {
            SendCmd("PASV", {227});
            const std::string text = LastText();
            // The last two of the six numbers are the port: "(192,168,1,2,19,137)" gives 19 * 256
            // + 137 = 5001.
            int h[6];
            const size_t digits = text.find_first_of("0123456789", text.find('('));
            if (digits != std::string::npos && std::sscanf(text.c_str() + digits, "%d,%d,%d,%d,%d,%d", &h[0],
                                                           &h[1], &h[2], &h[3], &h[4], &h[5]) == 6)
                port = (h[4] & 0xFF) * 256 + (h[5] & 0xFF);
        }
        if (port <= 0 || port > 65535)
            throw EFtpReplyError(lastCode_, "Invalid passive reply: " + LastText());
        // Always the server of the control connection, whatever address the reply names.
        fd = viaSocks ? ConnectTo(Host, port) : ConnectDirect(peerAddress_, port);
        // Registered before the command is sent, so an Abort during the wait for its reply already
        // reaches the socket.
        SetDataFd(fd);
        try {
            SendCmd(command, {125, 150});
        } catch (...) {
            SetDataFd(-1);
            CloseFd(fd);
            throw;
        }
        return fd;
    }
    listener = ::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) Fail("Socket error", errno);
    // Listens on the local address the control connection uses, which the server can evidently
    // reach. Port 0 lets the system pick a free one, and the second getsockname below reads which
    // one it was.
    if (v6)
        reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = 0;
    else
        reinterpret_cast<sockaddr_in*>(&local)->sin_port = 0;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&local), len) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        const int error = errno;
        CloseFd(listener);
        listener = -1;
        Fail("Cannot listen for the data connection", error);
    }
    try {
        char host[INET6_ADDRSTRLEN] = {};
        if (v6) {
            const auto* a = reinterpret_cast<sockaddr_in6*>(&local);
            ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
            SendCmd("EPRT |2|" + std::string(host) + "|" + std::to_string(ntohs(a->sin6_port)) + "|", {200});
        } else {
            const auto* a = reinterpret_cast<sockaddr_in*>(&local);
            const uint32_t ip = ntohl(a->sin_addr.s_addr);
            const uint16_t port = ntohs(a->sin_port);
            SendCmd("PORT " + std::to_string(ip >> 24) + "," + std::to_string((ip >> 16) & 0xFF) + "," +
                        std::to_string((ip >> 8) & 0xFF) + "," + std::to_string(ip & 0xFF) + "," +
                        std::to_string(port >> 8) + "," + std::to_string(port & 0xFF),
                    {200});
        }
        SendCmd(command, {125, 150});
        fd = AcceptData(listener);
    } catch (...) {
        CloseFd(listener);
        listener = -1;
        throw;
    }
    CloseFd(listener);
    listener = -1;
    if (fd < 0) return -1; // aborted while waiting
    SetDataFd(fd);
    return fd;
}

// After an abort or a cut data connection: ABOR, the pending replies, then
// "Transfer Canceled".
void TFtpClient::EndOfTransfer(int dataFd, bool failedOnSocket, int socketError) {
    SetDataFd(-1);
    CloseFd(dataFd);
    // The normal return is left for a transfer that was neither aborted nor failed; every other
    // path throws. Callers pass each read error through here and rely on not coming back.
    if (!aborting_ && !(failedOnSocket && IsCutTransferError(socketError))) {
        if (failedOnSocket) {
            // The transfer's reply is still on its way: the control connection is out of step.
            Disconnect();
            Fail("Socket error", socketError);
        }
        return;
    }
    try {
        SendLine("ABOR");
        // The server may answer 426 for the cut transfer and then 226 for ABOR, or a single 225 or
        // 226. Each reply left unread would be taken as the answer to the next command.
        const int code = GetReply({225, 226, 250, 426, 450});
        if (code == 426 || code == 450) GetReply({226, 225});
        // A reply the server sent for the transfer before it saw ABOR.
        pollfd p{ctrl_, POLLIN, 0};
        if (ctrl_ >= 0 && ::poll(&p, 1, AbortDrainMs) > 0) GetReply();
    } catch (const EFtpReplyError&) {
    }
    throw EZVFtpAbortError();
}

// Ends a transfer that failed on this side, such as a write error. One reply with any code is read
// to keep the control connection in step, and errors are swallowed so that the caller can pass on
// the first failure.
void TFtpClient::CutTransfer(int dataFd) {
    SetDataFd(-1);
    CloseFd(dataFd);
    try {
        GetReply();
    } catch (...) {
    }
}

// Waits for data and cleans up if none comes, so callers need not close the socket themselves. An
// abort goes through EndOfTransfer, which throws; otherwise both connections are closed.
void TFtpClient::WaitTransferData(int dataFd) {
    try {
        WaitReadable(dataFd);
    } catch (const EFtpSocketError&) {
        if (aborting_) EndOfTransfer(dataFd, false, 0);
        // A timed-out transfer leaves the control connection out of step.
        SetDataFd(-1);
        CloseFd(dataFd);
        Disconnect();
        throw;
    }
}

namespace {

// Repeats until all bytes are written, as one write may take only a part of them.
void WriteToFile(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EWriteError("Stream write error: " + SystemErrorMessage(errno));
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Closes the pipe on each way out, by exception or by the fallback to Retrieve; -1 marks an end
// that was not opened.
struct TPipe {
    int fds[2] = {-1, -1};
    ~TPipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};

} // namespace

// Runs a download into an open file and returns the number of bytes written. The file stays open
// and belongs to the caller.
int64_t TFtpClient::RetrieveToFile(const std::string& command, int fileFd) {
    int64_t written = 0;
    const auto toFile = [&](const char* data, size_t size) {
        WriteToFile(fileFd, data, size);
        written += static_cast<int64_t>(size);
    };
    TPipe pipe;
    // Bytes that need no conversion move from the socket to the file inside
    // the kernel, through a pipe, without a copy here.
    if (compressing_ || type_ == 'A' || ::pipe2(pipe.fds, O_CLOEXEC) != 0) {
        Retrieve(command, toFile);
        return written;
    }
    ::fcntl(pipe.fds[1], F_SETPIPE_SZ, static_cast<int>(PipeChunkSize)); // a smaller pipe only costs calls
    int listener = -1;
    const int fd = OpenDataConnection(command, listener);
    if (fd < 0) EndOfTransfer(-1, false, 0);
    // A file system that cannot take spliced pages gets them by read and write.
    bool copyThrough = false;
    std::vector<char> buf;
    // Empties the pipe into the file. It has to take all size bytes before the next splice from
    // the socket, or the leftovers would fill the pipe and block that call.
    const auto drain = [&](size_t size) {
        while (size > 0) {
            ssize_t n = -1;
            if (!copyThrough) {
                n = ::splice(pipe.fds[0], nullptr, fileFd, nullptr, size, SPLICE_F_MOVE);
                if (n < 0 && errno == EINTR) continue;
                // The refused splice took nothing out of the pipe, so the same bytes are now read
                // through buf. The switch holds for the rest of the transfer.
                if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                    copyThrough = true;
                    buf.resize(DataChunkSize);
                    continue;
                }
                if (n < 0) throw EWriteError("Stream write error: " + SystemErrorMessage(errno));
                if (n == 0) throw EWriteError("Stream write error");
            } else {
                n = ::read(pipe.fds[0], buf.data(), std::min(size, buf.size()));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) throw EWriteError("Stream write error: " + SystemErrorMessage(errno));
                WriteToFile(fileFd, buf.data(), static_cast<size_t>(n));
            }
            size -= static_cast<size_t>(n);
            written += n;
        }
    };
    for (;;) {
        WaitTransferData(fd);
        const ssize_t n = ::splice(fd, nullptr, pipe.fds[1], nullptr, PipeChunkSize, SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR) continue;
        // Throws for an error or an abort, so n is zero or more below, and zero is a true end of
        // the data. The abort check must come first: a socket shut by Abort also reads as ended,
        // and the part received would pass for a whole file.
        if (n < 0 || aborting_) EndOfTransfer(fd, n < 0, n < 0 ? errno : 0);
        if (n == 0) break;
        try {
            drain(static_cast<size_t>(n));
        } catch (...) {
            // A full disk ends the transfer.
            CutTransfer(fd);
            throw;
        }
        if (OnWork) OnWork(written);
    }
    SetDataFd(-1);
    CloseFd(fd);
    GetReply({226, 250});
    return written;
}

// Runs a download and hands the data to sink in pieces, inflated and with line ends converted
// where the mode and type ask for it. The sink gets pieces of any size, cut at any point, and may
// throw to stop the transfer.
void TFtpClient::Retrieve(const std::string& command, const std::function<void(const char*, size_t)>& sink) {
    int listener = -1;
    const int fd = OpenDataConnection(command, listener);
    if (fd < 0) EndOfTransfer(-1, false, 0);
    z_stream z{};
    const bool inflating = compressing_;
    if (inflating && inflateInit(&z) != Z_OK) {
        EndOfTransfer(fd, false, 0);
        throw EFtpReplyError(0, "Cannot start decompression");
    }
    // Frees the inflate state on each way out; most errors here leave by exception.
    struct TInflateEnd {
        z_stream* z;
        bool on;
        ~TInflateEnd() {
            if (on) inflateEnd(z);
        }
    } inflateEnd{&z, inflating};
    std::vector<char> buf(DataChunkSize), out(DataChunkSize * 4);
    // A sink that fails (a full disk) ends the transfer.
    auto give = [&](const char* data, size_t size) {
        try {
            sink(data, size);
        } catch (...) {
            CutTransfer(fd);
            throw;
        }
    };
    int64_t done = 0;
    bool streamEnded = false;
    const bool ascii = type_ == 'A';
    TASCIIReceiver receiver;
    std::string converted;
    // Progress counts the bytes after inflating but before line ends are converted.
    auto deliver = [&](const char* data, size_t size) {
        done += static_cast<int64_t>(size);
        if (!ascii) {
            give(data, size);
            return;
        }
        receiver.Convert(data, size, converted);
        give(converted.data(), converted.size());
    };
    for (;;) {
        WaitTransferData(fd);
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || aborting_) EndOfTransfer(fd, n < 0, n < 0 ? errno : 0);
        if (n == 0) break;
        if (!inflating) {
            deliver(buf.data(), static_cast<size_t>(n));
        } else {
            z.next_in = reinterpret_cast<Bytef*>(buf.data());
            z.avail_in = static_cast<uInt>(n);
            // One received block may inflate to more than out holds, so inflate runs again with an
            // emptied buffer while input is left. Bytes after the end of the compressed stream are
            // received but dropped.
            while (z.avail_in > 0 && !streamEnded) {
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = static_cast<uInt>(out.size());
                const int rc = inflate(&z, Z_NO_FLUSH);
                // Z_BUF_ERROR is no damage: inflate could make no progress, and the loop goes back
                // for more data.
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                    SetDataFd(-1);
                    CloseFd(fd);
                    GetReply();
                    throw EFtpReplyError(0, "Compressed data from the server is damaged");
                }
                deliver(out.data(), out.size() - z.avail_out);
                streamEnded = rc == Z_STREAM_END;
                if (rc == Z_BUF_ERROR) break;
            }
        }
        if (OnWork) OnWork(done);
    }
    // A file that ends in a lone CR would lose it without this, as Convert still waits for the
    // next byte.
    if (receiver.HoldsCR()) give("\r", 1);
    SetDataFd(-1);
    CloseFd(fd);
    GetReply({226, 250});
    // Checked after the final reply has been read, so the control connection stays in step when
    // this throws.
    if (inflating && !streamEnded) throw EFtpReplyError(0, "Compressed data from the server ended early");
}

// Splits a download into lines without their line ends. A line cut by a block stays in pending:
// the blocks "ab\r\ncd" and "ef\r\n" give "ab" and "cdef". A last line without a line feed is kept
// too.
void TFtpClient::RetrieveLines(const std::string& command, std::vector<std::string>& lines) {
    lines.clear();
    std::string pending;
    Retrieve(command, [&](const char* data, size_t size) {
        pending.append(data, size);
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = pending.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
        }
        pending.erase(0, start);
    });
    if (!pending.empty()) {
        if (pending.back() == '\r') pending.pop_back();
        lines.push_back(pending);
    }
}

// Runs an upload. source fills the buffer it is given and returns the number of bytes; 0 ends the
// data, so it must not return 0 while more is to come.
void TFtpClient::Store(const std::string& command, const std::function<size_t(char*, size_t)>& source) {
    int listener = -1;
    const int fd = OpenDataConnection(command, listener);
    if (fd < 0) EndOfTransfer(-1, false, 0);
    z_stream z{};
    const bool deflating = compressing_;
    if (deflating && deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) EndOfTransfer(fd, false, 0);
    struct TDeflateEnd {
        z_stream* z;
        bool on;
        ~TDeflateEnd() {
            if (on) deflateEnd(z);
        }
    } deflateEnd{&z, deflating};
    const bool ascii = type_ == 'A';
    // In ASCII mode each byte may become two, so only half a chunk is read: 32768 line feeds
    // become exactly the 65536 bytes that buf holds.
    std::vector<char> raw(ascii ? DataChunkSize / 2 : DataChunkSize), buf(DataChunkSize);
    std::vector<char> out(DataChunkSize + DataChunkSize / 8 + 64);
    int64_t done = 0;
    // Sends one piece and sorts out failures: a time-out drops both connections, because the
    // transfer's reply is still open, while other socket errors go to EndOfTransfer, which throws.
    auto send = [&](const char* data, size_t size) {
        try {
            if (aborting_) EndOfTransfer(fd, false, 0);
            SendAll(fd, data, size);
        } catch (const EFtpTimeoutError&) {
            SetDataFd(-1);
            CloseFd(fd);
            Disconnect();
            throw;
        } catch (const EFtpSocketError& e) {
            EndOfTransfer(fd, true, e.Error);
        }
    };
    for (;;) {
        size_t n, read;
        try {
            // read keeps the size of the source data for the progress, while n grows with each CR
            // added for ASCII.
            read = n = source(raw.data(), raw.size());
            if (ascii) {
                n = 0;
                for (size_t i = 0; i < read; ++i) {
                    // Each LF becomes CR LF, and a CR in the source is sent as it is.
                    // TASCIIReceiver undoes this: "\r\n" goes out as "\r\r\n" and comes back as
                    // "\r\n".
                    if (raw[i] == '\n') buf[n++] = '\r';
                    buf[n++] = raw[i];
                }
            } else {
                std::copy_n(raw.data(), read, buf.data());
            }
        } catch (...) {
            // The server keeps what came; the caller reports the failure.
            CutTransfer(fd);
            throw;
        }
        if (!deflating) {
            if (n == 0) break;
            send(buf.data(), n);
        } else {
            z.next_in = reinterpret_cast<Bytef*>(buf.data());
            z.avail_in = static_cast<uInt>(n);
            // The empty read at the end still has to go through deflate, as Z_FINISH writes out
            // what it holds back and closes the stream.
            const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
            int rc;
            // A full output buffer means more may be waiting, so deflate is called again. At the
            // end the loop runs until Z_STREAM_END, or the server would get a cut stream.
            do {
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = static_cast<uInt>(out.size());
                rc = deflate(&z, flush);
                send(out.data(), out.size() - z.avail_out);
            } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
            if (n == 0) break;
        }
        done += static_cast<int64_t>(read);
        if (OnWork) OnWork(done);
    }
    // Closing the data connection is what tells the server that the file is complete. Waiting for
    // the final reply before that would leave both sides waiting.
    SetDataFd(-1);
    CloseFd(fd);
    GetReply({226, 250});
}
