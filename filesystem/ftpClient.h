// One FTP client over sockets: a control connection that logs in (directly,
// through an FTP proxy's login methods or through SOCKS 4, 4A and 5), and
// data connections, passive or active, for listings and transfers, with the
// compressed mode through zlib when the server accepts it. Every command
// line is refused before sending when it holds CR, LF or NUL, so a name can
// never carry a second command. All calls come from one thread at a time,
// except Abort.
#pragma once

#include "zvExceptions.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

// A reply outside the accepted codes.
class EFtpReplyError : public EZVException {
public:
    EFtpReplyError(int code, const std::string& text) : EZVException(text), Code(code) {}
    int Code;
};
// A failed socket call; Error is the errno value.
class EFtpSocketError : public EZVException {
public:
    EFtpSocketError(const std::string& text, int error) : EZVException(text), Error(error) {}
    int Error;
};
// The server sent nothing for the read time-out: the exchange is out of
// step, so the connection is closed, never retried.
class EFtpTimeoutError : public EFtpSocketError {
public:
    explicit EFtpTimeoutError(const std::string& text) : EFtpSocketError(text, ETIMEDOUT) {}
};
// The server refused the login; the text names the site and holds its reply.
class EFtpLoginError : public EFtpReplyError {
public:
    using EFtpReplyError::EFtpReplyError;
};
// The server closed the control connection.
class EFtpClosedError : public EZVException {
public:
    EFtpClosedError() : EZVException("Connection Closed Gracefully.") {}
};
// A transfer ended by an abort.
class EZVFtpAbortError : public EZVException {
public:
    EZVFtpAbortError() : EZVException("Transfer Canceled") {}
};
// A command that would carry a line break or NUL to the server.
class EFtpCommandRefused : public EZVException {
public:
    using EZVException::EZVException;
};

// The message of a refused name.
std::string LineBreakInNameText(const std::string& name);
// True when the text may be sent as (part of) one command line.
bool IsSendableFtpText(const std::string& text);

// What an ASCII download makes of the site's bytes, fed in pieces: each
// CR LF becomes the LF that ends a line here; any other CR stays.
class TASCIIReceiver {
public:
    // The next piece converted, in place of out's content. A CR that ends
    // the piece is held until the next one shows what follows it.
    void Convert(const char* data, size_t size, std::string& out);
    // A CR that ended the data is still held.
    bool HoldsCR() const { return pendingCR_; }

private:
    bool pendingCR_ = false;
};

// What the log shows for a password or an account.
inline constexpr const char* MaskedSecret = "****";

// The command channel in the program's log (level 2), passwords as stars.
class TFTPLog {
public:
    void Sent(const std::string& text);
    void Received(const std::string& text);
    void Status(const std::string& text);
    // The line Sent logs (also for tests).
    static std::string SentLine(const std::string& text);

private:
    std::mutex lock_;
    bool disconnectedLogged_ = true;
};

// Firewall login methods and SOCKS versions (the ProxyType numbers).
enum TFtpProxyType : uint8_t {
    ptNone = 0,
    ptTransparent = 1,
    ptUserAtHost = 2,
    ptSite = 3,
    ptOpen = 4,
    ptUserAtProxyAtHost = 5,
    ptSocks4 = 6,
    ptSocks4A = 7,
    ptSocks5 = 8,
    ptUserPassAcct = 9
};

struct TFtpProxySettings {
    TFtpProxyType Type = ptNone;
    std::string Host;
    int32_t Port = 21;
    std::string User;
    std::string Password;
};

class TFtpClient {
public:
    TFtpClient();
    ~TFtpClient();
    TFtpClient(const TFtpClient&) = delete;
    TFtpClient& operator=(const TFtpClient&) = delete;

    // Login settings; read by Connect.
    std::string Host;
    int32_t Port = 21;
    std::string User;
    std::string Password;
    bool Passive = false;
    int32_t ReadTimeoutMs = 0; // 0: wait for ever
    TFtpProxySettings Proxy;
    bool UseCompression = false;

    TFTPLog* Log = nullptr;
    std::function<void(int64_t done)> OnWork;
    // The account a server asks for after PASS (code 332); empty cancels.
    std::function<std::string()> OnNeedAccount;
    std::function<void()> OnDisconnected;

    // Connects and logs in; raises the exceptions above on failure, their
    // texts beginning with SiteText.
    void Connect();
    // "ftp://[user@]host[:port]": the site as messages name it, never with
    // its password.
    std::string SiteText() const;
    bool Connected() const { return ctrl_ >= 0; }
    // QUIT, then Disconnect; the answer is waited for briefly, as nothing
    // depends on it. Errors are raised.
    void Quit();
    void Disconnect();

    // Sends one command; accepted empty takes any reply. Returns the code.
    int SendCmd(const std::string& command, std::initializer_list<int> accepted = {});
    int GetReply(std::initializer_list<int> accepted = {});
    int LastCode() const { return lastCode_; }
    const std::vector<std::string>& LastLines() const { return lastLines_; }
    // The reply lines joined, without the codes of the first and last lines.
    std::string LastText() const;
    const std::vector<std::string>& Greeting() const { return greeting_; }
    // The SYST answer, read at login (empty when refused).
    const std::string& SystemDescription() const { return system_; }
    bool Compressing() const { return compressing_; }

    // TYPE A or I, sent only when it changes. In ASCII mode received line
    // ends CR LF become LF and sent LF become CR LF, the inverse of what a
    // Linux server does, so a file comes back as it went.
    void SetType(char type);
    char Type() const { return type_; }
    // A data-channel command (LIST, MLSD, RETR) whose data goes to sink.
    void Retrieve(const std::string& command, const std::function<void(const char*, size_t)>& sink);
    // A data-channel command whose data is written to the open file fileFd;
    // the bytes written. Write errors raise EWriteError.
    int64_t RetrieveToFile(const std::string& command, int fileFd);
    // The lines of a data-channel command.
    void RetrieveLines(const std::string& command, std::vector<std::string>& lines);
    // STOR: source fills the buffer and returns the bytes put in, 0 at the end.
    void Store(const std::string& command, const std::function<size_t(char*, size_t)>& source);

    // From any thread: stops the running transfer (or the connect).
    void Abort();
    // Clears the mark Abort set.
    void ClearAbort() { aborting_ = false; }
    bool AbortRequested() const { return aborting_; }

private:
    int ConnectTo(const std::string& host, int32_t port);
    int ConnectDirect(const std::string& host, int32_t port);
    void SocksHandshake(int fd, const std::string& host, int32_t port);
    void Login();
    void LoginStep(const std::string& user, const std::string& password, const std::string& account);
    void SendLine(const std::string& line);
    bool ReadLine(std::string& line);
    int OpenDataConnection(const std::string& command, int& listener);
    int AcceptData(int listener);
    void EndOfTransfer(int dataFd, bool failedOnSocket, int socketError);
    // Closes a data connection that a failure on this side ended, and reads
    // the server's reply to the cut.
    void CutTransfer(int dataFd);
    void WaitReadable(int fd);
    // WaitReadable on a data connection; a failure closes it.
    void WaitTransferData(int dataFd);
    // Raises EFtpTimeoutError naming the site and the time waited.
    [[noreturn]] void NoAnswer();
    void SendAll(int fd, const void* data, size_t size);
    // Sends on fd give up after the read time-out.
    void LimitSending(int fd) const;
    void ConnectAndLogin();
    void SetDataFd(int fd);
    void Fail(const std::string& what, int error);

    std::atomic<int> ctrl_{-1};
    std::atomic<int> data_{-1};
    std::atomic<bool> aborting_{false};
    std::atomic<bool> connecting_{false};
    std::mutex fdLock_;
    std::string inBuf_;
    int lastCode_ = 0;
    std::vector<std::string> lastLines_;
    std::vector<std::string> greeting_;
    std::string system_;
    char type_ = 0;
    bool compressing_ = false;
    std::string peerAddress_; // the control connection's server, numeric
};
