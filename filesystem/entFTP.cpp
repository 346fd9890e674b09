/*
 * Presents an FTP server as a tree of folders and files and turns operations on that tree into FTP
 * commands. CreateRoot logs in, finds out what the server can do and resolves the rest of the URL
 * to a folder; ProcessDirectory later fills folders from listings, while file contents pass
 * through local copies that are downloaded or uploaded whole. Operations on the server mostly run
 * inside RunOperation, which holds the connection lock, reconnects after a lost connection and
 * repeats the work. Commands name entries relative to the session's folder, tracked in
 * CurrentFolder, so changing folder and sending the command belong under one hold of that lock.
 * Settings, prompts, passwords and the clock come from process-wide hooks behind a separate mutex,
 * which are copied out before they are called.
 */
#include "entFTP.h"

#include "entFactory.h"
#include "entLinks.h" // NormalizeLinkPath
#include "entLocal.h" // IsValidEntryName, ConfirmCopyOverNewer, IsLocalDiskEntry
#include "entStreamCache.h"
#include "ftp_parse.h"
#include "twFileFilters.h"
#include "zvLog.h"
#include "zvUtils.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <regex>

namespace {

// ---- Settings, hooks and passwords ------------------------------------------------

std::mutex hookLock;
// The hooks are replaced and read under hookLock, then called after it is released. The mutex is
// not recursive, so a hook that called one of the setters below while the lock was held would
// deadlock.
TFTPSettingsSource settingsSource;
TFTPLoginPrompt loginPrompt;
// Not owned here. The pointer is used after hookLock is released, so a store has to outlive any
// password call still in progress when it is replaced.
IFTPPasswordStore* passwordStore = nullptr;
TFTPStateHook stateHook;
TFTPTickSource tickSource;
// Site key -> password, for this run only; never stored.
std::map<std::string, std::string> runOnlyPasswords;

// Milliseconds, from the hook if one is set. The fallback is the steady clock, so a change of the
// system time neither hurries nor delays the keep-alive. A replacement must also count in
// milliseconds, because callers add intervals of seconds times 1000.
uint64_t TickCount() {
    TFTPTickSource source;
    {
        std::lock_guard<std::mutex> guard(hookLock);
        source = tickSource;
    }
    if (source) return source();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// How often the keep-alive thread looks at the clock.
constexpr auto KeepAlivePoll = std::chrono::milliseconds(250);

// The same set as the host part of GetRootPattern. The cast matters: std::isalnum is undefined for
// negative values, which a plain char above 127 can be.
bool IsHostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// Works on its own copy, byte by byte. As in IsHostChar, the cast keeps bytes above 127 from
// reaching the C function as negative values.
std::string ToUpperAscii(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string ToLowerAscii(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The folder must come without a trailing slash: "/pub" and "a" give "/pub/a", but "/pub/" would
// give "/pub//a". An empty folder counts as the root, so both "" and "/" give "/a". The result
// also serves as the key of linkPaths_, so the spelling has to stay uniform.
std::string JoinRemote(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == "/") return "/" + name;
    return folder + "/" + name;
}

// Names go to the server only when they can neither be a path nor carry a command.
void CheckSendableName(const std::string& prefix, const std::string& name) {
    // Line breaks are tested first so that such a name gets the message about line breaks instead
    // of the general one.
    if (!IsSendableFtpText(name)) throw EContainerError(prefix + LineBreakInNameText(name));
    if (!IsValidEntryName(name)) throw EContainerError(prefix + "Target filename is invalid");
}

// Replies that say the server does not know a command (or its arguments),
// as against refusing it for the file or folder named.
bool IsUnknownCommand(int code) {
    // Separates 500 to 504 from replies such as 550, which concern the named file. ListFolder
    // gives up MLSD for the whole site on the first kind and reports the second as a failure.
    return code >= 500 && code <= 504;
}

// Decides whether RunOperation reconnects and repeats the work. A wrong true would repeat commands
// that the server really refused; a wrong false would end an operation that a new connection could
// finish.
bool IsConnectionLoss(const std::exception& e) {
    // A server that stopped answering is not asked again: it would be waited for once more.
    if (dynamic_cast<const EFtpTimeoutError*>(&e)) return false;
    if (dynamic_cast<const EFtpSocketError*>(&e) || dynamic_cast<const EFtpClosedError*>(&e)) return true;
    // Two replies count as a loss although the server did answer: 421, sent when it closes the
    // control connection, and 425, when no data connection could be opened.
    if (const auto* reply = dynamic_cast<const EFtpReplyError*>(&e))
        return reply->Code == 421 || reply->Code == 425;
    return false;
}

// A server's refusal as it gave it: the code, then the text.
std::string ReplyText(const EFtpReplyError& e) {
    // An error without a positive code gives only its text, so no "0 " appears in front of the
    // message.
    return e.Code > 0 ? std::to_string(e.Code) + " " + e.what() : std::string(e.what());
}

// The greeting's lines without their reply codes.
std::vector<std::string> GreetingText(const std::vector<std::string>& lines) {
    std::vector<std::string> text;
    for (const std::string& line : lines) {
        // "220-Welcome" and "220 Welcome" both become "Welcome". A continuation line without a
        // code is kept whole, and so is a bare "220", which is too short to have a separator.
        const bool coded = line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                           std::isdigit(static_cast<unsigned char>(line[1])) &&
                           std::isdigit(static_cast<unsigned char>(line[2])) && (line[3] == ' ' || line[3] == '-');
        text.push_back(coded ? line.substr(4) : line);
    }
    return text;
}

// Gives year to second as fourteen digits, so 5 March 2024, 07:08:09 becomes "20240305070809". The
// precision in the format pads with zeros; milliseconds are dropped and no time zone is applied,
// which is left to TimeZoneSuffix. The result is empty when the time cannot be split into fields.
std::string FormatMDTMTime(FILETIME t) {
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(t, st)) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%.4d%.2d%.2d%.2d%.2d%.2d", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    return text;
}

} // namespace

void SetFTPSettingsSource(TFTPSettingsSource source) {
    std::lock_guard<std::mutex> guard(hookLock);
    settingsSource = std::move(source);
}

// Without a source the defaults of TFTPSettings apply. A site reads this once, in its constructor.
TFTPSettings GetFTPSettings() {
    TFTPSettingsSource source;
    {
        std::lock_guard<std::mutex> guard(hookLock);
        source = settingsSource;
    }
    return source ? source() : TFTPSettings{};
}

void SetFTPLoginPrompt(TFTPLoginPrompt prompt) {
    std::lock_guard<std::mutex> guard(hookLock);
    loginPrompt = std::move(prompt);
}

// A null store is allowed: RememberFTPPassword then keeps passwords in memory for the run.
void SetFTPPasswordStore(IFTPPasswordStore* store) {
    std::lock_guard<std::mutex> guard(hookLock);
    passwordStore = store;
}

void SetFTPStateHook(TFTPStateHook hook) {
    std::lock_guard<std::mutex> guard(hookLock);
    stateHook = std::move(hook);
}

void SetFTPTickSource(TFTPTickSource source) {
    std::lock_guard<std::mutex> guard(hookLock);
    tickSource = std::move(source);
}

// While this is set, Login asks before it connects. Both flags are atomic because they are shared
// by the whole process and not covered by hookLock.
std::atomic<bool> ConnectPrompt{false};
// Written only when the question was really asked. With ConnectPrompt off it keeps the answer of
// an earlier login, so it has a meaning only right after a prompted one.
std::atomic<bool> ConnectDeclined{false};

// Keeps a password in exactly one of two places: the store, or the map that lasts for the run.
// Calling it again with the other choice moves the password.
void RememberFTPPassword(const std::string& siteKey, const std::string& password, bool runOnly) {
    IFTPPasswordStore* store;
    {
        std::lock_guard<std::mutex> guard(hookLock);
        store = passwordStore;
        // The entry is erased when the password is to be saved, so an older run-only password does
        // not linger beside the stored one.
        if (runOnly)
            runOnlyPasswords[siteKey] = password;
        else
            runOnlyPasswords.erase(siteKey);
    }
    if (!store) {
        // Nowhere to save it: it lives for the run.
        if (!runOnly) {
            std::lock_guard<std::mutex> guard(hookLock);
            runOnlyPasswords[siteKey] = password;
        }
        return;
    }
    // A run-only password also removes the stored one. FindFTPPassword asks the store first, so a
    // password left there would hide the new one.
    if (runOnly)
        store->Forget(siteKey);
    else
        store->Save(siteKey, password);
}

void ClearRunOnlyFTPPasswords() {
    std::lock_guard<std::mutex> guard(hookLock);
    runOnlyPasswords.clear();
}

// Looks first and asks only when nothing is known, so it can block on a dialog. What the caller
// passes in is offered as the starting text. False means there was no one to ask or the user
// cancelled.
bool GetFTPPassword(const std::string& siteKey, std::string& password) {
    if (FindFTPPassword(siteKey, password)) return true;
    bool dontSave = true;
    if (!AskPassword(siteKey, password, dontSave)) return false;
    RememberFTPPassword(siteKey, password, dontSave);
    return true;
}

// Never asks the user. The store has precedence over the run-only map and is called without
// hookLock, so a slow store does not hold up users of the other hooks.
bool FindFTPPassword(const std::string& siteKey, std::string& password) {
    IFTPPasswordStore* store;
    {
        std::lock_guard<std::mutex> guard(hookLock);
        store = passwordStore;
    }
    if (store && store->Load(siteKey, password)) return true;
    {
        std::lock_guard<std::mutex> guard(hookLock);
        const auto it = runOnlyPasswords.find(siteKey);
        if (it != runOnlyPasswords.end()) {
            password = it->second;
            return true;
        }
    }
    return false;
}

namespace {

// Shared by the three questions below. Returns false with the record untouched when no prompt is
// set or the confirm mode is not cmPrompt, so callers treat an unattended run like a cancelled
// dialog.
bool RunPrompt(TSyncRec& rec) {
    TFTPLoginPrompt prompt;
    {
        std::lock_guard<std::mutex> guard(hookLock);
        prompt = loginPrompt;
    }
    // Headless runs have no one to ask.
    if (!prompt || EffectiveConfirmMode() != cmPrompt) return false;
    // The record is captured by reference and read right after, so this depends on RunOnMainThread
    // returning only when the prompt has finished.
    RunOnMainThread([&] { prompt(rec); });
    return !rec.Cancelled;
}

} // namespace

// The outputs change only on success; after a cancel the caller still has its old password and
// flag. The site key travels in the Host field.
bool AskPassword(const std::string& siteKey, std::string& password, bool& dontSave) {
    TSyncRec rec;
    rec.Host = siteKey;
    rec.Password = password;
    if (!RunPrompt(rec)) return false;
    password = rec.Password;
    dontSave = rec.DontSave;
    return true;
}

// As AskPassword, but AskUser makes the user name part of the question. Connect uses it when a
// login was refused, with the refused values as the starting text.
bool AskLogin(const std::string& siteKey, std::string& user, std::string& password, bool& dontSave) {
    TSyncRec rec;
    rec.Host = siteKey;
    rec.User = user;
    rec.Password = password;
    rec.AskUser = true;
    if (!RunPrompt(rec)) return false;
    user = rec.User;
    password = rec.Password;
    dontSave = rec.DontSave;
    return true;
}

// Answers a server that wants an account after the login. It is not remembered anywhere here, so
// it is asked again when the server asks again.
bool AskAccount(const std::string& siteKey, std::string& account) {
    TSyncRec rec;
    rec.Host = siteKey;
    rec.AccountMode = true;
    if (!RunPrompt(rec)) return false;
    // In account mode the answer comes back in the Password field.
    account = rec.Password;
    return true;
}

// ---- URLs ----------------------------------------------------------------------------

bool ParseFTPURL(const std::string& url, std::string& host, std::string& user, std::string& path,
                 int32_t& port, std::string& password) {
    // The outputs are reset first, so leftovers from the caller never mix with the URL. On false
    // they may be partly filled: a user may already be set when the host turns out to be missing.
    host.clear();
    user.clear();
    path.clear();
    password.clear();
    port = 21;
    if (url.size() < 6 || CompareTextIgnoreCase(url.substr(0, 6), "ftp://") != 0) return false;
    std::string rest = url.substr(6);
    // As the root pattern reads it: the user part ends at the last "@" that a
    // host name follows, so a password may hold "@" and "/".
    for (size_t at = rest.rfind('@'); at != std::string::npos && at > 0; at = rest.rfind('@', at - 1)) {
        // The search runs from the right. In "me:p@ss/w@host/dir" the last "@" is followed by "h",
        // so the user part is "me:p@ss/w", which splits at its first colon into user "me" and
        // password "p@ss/w". An "@" at the very end, or before a character no host has, is passed
        // over.
        if (at + 1 >= rest.size() || !IsHostChar(rest[at + 1])) continue;
        const std::string userInfo = rest.substr(0, at);
        const size_t colon = userInfo.find(':');
        // An empty user name is not accepted. Every earlier "@" leaves the same leading colon, so
        // the loop ends without a user and the host check below rejects the URL.
        if (colon == 0) continue;
        user = userInfo.substr(0, colon);
        if (colon != std::string::npos) password = userInfo.substr(colon + 1);
        rest.erase(0, at + 1);
        break;
    }
    size_t i = 0;
    while (i < rest.size() && IsHostChar(rest[i]))
        ++i;
    if (i == 0) return false;
    host = rest.substr(0, i);
    // As the root pattern reads it: ":" and up to five digits are a port;
    // one "/" is skipped; everything after is the path.
    if (i < rest.size() && rest[i] == ':') {
        // i stands on the colon, so j - i counts the digits from 1 to 5. In "host:2121/x" the port
        // is 2121 and i moves on to the slash. Five digits are at most 99999, so std::stoi cannot
        // overflow.
        size_t j = i + 1;
        while (j < rest.size() && j - i <= 5 && std::isdigit(static_cast<unsigned char>(rest[j])))
            ++j;
        // Without a digit the colon is no port separator: "host:/dir" keeps port 21 and gives the
        // path ":/dir".
        if (j > i + 1) {
            port = std::stoi(rest.substr(i + 1, j - i - 1));
            if (port <= 0 || port > 65535) return false;
            i = j;
        }
    }
    if (i < rest.size() && rest[i] == '/') ++i;
    path = rest.substr(i);
    return true;
}

// The reverse of ParseFTPURL: what is the default there, port 21 and no user, is left out here.
// Nothing is escaped. A path that starts with "/" gives a double slash, which reads back as an
// absolute path. An empty host gives an empty string.
std::string BuildFTPURL(const std::string& user, const std::string& password, const std::string& host,
                        const std::string& path, int32_t port) {
    if (host.empty()) return {};
    std::string url = "ftp://";
    if (!user.empty() && user != "anonymous") url += user + (password.empty() ? "" : ":" + password) + "@";
    url += host;
    if (port != 21) url += ":" + std::to_string(port);
    return url + "/" + path;
}

// ---- The site -----------------------------------------------------------------------------

const TEntryClass TFTPSiteContainer::Class = {"TFTPSiteContainer",
                                              &TFTPSiteContainer::AcceptsPath,
                                              &CreateEntryOfClass<TFTPSiteContainer>,
                                              &TFTPSiteContainer::CreateRoot,
                                              &TFTPSiteContainer::GetRootKey,
                                              &TFTPSiteContainer::GetRootPattern};

// Sets up the client but opens no connection; that is left to Login. The callbacks capture this,
// so the client must not outlive the site, which owns it. The log is made before the client
// because the client gets a bare pointer to it.
TFTPSiteContainer::TFTPSiteContainer(const std::string& name, TEntryKind kind, TContainer* parent)
    : TContainer(name, kind | ekFolder | ekRoot, parent), Settings(GetFTPSettings()) {
    Capabilities = Capabilities.load() | capCached | capFTP;
    log_ = std::make_unique<TFTPLog>();
    client_ = std::make_unique<TFtpClient>();
    client_->Log = log_.get();
    // Seconds to milliseconds in a 32-bit value: 2147483 times 1000 is 2147483000 and still fits,
    // while 2147484 would overflow. Zero, negative and larger settings all become 0.
    client_->ReadTimeoutMs = Settings.Timeout > 0 && Settings.Timeout < 2147484 ? Settings.Timeout * 1000 : 0;
    client_->OnDisconnected = [this] { ConnectionClosed(); };
    client_->OnWork = [this](int64_t done) { TransferProgress(done); };
    // A cancelled question is handed to the client as an empty account.
    client_->OnNeedAccount = [this] {
        std::string account;
        return AskAccount(GetSiteKey(), account) ? account : std::string();
    };
}

// The keep-alive thread uses the client and this object, so it is stopped before either goes. Quit
// and Disconnect have a try block each: nothing may leave a destructor, and the connection is
// still dropped when the farewell fails.
TFTPSiteContainer::~TFTPSiteContainer() {
    StopKeepAlive();
    try {
        if (client_->Connected()) client_->Quit();
    } catch (...) {
    }
    try {
        client_->Disconnect();
    } catch (...) {
    }
}

// ParseFTPURL reads URLs by hand in the same way, so a change to one needs the same change in the
// other. The user is group 3, the password 5, the host 6, the port 8 and the path 9.
std::string TFTPSiteContainer::GetRootPattern() {
    return "^((?i)ftp:\\/\\/)(([^:]+)(:(.*))?@)?([\\w\\d\\-\\.]+)(:(\\d{1,5}))?\\/?(.*)";
}

// A site can only be a root: the same text met inside another container is not taken.
bool TFTPSiteContainer::AcceptsPath(const std::string& name, TContainer* container, TEntryKind) {
    return container == nullptr && IsFTPPath(name);
}

std::string TFTPSiteContainer::GetRootKey(const std::string& path) {
    std::string host, user, remote, password;
    int32_t port;
    if (!ParseFTPURL(path, host, user, remote, port, password)) throw EContainerError("Invalid URL format");
    return user + "@" + host + (port != 21 ? ":" + std::to_string(port) : std::string());
}

// Names the login for passwords and prompts: "me@host:2121", or just "host" for an anonymous login
// on port 21. It follows UserName, so it changes when Connect takes another user from the prompt.
std::string TFTPSiteContainer::GetSiteKey() const {
    return (IsAnonymous() ? std::string() : UserName + "@") + Host +
           (Port != 21 ? ":" + std::to_string(Port) : std::string());
}

bool TFTPSiteContainer::IsAnonymous() const {
    return UserName.empty() || CompareTextIgnoreCase(UserName, "anonymous") == 0;
}

// Returns the folder the URL leads to and leaves in path what could not be entered as a folder,
// such as a file name. With an existing root only the path is resolved, over the connection that
// site already has. Null without an exception means that the user declined, or that the existing
// root is no FTP site.
TEntry* TFTPSiteContainer::CreateRoot(std::string& path, TContainer* existingRoot) {
    std::string host, user, remote, password;
    int32_t port;
    if (!ParseFTPURL(path, host, user, remote, port, password)) throw EContainerError("Invalid URL format");
    if (existingRoot) {
        auto* site = dynamic_cast<TFTPSiteContainer*>(RootContainerOf(existingRoot));
        if (!site) return nullptr;
        std::string rest = remote;
        TContainer* found = site->ResolvePath(rest);
        path = rest;
        return found;
    }
    auto* site = new TFTPSiteContainer(std::string(), ekRoot, nullptr);
    // Frees a site that nothing took.
    auto drop = [site] {
        site->AddRef();
        site->Release();
    };
    TEntryFactory* factory = TEntryFactory::Instance();
    // Login blocks this thread, so the factory gets a way to abort it from outside. The function
    // holds a bare pointer to the site.
    if (factory) factory->SetConnectingSiteCanceller([site] { site->Abort(); });
    struct TCancellerEnd {
        TEntryFactory* factory;
        // Runs on return and on throw alike, so the factory does not keep the site's pointer
        // beyond this call.
        ~TCancellerEnd() {
            if (factory) factory->SetConnectingSiteCanceller(nullptr);
        }
    } cancellerEnd{factory};
    std::string failure;
    try {
        site->Loading = true;
        std::string rest;
        if (site->Login(path, rest)) {
            TContainer* found = site->ResolvePath(rest);
            site->Loading = false;
            path = rest;
            return found;
        }
        // Copied out before drop() frees the site that holds the text.
        failure = site->connectFailure_;
    } catch (...) {
        drop();
        throw;
    }
    drop();
    // A declined question or a cancelled prompt opens nothing, quietly.
    if (!failure.empty()) throw EContainerError(failure);
    return nullptr;
}

// Opens the session and learns everything later operations depend on. False with connectFailure_
// empty means a declined question or a cancelled prompt, which CreateRoot passes over in silence;
// otherwise connectFailure_ holds the reason. The steps build on each other: the after-login
// commands can move the session, the system type decides how paths are read, and the feature check
// needs the system type.
bool TFTPSiteContainer::Login(const std::string& url, std::string& path) {
    std::string urlPassword;
    if (!ParseFTPURL(url, Host, UserName, path, Port, urlPassword)) return false;
    // Asked before a password is looked up or anything is sent, so a refusal leaves no trace on
    // the server.
    if (ConnectPrompt) {
        const int answer = SyncMessageDlg("Connect to " + GetSiteKey() + "?", mtConfirmation, mbYes | mbNo);
        ConnectDeclined = answer != mrYes;
        if (ConnectDeclined) return false;
    }
    if (!IsAnonymous()) {
        if (!urlPassword.empty()) {
            // A password written in a URL is never saved: it lives for the run.
            Password = urlPassword;
            RememberFTPPassword(GetSiteKey(), urlPassword, true);
        } else if (!GetFTPPassword(GetSiteKey(), Password)) {
            return false;
        }
    } else {
        // An anonymous login sends the configured mail address as its password. Writing the name
        // out also covers a URL that named no user.
        UserName = "anonymous";
        Password = Settings.EMail;
    }
    ApplyLoginSettings();
    if (!Connect()) return false;
    // Commands are separated by ";" and sent in order. They run before PWD is asked below, so a
    // CWD among them decides what becomes the login folder. A refused command is only logged;
    // other errors end the login.
    if (!Settings.AfterLogin.empty()) {
        std::string commands = Settings.AfterLogin;
        for (size_t start = 0; start < commands.size();) {
            size_t end = commands.find(';', start);
            if (end == std::string::npos) end = commands.size();
            try {
                std::lock_guard<std::recursive_mutex> guard(connectionLock_);
                client_->SendCmd(commands.substr(start, end - start));
            } catch (const EFtpCommandRefused& e) {
                LogException(e, 0);
            }
            start = end + 1;
        }
    }
    DetectServerSystem();
    try {
        // The server's own spelling of the login folder is needed, since relative URL paths start
        // there. A server that does not answer ends the login, while any other failure is logged
        // and leaves the folder unknown.
        std::lock_guard<std::recursive_mutex> guard(connectionLock_);
        LoginFolder = GetCurrentRemoteFolder();
        CurrentFolder = LoginFolder;
    } catch (const EFtpTimeoutError& e) {
        connectFailure_ = noAnswer_ = e.what();
        return false;
    } catch (const std::exception& e) {
        LogException(e, 0);
    }
    const bool slashSystem =
        ServerSystem == ssUnixOrWindows || ServerSystem == ssMVS || ServerSystem == ssZVM;
    // Decides whether the site has a "/" that can be listed. A login folder of "/home/me" settles
    // it. Otherwise the system must be one that can use slashes and a slash must occur in the
    // URL's path or the login folder. A VMS folder such as "DISK:[ME]" gives false, and the site
    // then holds only the folders opened on it.
    SlashPaths = (!LoginFolder.empty() && LoginFolder[0] == '/') ||
                 (slashSystem && (path.find('/') != std::string::npos || LoginFolder.find('/') != std::string::npos));
    UseFullPaths = ServerSystem == ssZVM;
    DetectFeatures();
    // SendMLSTOptions only notes a stall in noAnswer_ and does not throw, so the login has to look
    // for one here.
    if (!noAnswer_.empty()) {
        connectFailure_ = noAnswer_;
        return false;
    }
    // Started last, so that no keep-alive command mixes with the login. The deadline is set before
    // the thread exists, because the thread reads it. The widening cast keeps large intervals from
    // overflowing.
    if (Settings.KeepAliveInterval > 0 && !TrimBlanks(Settings.KeepAliveCommands).empty()) {
        keepAliveDue_ = TickCount() + static_cast<uint64_t>(Settings.KeepAliveInterval) * 1000;
        keepAlive_ = std::thread([this] { KeepAliveLoop(); });
    }
    return true;
}

// The client works on its own copies, so this has to run after every change of user or password
// and before Connect. Without a firewall the proxy is reset to its defaults, not merely left
// unused.
void TFTPSiteContainer::ApplyLoginSettings() {
    client_->User = UserName;
    client_->Password = Password;
    client_->Host = Host;
    client_->Port = Port;
    client_->Passive = Settings.PASVMode;
    client_->UseCompression = Settings.UseCompression;
    client_->Proxy = Settings.UseFirewall ? Settings.Proxy : TFtpProxySettings{};
    // SOCKS4 and SOCKS4A carry a user id but have no place for a password.
    if (client_->Proxy.Type == ptSocks4 || client_->Proxy.Type == ptSocks4A) client_->Proxy.Password.clear();
}

// As used here: 0 before a connection attempt, 1 when it succeeded, 4 when it failed, 2 when a
// listing is about to start and 3 when its entries are in place. The hook is called on the thread
// doing the work, in places with the connection lock held.
void TFTPSiteContainer::NotifyConnectionState(int state) {
    TFTPStateHook hook;
    {
        std::lock_guard<std::mutex> guard(hookLock);
        hook = stateHook;
    }
    if (hook) hook(this, state);
}

// Goes round again only when the user gave another login; every other failure ends it with
// connectFailure_ set. The connection lock is held throughout, prompts included. It is recursive,
// because Reconnect comes here from inside RunOperation, which holds it already.
bool TFTPSiteContainer::Connect() {
    std::lock_guard<std::recursive_mutex> guard(connectionLock_);
    connectFailure_.clear();
    for (;;) {
        NotifyConnectionState(0);
        try {
            connecting_ = true;
            // Clears connecting_ whether client_->Connect returns or throws, so the flag is true
            // only while that call runs.
            struct TMark {
                std::atomic<bool>& flag;
                ~TMark() { flag = false; }
            } mark{connecting_};
            client_->Connect();
        } catch (const EFtpReplyError& e) {
            // 530 means not logged in, and 500 is handled the same way. Both lead to the login
            // question, unless the user has already aborted.
            if (e.Code == 500 || e.Code == 530) {
                std::string user = UserName, password = Password;
                bool dontSave = true;
                if (!Aborted && AskLogin(GetSiteKey(), user, password, dontSave)) {
                    UserName = user;
                    Password = password;
                    // Remembered before the server has accepted it. UserName has been replaced by
                    // now, so the key names the new user. If the server refuses again, the
                    // question returns with these values.
                    if (!IsAnonymous()) RememberFTPPassword(GetSiteKey(), password, dontSave);
                    ApplyLoginSettings();
                    continue;
                }
            }
            connectFailure_ = e.what();
            NotifyConnectionState(4);
            return false;
        } catch (const std::exception& e) {
            connectFailure_ = e.what();
            // A stall is also noted for the whole site, so that operations waiting behind this one
            // fail at once and do not wait out their own timeout.
            if (const auto* stalled = dynamic_cast<const EFtpTimeoutError*>(&e)) noAnswer_ = stalled->what();
            NotifyConnectionState(4);
            return false;
        }
        // Arms ConnectionClosed again, which logs one message for each successful connection.
        closedReported_ = false;
        NotifyConnectionState(1);
        break;
    }
    // Server options last only for a session, so they are sent again after a reconnect. The server
    // may close meanwhile, which is why the result is the client's state and not simply true.
    SendMLSTOptions();
    return client_->Connected();
}

// The client may report one close several times; only the first after a successful Connect is
// logged.
void TFTPSiteContainer::ConnectionClosed() {
    if (closedReported_) return;
    closedReported_ = true;
    LogMessage("Connection to " + (UserName.empty() ? std::string() : UserName + "@") + Host +
                   (Port != 21 ? ":" + std::to_string(Port) : std::string()) + " closed",
               0);
}

// Opens a new session and puts it back into the folder the old one was in. It asks first unless
// AutoReconnect is set. False covers a refusal as well as any failure, so RunOperation looks at
// noAnswer_ to tell a stall from the rest.
bool TFTPSiteContainer::Reconnect() {
    if (!Settings.AutoReconnect) {
        const int answer =
            SyncMessageDlg("Connection to " + EscapeAmpersands(Host) + " terminated.  Reconnect?",
                           mtConfirmation, mbYes | mbNo);
        if (answer != mrYes) return false;
    }
    try {
        client_->Disconnect();
        if (!Connect()) {
            LogMessage(connectFailure_, 0);
            return false;
        }
        const std::string folder = CurrentFolder;
        // A new session starts in the login folder, whatever CurrentFolder says. Left as it was,
        // it would equal the folder asked for and ChangeFolderCached would send nothing.
        CurrentFolder.clear();
        ChangeFolderCached(folder);
        return true;
    } catch (...) {
        return false;
    }
}

// Counts the idle time from the end of the last operation, so a busy connection gets no keep-alive
// commands. Without a keep-alive thread there is no deadline to move.
void TFTPSiteContainer::Unlocked() {
    if (keepAlive_.joinable())
        keepAliveDue_ = TickCount() + static_cast<uint64_t>(Settings.KeepAliveInterval) * 1000;
}

// Runs one piece of work on the server. fn may run twice, so it must be repeatable from its start
// and reset what it filled; ListFolder clears its lines and Download creates its file anew. Errors
// leave as exceptions. The lock is recursive, so fn may use helpers that start an operation of
// their own, such as LearnPath.
void TFTPSiteContainer::RunOperation(const std::function<void()>& fn) {
    std::lock_guard<std::recursive_mutex> guard(connectionLock_);
    // Declared after the lock guard and so destroyed before it: the keep-alive deadline moves
    // while the connection is still held.
    struct TUnlock {
        TFTPSiteContainer* site;
        ~TUnlock() { site->Unlocked(); }
    } unlock{this};
    // Once a server stopped answering, every operation on the site fails
    // at once with that reason rather than waiting again, until the next
    // operation starts.
    if (retryAfterStall_.exchange(false)) noAnswer_.clear();
    if (!noAnswer_.empty()) throw EFtpTimeoutError(noAnswer_);
    // One reconnect per operation: a server that drops every attempt ends it.
    for (bool reconnected = false;;) {
        // Tested in every round, so an abort during a reconnect also keeps fn from running again.
        // ClearAbort then clears a request left in the client, which the commands to come would
        // otherwise meet.
        if (Aborted) throw EZVFtpAbortError();
        client_->ClearAbort();
        if (!client_->Connected() && !Reconnect()) {
            if (!noAnswer_.empty()) throw EFtpTimeoutError(noAnswer_);
            // Without a connection the entries that follow would fail too. The flag ends loops
            // such as the one over children in CopyEntryIn.
            OperationCancelled = true;
            throw EContainerError("Not Connected");
        }
        try {
            fn();
            return;
        } catch (const EFtpTimeoutError& e) {
            // From here on, operations fail with this text before they send anything.
            noAnswer_ = e.what();
            throw;
        } catch (const std::exception& e) {
            // Only a lost connection leads to another round, and only once from here. When the
            // reconnect fails, the bare throw below passes on the original loss, which names the
            // cause.
            if (!IsConnectionLoss(e) || Aborted || reconnected) throw;
            if (!Reconnect()) {
                if (!noAnswer_.empty()) throw EFtpTimeoutError(noAnswer_);
                throw;
            }
            reconnected = true;
        }
    }
}

// Reads the server's system text by its beginning, ignoring case: "UNIX Type: L8" and "Windows_NT"
// both give ssUnixOrWindows. The outcome decides how paths, wrapped lines and file versions are
// treated, so Login calls this before anything that depends on it.
void TFTPSiteContainer::DetectServerSystem() {
    const std::string sys = client_->SystemDescription();
    const std::string up = ToLowerAscii(sys);
    NewServU = false;
    if (up.rfind("unix", 0) == 0 || up.rfind("wind", 0) == 0)
        ServerSystem = ssUnixOrWindows;
    else if (up.rfind("vms", 0) == 0)
        ServerSystem = ssVMS;
    else if (up.rfind("mvs", 0) == 0)
        ServerSystem = ssMVS;
    else if (up.rfind("z/vm", 0) == 0)
        ServerSystem = ssZVM;
    else
        ServerSystem = ssUnknown;
    const std::vector<std::string> greeting = GreetingText(client_->Greeting());
    std::smatch m;
    if (ServerSystem == ssUnixOrWindows && !greeting.empty() &&
        std::regex_search(greeting[0], m, std::regex("^Serv-U FTP.server v(\\d+)\\.(\\d+)", std::regex::icase))) {
        // Versions above 2.3 count as new: 2.3 gives false, 2.4 and 3.0 give true. NewServU turns
        // MLSD off and adds the "T" option to LIST. Cutting to six digits keeps std::stoi within
        // range whatever the greeting says.
        const int major = std::stoi(m[1].str().substr(0, 6)), minor = std::stoi(m[2].str().substr(0, 6));
        NewServU = major > 2 || (major == 2 && minor > 3);
    }
}

// Starts from guesses that suit a server without FEAT: MDTM may be tried, the rest is off. Once
// FEAT is answered the guesses are withdrawn and only what the server lists counts. NewServU must
// be known by now.
void TFTPSiteContainer::DetectFeatures() {
    std::lock_guard<std::recursive_mutex> guard(connectionLock_);
    TimeZoneSuffix.clear();
    MDTMForListing = true;
    HasXCRC = false;
    MDTMSetsTime = !Settings.NoMDTM;
    UseMLSD = false;
    MLSTNeedsOpts = false;
    try {
        // Only a refusal keeps the guesses; a stall or a lost connection goes on to the caller.
        client_->SendCmd("FEAT", {200, 211});
    } catch (const EFtpReplyError&) {
        return;
    }
    MDTMForListing = false;
    MDTMSetsTime = false;
    const std::vector<std::string> lines = client_->LastLines();
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string line = TrimBlanks(lines[i]);
        const std::string feature = ToUpperAscii(line.substr(0, 4));
        if (feature == "MDTM") {
            if (!Settings.NoMDTM) MDTMSetsTime = true;
            MDTMForListing = true;
            if (line.rfind("MDTM YYYYMMDDHHMMSS[+-TZ]", 0) == 0) {
                // This server takes a zone in minutes behind the time. A bias of -60 gives "+60"
                // and a bias of 300 gives "-300", where the minus sign comes from the number
                // itself. The bias is that of the moment of login and serves the whole session.
                const int32_t bias = LocalTimeBiasMinutes(NowFileTime());
                if (bias != 0) TimeZoneSuffix = (bias < 0 ? "+" : "") + std::to_string(-bias);
            }
        } else if (feature == "XCRC") {
            HasXCRC = true;
        } else if (feature == "MLST" && !NewServU && Settings.ListOpts == 0) {
            UseMLSD = true;
            // Older versions of this server list MLSD facts it cannot keep to.
            for (const std::string& g : GreetingText(client_->Greeting())) {
                std::smatch m;
                if (!std::regex_search(g, m, std::regex("GlobalSCAPE.*\\(v\\. (\\d+)\\.(\\d+)(\\.(\\d+))?")))
                    continue;
                // Accepts 2.1 and later, and 2.0 from its third number 3 on: "2.0.3" passes,
                // "2.0.2" and any 1.x do not. A missing third number counts as 0. The first
                // greeting line that matches decides.
                const int major = std::stoi(m[1].str().substr(0, 6)), minor = std::stoi(m[2].str().substr(0, 6));
                const int third = m[4].matched ? std::stoi(m[4].str().substr(0, 6)) : 0;
                UseMLSD = major > 2 || (major == 2 && (minor > 0 || third > 2));
                break;
            }
            if (!UseMLSD) continue;
            std::string facts = ToLowerAscii(TrimBlanks(line.substr(4)));
            // A star marks a fact the server sends without being asked. "type*;size*;modify*;perm"
            // needs nothing more; with "type*;size;modify*" size has to be switched on by OPTS;
            // without any mention of modify MLSD is not used at all, as listings here need all
            // three facts.
            bool starred[3] = {}, plain[3] = {};
            const char* names[3] = {"type", "size", "modify"};
            size_t start = 0;
            while (start <= facts.size()) {
                size_t end = facts.find_first_of("; ", start);
                if (end == std::string::npos) end = facts.size();
                const std::string fact = facts.substr(start, end - start);
                for (int f = 0; f < 3; ++f) {
                    if (fact == std::string(names[f]) + "*") starred[f] = true;
                    if (fact == names[f]) plain[f] = true;
                }
                start = end + 1;
            }
            if (starred[0] && starred[1] && starred[2]) continue;
            for (int f = 0; f < 3; ++f)
                if (!starred[f] && !plain[f]) UseMLSD = false;
            if (UseMLSD) {
                MLSTNeedsOpts = true;
                SendMLSTOptions();
            }
        }
    }
}

// Switches on the three facts the parser needs. The reply has to name all of them, otherwise the
// site falls back to LIST. It never throws: a stall is left in noAnswer_ for the caller to find.
void TFTPSiteContainer::SendMLSTOptions() {
    if (!UseMLSD || !MLSTNeedsOpts) return;
    try {
        client_->SendCmd("OPTS MLST type;size;modify;", {200});
        const std::string text = ToLowerAscii(client_->LastText());
        UseMLSD = text.find("type") != std::string::npos && text.find("size") != std::string::npos &&
                  text.find("modify") != std::string::npos;
    } catch (const EFtpTimeoutError& e) {
        UseMLSD = false;
        noAnswer_ = e.what();
    } catch (...) {
        UseMLSD = false;
    }
}

// Asks where the session stands. The reply is read from the client's last text, so the connection
// lock must be held from the command until the text has been taken.
std::string TFTPSiteContainer::GetCurrentRemoteFolder() {
    client_->SendCmd("PWD", {257});
    const std::string text = client_->LastText();
    // The folder stands in quotes: "/a""b" is current gives /a"b. When there is no quote, the
    // whole trimmed text is taken.
    const size_t open = text.find('"');
    std::string folder;
    if (open != std::string::npos) {
        // A doubled quote stands for one inside the name.
        for (size_t i = open + 1; i < text.size(); ++i) {
            if (text[i] == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    folder += '"';
                    ++i;
                    continue;
                }
                break;
            }
            folder += text[i];
        }
    } else {
        folder = TrimBlanks(text);
    }
    // A trailing separator goes, so that the result compares equal to the folders
    // ChangeFolderCached keeps and joins without a double slash. A lone "/" stays.
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder;
}

// The path may be relative to the session's folder. Callers that know the resulting path record it
// in CurrentFolder themselves.
void TFTPSiteContainer::ChangeFolder(const std::string& path) {
    try {
        client_->SendCmd("CWD " + path, {200, 250, 257});
    } catch (const EFtpReplyError& e) {
        // VMS takes some folder names only as relative ones.
        if (ServerSystem != ssVMS || e.Code != 550) throw;
        client_->SendCmd("CWD ./" + path, {200, 250, 257});
    }
    // Unknown from here, since a relative path or a link may have led anywhere. It is cleared only
    // after success: a refused CWD leaves the session where it was, and the old value remains
    // true.
    CurrentFolder.clear();
}

// Gives the text by which a command names an entry and, unless full paths are used, first moves
// the session into its folder. The caller must hold the connection lock until the command is sent;
// another CWD in between would make the bare name mean a different file.
std::string TFTPSiteContainer::CommandName(const std::string& folder, const std::string& name) {
    if (UseFullPaths) return JoinRemote(folder, name);
    ChangeFolderCached(folder);
    return name;
}

// Sends CWD only when the session is elsewhere, which saves a round trip for each file of a
// folder. "/pub/" and "/pub" count as the same folder and an empty path as "/". CurrentFolder is
// set after the change succeeded.
void TFTPSiteContainer::ChangeFolderCached(const std::string& path) {
    std::string folder = path;
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    if (folder.empty()) folder = "/";
    if (folder == CurrentFolder) return;
    ChangeFolder(folder);
    CurrentFolder = folder;
}

// Type 2 decides by the name's masks, type 1 is ASCII for everything, and any other value is
// binary. The answer is used for uploads and for copies out; downloads into the cache do not ask.
bool TFTPSiteContainer::TransfersAsASCII(const std::string& name) const {
    if (Settings.TransferType == 2) return TtwMaskSet(Settings.ASCIIMasks).Matches(name);
    return Settings.TransferType == 1;
}

bool TFTPSiteContainer::SelectTransferType(const std::string& name) {
    const bool ascii = TransfersAsASCII(name);
    client_->SetType(ascii ? 'A' : 'I');
    return ascii;
}

// ---- Paths ------------------------------------------------------------------------------

std::string TFTPSiteContainer::GetRemotePath(TContainer* container) {
    // Collects names from the folder up to the site, so they are walked backwards to build the
    // path: "docs" then "pub" give "/pub/docs", and the site itself gives "/". Below a folder
    // named by its server path this can ask the server, and so wait for the connection and throw.
    std::vector<std::string> names;
    TContainer* top = nullptr;
    for (TContainer* c = container; c && c != this; c = c->Parent) {
        names.push_back(c->GetName());
        top = c;
    }
    if (top && IsLearnedRoot(top)) {
        // Named by its server path; the folders below it are asked of the server.
        std::string path = names.back();
        // The first name already is a full path; each further one is turned into the path the
        // server reports for it, one level at a time.
        for (auto it = names.rbegin() + 1; it != names.rend(); ++it)
            path = LearnPath(path, *it);
        return path;
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += "/" + *it;
    return path.empty() ? "/" : path;
}

// Uses a lock of its own, so it can answer while another thread holds the connection for a long
// transfer. The name is read before the lock is taken, which keeps the two locks apart.
bool TFTPSiteContainer::IsLearnedRoot(TEntry* entry) {
    if (entry->Parent != this) return false;
    const std::string name = entry->GetName();
    std::lock_guard<std::mutex> guard(learnedLock_);
    return learnedRoots_.count(name) != 0;
}

// Finds the path of a subfolder by entering it and asking where the session is. Answers are kept
// for the life of the site, so each folder costs the round trips once. The line break in the key
// cannot occur in a sendable name, so two different pairs never share a key.
std::string TFTPSiteContainer::LearnPath(const std::string& parent, const std::string& name) {
    const std::string key = parent + '\n' + name;
    std::string path;
    RunOperation([&] {
        // Looked up inside the operation because the connection lock also guards learnedPaths_.
        const auto known = learnedPaths_.find(key);
        if (known != learnedPaths_.end()) {
            path = known->second;
            return;
        }
        if (!IsSendableFtpText(name)) throw EContainerError(LineBreakInNameText(name));
        ChangeFolderCached(parent);
        // VMS takes a subfolder as "[.NAME]", relative to the folder entered just before.
        ChangeFolder(ServerSystem == ssVMS ? "[." + name + "]" : name);
        path = GetCurrentRemoteFolder();
        CurrentFolder = path;
        // A server that stays where it was, or answers nothing usable, names no folder.
        if (path.empty() || path == parent || !IsSendableFtpText(path))
            throw ENoRemotePathError("Unable to determine remote path");
        learnedPaths_[key] = path;
    });
    return path;
}

// With the login folder "/home/me", "/home/me/a" becomes "a" and "/home/me" becomes empty, while
// "/home/me2" and "/etc" stay absolute. The appended slash is what keeps "/home/me2" from
// matching. With "/" as the login folder only the leading slash goes.
std::string TFTPSiteContainer::RelativeToLogin(const std::string& remote) const {
    if (LoginFolder == "/" || LoginFolder.empty())
        return remote.empty() || remote[0] != '/' ? remote : remote.substr(1);
    if (remote == LoginFolder) return {};
    if (remote.rfind(LoginFolder + "/", 0) == 0) return remote.substr(LoginFolder.size() + 1);
    return remote;
}

// The URL of the server's root. The password is left out here and in GetEntryFullPath, so it does
// not appear in paths that are shown.
std::string TFTPSiteContainer::GetFullPath() {
    return BuildFTPURL(UserName, {}, Host, RelativeToLogin("/"), Port);
}

std::string TFTPSiteContainer::GetDisplayPath() {
    return "/";
}

std::string TFTPSiteContainer::GetEntryFolderPath(TEntry* entry) {
    return GetRemotePath(entry->Parent ? entry->Parent : this);
}

// A folder opened by its server path has that path as its name, so nothing is put in front of it.
std::string TFTPSiteContainer::GetEntryDisplayPath(TEntry* entry) {
    if (entry == this) return "/";
    if (IsLearnedRoot(entry)) return entry->GetName();
    return JoinRemote(GetEntryFolderPath(entry), entry->GetName());
}

std::string TFTPSiteContainer::GetEntryFullPath(TEntry* entry) {
    return BuildFTPURL(UserName, {}, Host, RelativeToLogin(GetEntryDisplayPath(entry)), Port);
}

// Enters the deepest part of the path that is a folder, leaves the remainder in path and returns
// the container for the folder. For "pub/docs/a.txt" the whole path is refused, "pub/docs" is
// accepted and "a.txt" remains.
TContainer* TFTPSiteContainer::ResolvePath(std::string& path) {
    std::string wanted = path;
    while (wanted.size() > 1 && wanted.back() == '/')
        wanted.pop_back();
    std::string accepted;
    std::string rest;
    RunOperation([&] {
        if (wanted.empty() || wanted == LoginFolder) {
            ChangeFolderCached(LoginFolder);
            return;
        }
        // A relative path counts from the login folder, wherever earlier work left the session.
        ChangeFolderCached(LoginFolder);
        std::string tryPath = wanted;
        for (;;) {
            if (!IsSendableFtpText(tryPath)) throw EContainerError(LineBreakInNameText(tryPath));
            try {
                ChangeFolder(tryPath);
                accepted = tryPath;
                break;
            } catch (const EFtpReplyError&) {
                // Drops the last element and tries again. When none is left, or only a leading
                // slash, the session returns to the login folder and the whole path is handed back
                // as the remainder.
                const size_t cut = tryPath.find_last_of("/\\");
                if (cut == std::string::npos || cut == 0) {
                    accepted.clear();
                    ChangeFolder(LoginFolder);
                    break;
                }
                tryPath.resize(cut);
            }
        }
        // Asked of the server because the path may be relative or lead through links; the folders
        // built below need the absolute one.
        CurrentFolder = GetCurrentRemoteFolder();
    });
    if (!accepted.empty())
        rest = wanted.size() > accepted.size() ? wanted.substr(accepted.size() + 1) : "";
    else
        rest = wanted == LoginFolder ? std::string() : wanted;
    if (wanted.empty()) CurrentFolder = LoginFolder;
    path = rest;
    // Not a "/" path (VMS, MVS): the folder is a child of the site named by
    // its path, and the paths below it are learned from the server.
    if (CurrentFolder.empty() || CurrentFolder[0] != '/') return LearnedRoot(CurrentFolder);
    TContainer* c = this;
    std::string remaining = CurrentFolder;
    // Builds the chain of folders from the site down without listing any of them. A name that
    // cannot be an entry, or one that is no container, ends the walk at the folder reached so far.
    for (std::string name; ExtractFirstPathElement(remaining, name), !name.empty();) {
        if (!IsValidEntryName(name)) break;
        TContainer* next = KeptFolder(c, name);
        if (!next) break;
        c = next;
    }
    return c;
}

// Finds or makes one folder below c. The result can be null when an entry of that name is no
// container, so callers check it.
TContainer* TFTPSiteContainer::KeptFolder(TContainer* c, const std::string& name) {
    // Made without listing the folder it is in; that is listed when opened.
    const bool sparse = !c->HasCache(cfChildren) || c->ReloadPending;
    // Set only while the child is made and taken back on both ways out. A folder left marked as
    // loading after an exception would be treated as one still being filled.
    if (sparse) c->Loading = true;
    TEntry* child = nullptr;
    try {
        child = c->GetOrCreateChild(name, ekFolder);
    } catch (...) {
        if (sparse) c->Loading = false;
        throw;
    }
    if (sparse) c->Loading = false;
    return child->AsContainer();
}

// The path is recorded before the entry is made, so that IsLearnedRoot already answers true for
// the new folder. If no container comes of it, the site itself is returned.
TContainer* TFTPSiteContainer::LearnedRoot(const std::string& remote) {
    if (!IsValidEntryName(remote)) throw ENoRemotePathError("Unable to determine remote path");
    {
        std::lock_guard<std::mutex> guard(learnedLock_);
        learnedRoots_.insert(remote);
    }
    TContainer* c = KeptFolder(this, remote);
    return c ? c : this;
}

TEntry* TFTPSiteContainer::GetParentFolder(TEntry* entry) {
    if (entry == this || !IsLearnedRoot(entry)) return TContainer::GetParentFolder(entry);
    // A folder named by its server path: its parent is asked of the server.
    const std::string path = entry->GetName();
    std::string parent;
    try {
        RunOperation([&] {
            ChangeFolderCached(path);
            client_->SendCmd("CDUP", {200, 250, 257});
            // Cleared before PWD is asked: should that fail, the session stands in a folder nobody
            // knows, and the next command has to change folder again.
            CurrentFolder.clear();
            parent = GetCurrentRemoteFolder();
            CurrentFolder = parent;
        });
        // No answer, the same folder or a "/" path all mean there is no parent that could be kept
        // on the site by its path.
        if (parent.empty() || parent == path || parent[0] == '/') return entry;
        return LearnedRoot(parent);
    } catch (const std::exception& e) {
        // At the top, or the server would not say: the folder is its own parent.
        LogException(e, 2);
        return entry;
    }
}

// Applied to names that are about to be created on the server; names from listings keep their
// spelling.
std::string TFTPSiteContainer::MangleName(const std::string& name) const {
    if (Settings.NameMangling == 1) return ToLowerAscii(name);
    if (Settings.NameMangling == 2) return ToUpperAscii(name);
    return name;
}

// True when the link leads to its own folder or to one above it. From folder "/a/b" the target
// "/a" counts, because "/a/b" begins with "/a/", while "/a/bc" does not. A link to the root counts
// from anywhere. An empty target is unknown and gives false.
bool TFTPSiteContainer::LinkPointsUpward(const std::string& folder, const std::string& target) const {
    if (target.empty()) return false;
    const std::string resolved = NormalizeLinkPath(target[0] == '/' ? target : JoinRemote(folder, target));
    const std::string own = NormalizeLinkPath(folder);
    if (resolved == "/" || resolved.empty()) return true;
    return own == resolved || own.rfind(resolved + "/", 0) == 0;
}

// ---- The protocol operations ------------------------------------------------------------

void TFTPSiteContainer::ListFolder(const std::string& path, std::vector<std::string>& lines, bool& machine) {
    // Must run inside RunOperation, which may repeat it after a reconnect; clearing the lines here
    // keeps the first half of a broken listing out of the second. machine tells ProcessDirectory
    // which format the lines have and stays true until LIST has delivered.
    lines.clear();
    machine = true;
    // A folder that will not open or will not list is unreadable, never
    // empty: one that is gone is found so by its parent's listing.
    ChangeFolderCached(path);
    NotifyConnectionState(2);
    // Returns with no lines. ProcessDirectory tests Aborted itself and does not take this for an
    // empty folder.
    if (Aborted) return;
    for (int attempt = 0;; ++attempt) {
        try {
            if (UseMLSD && Settings.ListOpts == 0) {
                try {
                    client_->RetrieveLines("MLSD", lines);
                    return;
                } catch (const EFtpReplyError& e) {
                    // Only a server that does not know the command is listed by LIST instead.
                    if (!IsUnknownCommand(e.Code)) throw;
                    // Remembered for the site, so later listings go straight to LIST. The same
                    // round then continues with LIST and uses up no attempt.
                    UseMLSD = false;
                }
            }
            std::string options;
            // The bits add letters in turn: 3 gives "LIST -la", and with no bit set a plain "LIST"
            // is sent. MLSD takes no such options, which is why it is used only when all bits are
            // clear.
            const uint8_t bits = Settings.ListOpts;
            if (bits & 1) options += 'l';
            if (bits & 2) options += 'a';
            if ((bits & 4) || NewServU) options += 'T';
            if (bits & 8) options += 'L';
            if (bits & 16) options += 'R';
            client_->RetrieveLines(options.empty() ? "LIST" : "LIST -" + options, lines);
            machine = false;
            return;
        } catch (const EFtpReplyError& e) {
            // Lines received before the refusal must not mix with those of the next try. Only a
            // 500 is tried again, and only once.
            lines.clear();
            // A second refusal leaves no listing: the folder could not be read.
            if (e.Code != 500 || attempt > 0) throw;
        }
    }
}

namespace {

// "NAME.EXT;5" gives "NAME.EXT" and 5; false without a ";" and a version number.
bool SplitVMSVersion(const std::string& name, std::string& base, int32_t& version) {
    const size_t semi = name.rfind(';');
    // At most ten characters from the ";" on means at most nine digits, so the version stays below
    // one thousand million and fits an int32_t.
    if (semi == std::string::npos || semi + 1 >= name.size() || name.size() - semi > 10) return false;
    version = 0;
    for (size_t i = semi + 1; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
        version = version * 10 + (name[i] - '0');
    }
    base = name.substr(0, semi);
    // VMS writes a file without an extension with a final dot: "README.;3" gives "README" and 3.
    if (!base.empty() && base.back() == '.') base.pop_back();
    return true;
}

// The folder a header of a recursive listing names, relative to the listed
// folder: "./a/b", the listed path followed by "/a/b", or "a/b". Empty for
// the listed folder itself.
std::string HeaderFolder(const std::string& header, const std::string& listed) {
    // With "/pub" listed, "/pub:" has been cut to "/pub" and gives empty, while "/pub/a/b" and
    // "./a/b" both give "a/b". Anything else comes back whole; ProcessDirectory then looks it up
    // and ignores the lines under it if no such folder was listed.
    if (header == "." || header == listed) return {};
    if (header.rfind("./", 0) == 0) return header.substr(2);
    const std::string prefix = listed == "/" ? "/" : listed + "/";
    if (header.size() > prefix.size() && CompareTextIgnoreCase(header.substr(0, prefix.size()), prefix) == 0)
        return header.substr(prefix.size());
    return header;
}

} // namespace

// Fetches the listing of one folder and turns its lines into entries. A first listing appends new
// entries; a reload matches lines with known entries and finally removes those the server no
// longer lists. A recursive listing fills subfolders as well, each announced by a header line. The
// result says whether there were such headers.
bool TFTPSiteContainer::ProcessDirectory(const std::string&, TContainer* container, bool reload) {
    // A reload compares with known children, so without a child list there is nothing to reload.
    if (OperationCancelled || ProgramClosing || (reload && !container->HasCache(cfChildren)))
        throw EZVException("Unable to complete ProcessDirectory");
    // Held while waiting for the connection, so the order is folder lock first, connection second.
    // Code that already has the connection must not then wait for a folder's lock; OpenStream
    // reads its names beforehand for that reason.
    TCriticalSectionGuard guard(container->Lock);
    // A site whose folders are not "/" paths has no "/" to list: its children
    // are the folders opened on it.
    const bool listable = container != this || SlashPaths;
    const std::string folder = listable ? GetRemotePath(container) : std::string();
    std::vector<std::string> lines;
    bool machine = false;
    if (listable) {
        try {
            RunOperation([&] { ListFolder(folder, lines, machine); });
        } catch (const EFtpReplyError& e) {
            std::string shown;
            try {
                // For a folder with a learned path this can ask the server and fail in turn. The
                // site's URL then stands in, so the original refusal is still reported.
                shown = container->GetFullPath();
            } catch (const std::exception&) {
                shown = GetFullPath();
            }
            throw EContainerError("Unable to read " + shown + ": " + ReplyText(e));
        }
    }

    // Completed only at the very end, so an exception on the way leaves the scope without
    // Complete.
    TListingScope listing(container, reload);

    const TDateTime now = ListingNow();
    const bool vms = ServerSystem == ssVMS;
    // An MVS listing is recognised by its first line, which begins with "Volu" or "Name" in any
    // case. Other output of an MVS server goes to the general parser.
    const bool mvs = !machine && ServerSystem == ssMVS && !lines.empty() &&
                     (CompareTextIgnoreCase(TrimBlanks(lines[0]).substr(0, 4), "Volu") == 0 ||
                      CompareTextIgnoreCase(TrimBlanks(lines[0]).substr(0, 4), "Name") == 0);
    SYSTEMTIME today;
    FileTimeToSystemTime(NowLocalFileTime(), today);
    TMVSParser mvsParser(today.wYear);
    auto parse = [&](const std::string& text, TFtpParse& fp) {
        fp.Reset();
        if (text.empty()) return false;
        if (machine) return ParseMLSTLine(fp, text);
        if (mvs) return mvsParser.ParseLine(text, fp);
        return ParseListLine(fp, text, now);
    };

    // The folder the lines go to: the listed one, or one that a header of a
    // recursive listing named (none when it names no folder listed before).
    TContainer* current = container;
    std::string currentFolder = folder;
    bool currentFolderKnown = true;
    // Worked out only when a link or an exact time needs it, and once for each header, because
    // GetRemotePath may have to ask the server.
    auto folderOfCurrent = [&]() -> const std::string& {
        if (!currentFolderKnown) {
            currentFolder = GetRemotePath(current);
            currentFolderKnown = true;
        }
        return currentFolder;
    };
    // Folders entered through headers; they are finished with the listed one.
    struct TEntered {
        std::vector<TContainer*> folders;
        bool complete = false;
        // When an exception ends the listing, the subfolders entered so far hold only part of
        // their children. Marking them for reload keeps such a part from passing as the whole.
        ~TEntered() {
            if (complete) return;
            // Listed in part: listed again when next opened.
            for (TContainer* c : folders) {
                c->Loading = false;
                c->ReloadPending = true;
            }
        }
    } entered;
    bool recursive = false;
    // VMS without versions: the highest version met of each name, per folder.
    std::map<std::pair<TContainer*, std::string>, int32_t> versions;

    for (size_t i = 0; i < lines.size(); ++i) {
        if (ProgramClosing || Aborted) break;
        TFtpParse fp;
        bool parsed = parse(lines[i], fp);
        // VMS wraps long lines: the name on one line, the rest on the next one or two.
        if (!parsed && vms && !machine && lines[i].find(';') != std::string::npos && i + 1 < lines.size()) {
            // "LONGNAME.TXT;1" alone does not parse; joined with the next line, or the next two,
            // it does. i moves on by the lines used up, so they are not read a second time as
            // entries.
            std::string joined = lines[i] + " " + lines[i + 1];
            if (parse(joined, fp)) {
                parsed = true;
                i += 1;
            } else if (i + 2 < lines.size() && parse(joined + " " + lines[i + 2], fp)) {
                parsed = true;
                i += 2;
            }
        }
        if (!parsed) {
            const std::string trimmed = TrimBlanks(lines[i]);
            // A file name can end with a colon too, so a header must also be the first line or
            // follow an empty one.
            const bool header = !machine && trimmed.size() > 1 && trimmed.back() == ':' &&
                                (i == 0 || TrimBlanks(lines[i - 1]).empty());
            if (!header) continue;
            recursive = true;
            std::string rest = HeaderFolder(trimmed.substr(0, trimmed.size() - 1), folder);
            TContainer* at = container;
            for (std::string name; at && (ExtractFirstPathElement(rest, name), !name.empty());) {
                if (name == ".") continue;
                // Looked up by name: what was appended so far is sorted first.
                if (at->Loading && !vms) {
                    SortChildren(at->Children);
                    // A sorted subfolder is no longer appended to; later lines for it go through
                    // AddChild. The listed folder stays in append mode and is sorted again at the
                    // end.
                    if (at != container) at->Loading = false;
                }
                int32_t index;
                // ".." is never followed, so a header cannot lead the lines out of the listed
                // folder.
                TEntry* child = name != ".." && at->FindExactName(name, index) ? at->GetChild(index) : nullptr;
                // Never into an archive listed there: only plain folders take listed lines.
                at = child && IsListedAsFolder(child->GetKind()) ? child->AsContainer() : nullptr;
            }
            current = at;
            currentFolderKnown = false;
            if (!current || current == container) continue;
            if (!current->HasCache(cfChildren)) {
                if (!reload) current->Loading = true;
                // A subfolder met for the first time starts with an empty list, even if no line
                // follows for it. One that already has children gets their Seen marks reset, so a
                // reload can tell which of them are gone.
                current->SetProperty(pidChildren, TEntryList{});
            } else {
                for (TEntry* child : current->ReferencedChildren()) {
                    child->Seen = 0;
                    child->Release();
                }
            }
            current->Seen = 1;
            // The same folder can be named by several headers but must be finished only once.
            if (std::find(entered.folders.begin(), entered.folders.end(), current) == entered.folders.end())
                entered.folders.push_back(current);
            continue;
        }
        // Lines under a header that names no folder listed before go nowhere.
        if (!current) continue;
        // The parser sets both flags when a line could be either a folder or a file, and that is
        // read as a link here.
        const bool isLink = fp.TryCwd && fp.TryRetr;
        std::string name, target;
        // Names that cannot be entries are skipped and logged. "." and ".." are ordinary parts of
        // a listing and pass without a message.
        if (!TakeListedName(fp, isLink && Settings.LinkResolution != 2, name, target)) {
            if (fp.Name != "." && fp.Name != "..")
                LogMessage("Listing of " + folder + ": refused the name \"" + ShownName(fp.Name) + "\"", 0);
            continue;
        }
        if (vms && Settings.FTPStripVMSVersions) {
            std::string base;
            int32_t version;
            if (SplitVMSVersion(name, base, version)) {
                if (!IsValidEntryName(base)) continue;
                // Of "A.TXT;3", "A.TXT;5" and "A.TXT;4", the first creates the entry, the second
                // updates it and the third is skipped. The key includes the folder, because a
                // recursive listing can have the same name in several.
                const auto [known, fresh] = versions.try_emplace({current, base}, version);
                if (!fresh) {
                    if (known->second >= version) continue;
                    known->second = version;
                }
                name = base;
            }
        }
        TEntryKind kind = ekPlaceholder;
        if (fp.TryCwd) kind = ekFolder;
        if (fp.TryRetr) kind = ekFile;
        if (isLink) {
            // Three ways to treat a link: 2 keeps it as a link, 1 finds out by trying to enter the
            // target, and otherwise the name decides, so "readme.txt" becomes a file and "docs" a
            // folder.
            if (Settings.LinkResolution == 2) {
                kind = ekLink;
            } else if (LinkPointsUpward(folderOfCurrent(), target)) {
                // Entering it would list the same folders without end.
                kind = ekFile;
            } else if (Settings.LinkResolution == 1) {
                const std::string linkFolder = folderOfCurrent();
                try {
                    std::lock_guard<std::recursive_mutex> lock(connectionLock_);
                    ChangeFolderCached(linkFolder);
                    ChangeFolder(target);
                    CurrentFolder.clear();
                    kind = ekFolder;
                } catch (const EFtpTimeoutError& e) {
                    std::lock_guard<std::recursive_mutex> lock(connectionLock_);
                    // This runs outside RunOperation, which would otherwise note the stall, so it
                    // is noted here. The listing ends and the remaining links are not each waited
                    // for.
                    noAnswer_ = e.what();
                    throw;
                } catch (...) {
                    // Whichever step failed, the session's folder is no longer certain; the next
                    // command changes folder anew.
                    CurrentFolder.clear();
                    kind = ekFile;
                }
            } else {
                kind = name.find('.') != std::string::npos ? ekFile : ekFolder;
            }
            const std::string linkPath = JoinRemote(folderOfCurrent(), name);
            std::lock_guard<std::recursive_mutex> lock(connectionLock_);
            // DeleteEntry looks here to remove a link itself and leave the contents of its target
            // alone.
            linkPaths_.insert(linkPath);
        }
        FILETIME listed = fp.ModTime != 0 ? DateTimeToFileTime(fp.ModTime) : FILETIME{};
        TEntry* entry = nullptr;
        int32_t index;
        // VMS looks up known names on a first listing as well, since several versions of a file
        // lead to one entry. A folder that became a file, or the reverse, gets a new entry; the
        // old one is not marked as seen and goes at the end of a reload.
        if ((reload || vms) && current->FindExactName(name, index)) {
            entry = current->GetChild(index);
            if (entry && IsListedAsFolder(entry->GetKind()) != IsListedAsFolder(kind)) entry = nullptr;
        }
        const bool isNew = entry == nullptr;
        if (!isNew) {
            // Some listings give only the date. If the entry is known to be from 14:20 of the
            // listed day, midnight is no news and the known time stays. Otherwise every reload
            // would look like a change and discard the cached content.
            const FILETIME known = entry->ModifiedTime.load();
            if (entry->HasCache(cfModifiedTime) && !IsFileTimeZero(known) && IsMidnight(listed) &&
                FileTimeDate(known) == listed)
                listed = known;
            if ((entry->GetKind() & ekFile) && entry->HasCache(cfModifiedTime) &&
                (!(known == listed) || (entry->HasCache(cfSize) && entry->Size.load() != fp.Size))) {
                // A different time or size means different content, so the checksum and the local
                // copy no longer belong to this file.
                entry->SetCacheFlags(cfCRC, false);
                StreamCacheRemove(entry);
            }
        }
        if (Settings.DetailedTimestamps && MDTMForListing && !(kind & ekFolder) && IsMidnight(listed) &&
            (isNew || !(entry->HasCache(cfModifiedTime) && entry->ModifiedTime.load() == listed))) {
            // Costs a round trip per file, so it is asked only when the listing gave no time of
            // day and the entry does not have that very time already. An exact time kept above is
            // no longer midnight and is not asked for again.
            const FILETIME exact = GetRemoteTime(name, folderOfCurrent());
            if (!IsFileTimeZero(exact)) listed = exact;
        }
        if (isNew) entry = CreateEntry(name, current, kind);
        // Holds a new entry until its folder has taken it, so it is released if something throws
        // before then.
        TEntryRef holdNew(isNew ? entry : nullptr);
        if (!entry) continue;
        entry->SetProperty(pidModifiedTime, listed);
        if (entry->GetKind() & ekFile) entry->SetProperty(pidSize, fp.Size);
        if (isNew) {
            // Appending and sorting once at the end is cheaper than finding the place of every
            // entry. VMS cannot do so, because its lookups during the listing need a sorted list.
            if (current->Loading && !vms)
                current->AddChildEntryUnsorted(entry);
            else
                current->AddChild(entry);
        }
        // An entry without this mark is removed at the end of a reload.
        entry->Seen = 1;
    }
    const bool stopped = Aborted || ProgramClosing;
    if (stopped) {
        // After an early stop the entries that were not reached must not be taken for deleted, so
        // the removal below is skipped. A first listing is marked for reload because it shows only
        // part of the folder.
        OperationCancelled = true;
        if (!reload) container->ReloadPending = true;
    }
    std::vector<TContainer*> finished = {container};
    finished.insert(finished.end(), entered.folders.begin(), entered.folders.end());
    for (TContainer* c : finished) {
        if (c->Loading) {
            if (!vms) SortChildren(c->Children);
            if (c != container) c->Loading = false;
        }
        if (stopped && !reload && c != container) c->ReloadPending = true;
        if (!reload || stopped) continue;
        // Works on a referenced copy of the list, so removing a child does not disturb the walk
        // and the child lives until its Release. Keep protects folders that CreateChild found
        // already on the server.
        for (TEntry* child : c->ReferencedChildren()) {
            if (!child->Seen && !child->Keep) c->RemoveChild(child);
            child->Release();
        }
    }
    entered.complete = true;
    listing.Complete();
    NotifyConnectionState(3);
    return recursive;
}

// Called by the client with the bytes moved so far. A cancelled operation is turned into an abort
// here, which is how a cancel takes effect in the middle of a transfer.
void TFTPSiteContainer::TransferProgress(int64_t position) {
    if (Aborted) return;
    if (OperationCancelled) {
        Abort();
        return;
    }
    const int64_t size = transferSize_;
    // A size of -1 means no transfer is being counted, as during listings or when the listed size
    // is unknown.
    if (!ByteCountingOn || size == -1) return;
    OperationProgress.ItemPercent = size > 0 ? static_cast<int32_t>(position * 100 / size) : 0;
    // The total rises by the step since the last call. A file smaller than MinFileProgressBytes
    // counts as that many bytes in all, scaled to its progress: 50 of 100 bytes add half the
    // minimum. An empty file adds the whole minimum at once.
    const int64_t step = position - transferPosition_;
    if (size > MinFileProgressBytes)
        OperationProgress.BytesDone += step;
    else if (size > 0)
        OperationProgress.BytesDone += step * MinFileProgressBytes / size;
    else
        OperationProgress.BytesDone += MinFileProgressBytes;
    transferPosition_ = position;
}

// Fills localFile with the file's bytes. It runs inside RunOperation and may be repeated after a
// reconnect; fmCreate then starts the file anew and does not append to the broken part.
void TFTPSiteContainer::Download(TEntry* entry, const std::string& folder, const std::string& name,
                                 const std::string& localFile) {
    if (!IsSendableFtpText(name)) throw EContainerError(LineBreakInNameText(name));
    // The local copy holds the site's bytes, which comparisons and viewers
    // read; an ASCII transfer type changes only what a copy out writes.
    client_->SetType('I');
    // The size from the listing, or -1 when there is none. It drives the progress display and
    // later shows whether the file arrived whole.
    const int64_t expected = entry->HasCache(cfSize) ? entry->Size.load() : -1;
    transferSize_ = expected;
    transferPosition_ = 0;
    // Set back to -1 on every way out, so that data of later listings is not counted as progress
    // of this file.
    struct TEnd {
        std::atomic<int64_t>& size;
        ~TEnd() { size = -1; }
    } end{transferSize_};
    TZVFileStream out(localFile, fmCreate);
    const int64_t got = client_->RetrieveToFile("RETR " + CommandName(folder, name), out.Handle());
    // An aborted transfer may come back without an error, just shorter. It is reported as an abort
    // before the length check could call it incomplete.
    if (Aborted) throw EZVFtpAbortError();
    // A server that reported success for less than it listed cut the transfer
    // (VMS lists whole blocks, not bytes).
    if (expected >= 0 && got != expected && ServerSystem != ssVMS)
        throw EContainerError("Error copying " + ShownName(name) + ": the transfer ended after " +
                              std::to_string(got) + " of " + std::to_string(expected) + " bytes");
    TransferProgress(expected >= 0 ? expected : got);
    if (!ByteCountingOn) OperationProgress.BytesDone -= std::max<int64_t>(expected, MinFileProgressBytes);
}

// Stores a local file on the server, then tries to set its time. It runs inside RunOperation, so a
// connection lost at any point, even while setting the time, repeats the whole upload from a newly
// opened file.
void TFTPSiteContainer::Upload(const std::string& folder, const std::string& name,
                               const std::string& localFile, FILETIME time) {
    if (!IsSendableFtpText(name)) throw EContainerError(LineBreakInNameText(name));
    SelectTransferType(name);
    TZVFileStream in(localFile, fmOpenRead | fmShareDenyNone);
    transferSize_ = in.GetSize();
    transferPosition_ = 0;
    {
        struct TEnd {
            std::atomic<int64_t>& size;
            ~TEnd() { size = -1; }
        } end{transferSize_};
        // The folder is changed while the command text is built, before the data transfer starts.
        // The client pulls the content piece by piece through the callback.
        client_->Store("STOR " + CommandName(folder, name), [&](char* buffer, size_t size) {
            return static_cast<size_t>(in.Read(buffer, static_cast<int32_t>(size)));
        });
    }
    if (Aborted) throw EZVFtpAbortError();
    // A zero time means the caller has none to set; the server's own time then stands, as it does
    // for CommitWrite.
    if (IsFileTimeZero(time) || !MDTMSetsTime) return;
    try {
        SetRemoteTime(name, folder, time);
    } catch (const std::exception& e) {
        // The content has arrived, so a refused time does not fail the upload. It is logged once
        // and switched off for the site, so the remaining files do not each produce a refusal.
        if (IsConnectionLoss(e)) throw;
        LogMessage("Unable to set the time of " + JoinRemote(folder, name) + " on the server (" +
                       ExceptionMessageText(e) + "); times are not set on this site from now on",
                   0);
        MDTMSetsTime = false;
    }
}

// A zero time means unknown, and the listing then keeps what it had. Refusals stay quiet because
// many files may be asked for in turn.
FILETIME TFTPSiteContainer::GetRemoteTime(const std::string& name, const std::string& folder) {
    std::lock_guard<std::recursive_mutex> guard(connectionLock_);
    try {
        if (!IsSendableFtpText(name)) return FILETIME{};
        client_->SendCmd("MDTM " + CommandName(folder, name), {213});
        return ParseMachineTime(TrimBlanks(client_->LastText()));
    } catch (const EFtpReplyError& e) {
        // The server does not know MDTM: neither for listings nor for setting times.
        if (e.Code == 500) MDTMForListing = MDTMSetsTime = false;
    } catch (const EFtpTimeoutError& e) {
        // Not asked of every file in turn, each waited for.
        noAnswer_ = e.what();
        throw;
    } catch (const std::exception&) {
    }
    return FILETIME{};
}

// Some servers take MDTM with a time in front of the name to set it, as in "MDTM 20240305070809+60
// a.txt". They answer with various success codes, hence the long list.
void TFTPSiteContainer::SetRemoteTime(const std::string& name, const std::string& folder, FILETIME time) {
    client_->SendCmd("MDTM " + FormatMDTMTime(time) + TimeZoneSuffix + " " + CommandName(folder, name),
                     {200, 213, 226, 250, 253});
}

// Distinguishes a folder that could not be made from one that was there already, which servers
// often answer with the same code. The latter is thrown as EFtpDirAlreadyExists, and both callers
// go on with the folder.
void TFTPSiteContainer::MakeRemoteFolder(const std::string& folder, const std::string& name) {
    OperationProgress.SetCurrentItem("Creating " + name);
    const std::string target = CommandName(folder, name);
    try {
        client_->SendCmd("MKD " + target, {250, 257});
    } catch (const EFtpReplyError& refusal) {
        try {
            // Entering the target shows whether it exists. If that is refused too, the first
            // refusal is thrown, since it gives the reason the folder was not made.
            ChangeFolder(target);
        } catch (const EFtpReplyError&) {
            throw refusal;
        }
        throw EFtpDirAlreadyExists();
    }
}

// A link is deleted as a file even when it leads to a folder. On VMS a name without a version gets
// ";*", which takes every version; with one, only that version goes.
void TFTPSiteContainer::DeleteRemote(const std::string& folder, const std::string& name, bool isFolder,
                                     bool isLink) {
    const std::string target = CommandName(folder, name);
    if (isFolder && !isLink)
        client_->SendCmd("RMD " + target, {250});
    else if (ServerSystem == ssVMS && name.find(';') == std::string::npos)
        client_->SendCmd("DELE " + target + ";*", {250});
    else
        client_->SendCmd("DELE " + target, {250});
}

// ---- The container interface --------------------------------------------------------------

std::unique_ptr<TStream> TFTPSiteContainer::OpenStream(TEntry* entry, uint8_t mode) {
    if (mode == CopyOutStreamMode) {
        // The content is fetched as for reading and converted only for names that count as ASCII.
        // The cached copy itself keeps the site's bytes.
        std::unique_ptr<TStream> content = OpenStream(entry, 0);
        const std::string name = entry->GetName();
        return TransfersAsASCII(name) ? AsASCIITransfer(*content, name) : std::move(content);
    }
    // Read before the connection is taken: names are read under their folder's
    // lock, which a listing holds while it waits for the connection.
    const std::string folder = GetEntryFolderPath(entry);
    const std::string name = entry->GetName();
    std::string local;
    // Gives the path of the local copy and tells whether it already holds the content. Only a read
    // without one downloads; a stream opened for writing starts from the local file and reaches
    // the server in CommitWrite.
    const bool hit = StreamCache().GetCacheFile(entry, mode, local);
    try {
        if (mode == 0 && !hit) RunOperation([&] { Download(entry, folder, name, local); });
        auto inner = std::make_unique<TZVFileStream>(local, fmOpenReadWrite | fmShareDenyNone);
        return std::make_unique<TFTPStream>(entry, std::move(inner), mode, this, local);
    } catch (...) {
        // A copy that was not filled whole is never served.
        StreamCache().Remove(entry);
        throw;
    }
}

std::unique_ptr<TStream> TFTPSiteContainer::AsASCIITransfer(TStream& content, const std::string& name) {
    // What an ASCII download gives: each CR LF of the site's bytes becomes
    // the LF that ends a line here.
    const std::string temporary = CreateTempFileName("");
    if (temporary.empty())
        throw EContainerError("Error copying " + ShownName(name) +
                              ": cannot make a temporary file: " + SystemErrorMessage(errno));
    // Unlinks the file when the function ends, after the returned stream has opened it. An open
    // file stays readable without its name, so nothing is left behind however the stream ends.
    struct TDropTemporary {
        std::string path;
        ~TDropTemporary() { ::unlink(path.c_str()); }
    } drop{temporary};
    {
        TZVFileStream out(temporary, fmCreate);
        std::vector<char> in(CopyChunkSize);
        std::string converted;
        // Keeps state between chunks: a CR at the end of one can belong to an LF at the start of
        // the next, so it is held back until that is known.
        TASCIIReceiver receiver;
        for (int32_t n; (n = content.Read(in.data(), CopyChunkSize)) > 0;) {
            receiver.Convert(in.data(), static_cast<size_t>(n), converted);
            out.WriteBuffer(converted.data(), static_cast<int32_t>(converted.size()));
        }
        // A CR that was the very last byte had no LF after it and is written as it is.
        if (receiver.HoldsCR()) out.WriteBuffer("\r", 1);
    }
    // Read through its open handle; the name goes at once.
    return std::make_unique<TZVFileStream>(temporary, fmOpenRead | fmShareDenyNone);
}

// A stream over the local copy. It keeps the path as well, because CommitWrite closes the file and
// uploads it by name.
TFTPStream::TFTPStream(TEntry* entry, std::unique_ptr<TStream> inner, uint8_t mode, TFTPSiteContainer* site,
                       const std::string& localPath)
    : TEntryStream(entry, std::move(inner), mode), site_(site), localPath_(localPath) {}

void TFTPStream::CommitWrite() {
    // Closes the local file first, so that everything written is in it when Upload opens it again.
    // Folder and name are read before the connection is taken, in the lock order ProcessDirectory
    // follows.
    Inner.reset();
    TEntry* entry = Entry;
    const std::string folder = site_->GetEntryFolderPath(entry);
    const std::string name = entry->GetName();
    try {
        site_->RunOperation([&] { site_->Upload(folder, name, localPath_, FILETIME{}); });
    } catch (...) {
        // The local copy holds what the site refused: it is never served as the file.
        StreamCache().Remove(entry);
        throw;
    }
    // Size and time are now what the server made of them, so the folder is read again.
    if (entry->Parent) entry->Parent->Refresh();
}

void TFTPSiteContainer::RenameEntry(TEntry* entry, const std::string& newName) {
    const std::string prefix = "Error renaming " + ShownName(entry->GetName()) + ": ";
    CheckSendableName(prefix, newName);
    const std::string folder = GetEntryFolderPath(entry);
    const std::string oldName = entry->GetName();
    if (!IsSendableFtpText(oldName)) throw EContainerError(prefix + LineBreakInNameText(oldName));
    RunOperation([&] {
        // The folder is changed before RNFR, because RNTO has to follow RNFR directly.
        const std::string from = CommandName(folder, oldName);
        try {
            client_->SendCmd("RNFR " + from, {350});
            client_->SendCmd("RNTO " + (UseFullPaths ? JoinRemote(folder, newName) : newName), {250, 200});
        } catch (const EFtpReplyError& e) {
            // A success code other than the expected ones is still a success; only codes outside
            // 200 to 299 are failures.
            if (e.Code < 200 || e.Code > 299) throw;
        }
    });
    std::lock_guard<std::recursive_mutex> guard(connectionLock_);
    // The old path no longer names a link. Under the new name it is recorded again when the folder
    // is next listed.
    linkPaths_.erase(JoinRemote(folder, oldName));
}

// Uses full paths on both sides, since source and target lie in different folders and the session
// can only be in one.
void TFTPSiteContainer::MoveEntryWithin(TEntry* entry, TContainer* targetFolder) {
    std::string from = GetEntryDisplayPath(entry);
    const std::string targetPath = GetRemotePath(targetFolder);
    std::string to = JoinRemote(targetPath, entry->GetName());
    // A VMS file is named by its folder's path and its name, without a separator.
    if (ServerSystem == ssVMS && (entry->GetKind() & ekFile)) {
        const std::string fromFolder = GetEntryFolderPath(entry);
        // "DISK:[A]" and "F.TXT" give "DISK:[A]F.TXT". A folder path that does not end with "]"
        // keeps the joined form from above.
        if (!fromFolder.empty() && fromFolder.back() == ']') from = fromFolder + entry->GetName();
        if (!targetPath.empty() && targetPath.back() == ']') to = targetPath + entry->GetName();
    }
    if (!IsSendableFtpText(from) || !IsSendableFtpText(to))
        throw EContainerError("Error moving " + ShownName(entry->GetName()) + ": " + LineBreakInNameText(to));
    RunOperation([&] {
        try {
            client_->SendCmd("RNFR " + from, {350});
            client_->SendCmd("RNTO " + to, {250, 200});
        } catch (const EFtpReplyError& e) {
            if (e.Code < 200 || e.Code > 299) throw;
        }
    });
}

uint32_t TFTPSiteContainer::GetEntryAttributes(TEntry*) {
    return 0;
}

void TFTPSiteContainer::SetEntryAttributes(TEntry*, uint32_t) {
    throw EContainerError("Operation not supported");
}

// Times come from listings; asked for directly, there is only the zero value that stands for
// unknown.
FILETIME TFTPSiteContainer::GetEntryModifiedTime(TEntry*) {
    return FILETIME{};
}

void TFTPSiteContainer::SetEntryModifiedTime(TEntry* entry, FILETIME t) {
    // Only plain files, and only while the server is believed to accept times.
    if (!MDTMSetsTime || entry->GetKind() != ekFile) throw EContainerError("Operation not supported");
    const std::string name = entry->GetName();
    const std::string folder = GetEntryFolderPath(entry);
    try {
        RunOperation([&] { SetRemoteTime(name, folder, t); });
    } catch (...) {
        // Any failure ends the setting of times on this site, so the files that follow are refused
        // without asking the server.
        MDTMSetsTime = false;
        throw;
    }
}

int64_t TFTPSiteContainer::GetEntrySize(TEntry*) {
    return SizeNotAvailable;
}

// Lets the server compute the checksum, which saves the download. Without XCRC, or for anything
// but a file, the general method is used.
uint32_t TFTPSiteContainer::GetEntryCRC(TEntry* entry) {
    if (!HasXCRC || !(entry->GetKind() & ekFile)) return TContainer::GetEntryCRC(entry);
    const std::string plain = entry->GetName();
    const std::string folder = GetEntryFolderPath(entry);
    if (!IsSendableFtpText(plain)) throw EContainerError(LineBreakInNameText(plain));
    uint32_t crc = CRCNotAvailable;
    RunOperation([&] {
        std::string name = UseFullPaths ? JoinRemote(folder, plain) : plain;
        if (!UseFullPaths) ChangeFolderCached(folder);
        // Quoted because the offsets follow after a space, and a name with spaces would otherwise
        // be split into several arguments.
        if (name.find(' ') != std::string::npos) name = "\"" + name + "\"";
        client_->SendCmd("XCRC " + name + " 0 " + std::to_string(std::max<int64_t>(0, entry->Size.load())),
                         {250});
        const std::string text = TrimBlanks(client_->LastText());
        // The checksum is read from the last eight characters, so text that the server puts in
        // front of it does no harm. A shorter reply is read whole.
        crc = static_cast<uint32_t>(HexToInt(text.size() > 8 ? text.substr(text.size() - 8) : text));
    });
    return crc;
}

void TFTPSiteContainer::EntryChanged(TEntry* entry) {
    TContainer::EntryChanged(entry);
}

// Deletes an entry on the server and, for a folder, everything in it first. An exception from a
// child ends the deletion with the folder still there.
void TFTPSiteContainer::DeleteEntry(TEntry* entry) {
    const std::string name = entry->GetName();
    const std::string prefix = "Error deleting " + ShownName(name) + ": ";
    if (OperationCancelled) throw EContainerError(prefix + "Canceled");
    if (!MoveInProgress)
        OperationProgress.SetCurrentItem(
            "Deleting (" + std::to_string(std::max(1, OperationProgress.FilesStarted.load())) + " of " +
            std::to_string(OperationProgress.FileTotal.load()) + "): " + name);
    const TEntryKind kind = entry->GetKind();
    if (!(kind & (ekFile | ekFolder))) throw EContainerError(prefix + "Type not recognized");
    // Gone already, with the folder it was in.
    if (TContainer* parent = entry->Parent) {
        int32_t index;
        if (!parent->FindExactName(name, index) || parent->GetChild(index) != entry) return;
    }
    if (!IsSendableFtpText(name)) throw EContainerError(prefix + LineBreakInNameText(name));
    const std::string folder = GetEntryFolderPath(entry);
    bool isLink;
    {
        // linkPaths_ belongs to the connection lock. The test is made once, up front, because it
        // also decides whether the children are touched at all.
        std::lock_guard<std::recursive_mutex> guard(connectionLock_);
        isLink = linkPaths_.count(JoinRemote(folder, name)) != 0;
    }
    const bool isFolder = (kind & ekFolder) != 0;
    // A link is removed itself; what it points to is never emptied.
    if (isFolder && !isLink) {
        TContainer* c = entry->AsContainer();
        // RMD removes only empty folders, so the contents must be known and deleted first. The
        // list holds a reference to each child, released on both ways out, because deleting one
        // may take it out of its folder.
        c->EnsureLoaded();
        TEntryList children = c->ReferencedChildren();
        try {
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                (*it)->Delete();
        } catch (...) {
            ReleaseEntries(children);
            throw;
        }
        ReleaseEntries(children);
    }
    RunOperation([&] { DeleteRemote(folder, name, isFolder, isLink); });
    {
        std::lock_guard<std::recursive_mutex> guard(connectionLock_);
        linkPaths_.erase(JoinRemote(folder, name));
    }
    if ((kind & ekFile) && (GetCapabilities() & capCached)) StreamCacheRemove(entry);
    if (entry->Parent == this) RemoveChild(entry);
}

// A folder is made on the server at once. For a file no command is sent here: it gets an empty
// local copy and reaches the server when written content is committed.
TEntry* TFTPSiteContainer::CreateChild(const std::string& rawName, TContainer* container, TEntryKind kind) {
    // The site's own list is loaded first, so the new entry joins a complete list and not an empty
    // one.
    if (container == this) EnsureLoaded();
    const std::string name = MangleName(rawName);
    CheckSendableName("Error creating " + ShownName(name) + ": ", name);
    bool existed = false;
    if ((kind & ekFolder) && !(kind & ekFile)) {
        const std::string folder = GetRemotePath(container);
        try {
            RunOperation([&] { MakeRemoteFolder(folder, name); });
        } catch (const EFtpDirAlreadyExists&) {
            existed = true;
        }
    }
    TEntry* entry = CreateEntry(name, container, kind);
    if (!entry) throw EContainerError("Unable to create entry " + name);
    // Spares a folder that was already there from removal by a reload whose listing does not
    // mention it.
    if (existed) entry->Keep = 1;
    if (kind & ekFile) {
        std::unique_ptr<TStream> empty;
        StreamCache().OpenCacheStream(entry, 1, empty);
    } else if (!existed) {
        // A folder just made is known to be empty and needs no listing. One that existed may have
        // contents, so it is left without a child list.
        entry->SetProperty(pidChildren, TEntryList{});
    }
    if (container == this) AddChild(entry);
    return entry;
}

// Copies a file, or a folder with all it holds, onto the site. Null means that nothing was copied
// because the user declined or cancelled. A returned entry carries an extra reference that the
// caller has to release.
TEntry* TFTPSiteContainer::CopyEntryIn(TEntry* source, TContainer* target) {
    // Prompts, listings and the backup below can change both trees, so source and target are held
    // until the end.
    TEntryRef holdSource(source);
    TEntryRef holdTarget(target);
    if (target == this) EnsureLoaded();
    if (ByteCountingOn) OperationProgress.ItemPercent = 0;
    RefreshEntry(source);
    std::string name = MangleName(source->GetName());
    const std::string prefix = "Error copying " + ShownName(name) + ": ";
    CheckSendableName(prefix, name);
    const bool sourceIsFile = source->GetKind() & ekFile;
    if (!sourceIsFile && !(source->GetKind() & ekFolder))
        throw EContainerError(prefix + "Type not recognized");

    TEntry* existing = nullptr;
    {
        int32_t index;
        target->EnsureLoaded();
        // An exact match comes first. When case does not matter, a name that differs only in case
        // is taken as well, but only if both are files or both are folders.
        if (target->FindExactName(name, index)) {
            existing = target->GetChild(index);
        } else if (!CaseSensitiveNames && target->FindName(name, index) &&
                   IsListedAsFolder(target->GetChild(index)->GetKind()) == !sourceIsFile) {
            // Paired without regard to case: the site's file keeps its spelling.
            existing = target->GetChild(index);
            name = existing->GetName();
        }
    }
    TEntryRef holdExisting(existing);
    if (sourceIsFile && existing &&
        CompareTimestamps(nullptr, source->GetModifiedTime(), existing->GetModifiedTime(), true) < 0 &&
        !ConfirmCopyOverNewer(source, existing, name, Settings.ConfirmCopyOverNewer))
        return nullptr;
    const bool backup = sourceIsFile && existing && (existing->GetKind() & ekFile) && GetDiskSettings().BackupOnCopy;
    const bool backupIntoFolder =
        backup && CompareTextIgnoreCase(GetEntryLayerSettings().BackupMask, BackupFolderMask) == 0;
    // A backup into the backup folder is copied from the old file's local copy.
    if (existing && (existing->GetKind() & ekFile) && !backupIntoFolder) StreamCacheRemove(existing);
    std::optional<TEntryRef> holdRemaining;
    if (backup) {
        const int answer = BackupBeforeOverwrite(existing, true);
        // Cancel ends the whole operation by way of OperationCancelled; any other answer but yes
        // fails this one file.
        if (answer == mrCancel) {
            OperationCancelled = true;
            return nullptr;
        }
        if (answer != mrYes) throw EContainerError("Error copying " + ShownName(name));
        if (backupIntoFolder) StreamCacheRemove(existing);
        // Renamed to its backup name, or still there when the user went on without a backup.
        int32_t index;
        // Looked up again because the backup may have renamed the old file away. Whatever now has
        // the name gets its own reference, since the one taken above may belong to the renamed
        // entry.
        existing = target->FindExactName(name, index) ? target->GetChild(index) : nullptr;
        holdRemaining.emplace(existing);
    }

    const std::string folder = GetRemotePath(target);
    FILETIME uploadedTime{};
    if (sourceIsFile) {
        OperationProgress.SetCurrentItem("Copying (" + std::to_string(OperationProgress.FilesStarted.load()) +
                                         " of " + std::to_string(OperationProgress.FileTotal.load()) +
                                         "): " + name);
        std::string local;
        std::string temporary;
        // A local file is uploaded from where it is. Anything else must first become a local file,
        // because Upload reads from a path.
        if (IsLocalDiskEntry(source)) {
            local = source->GetDisplayPath();
        } else {
            // Opening a file on a cached source downloads it into the stream cache, so its copy
            // there can be uploaded directly. Other sources are written to a temporary file.
            std::unique_ptr<TStream> in = source->OpenRead();
            if ((source->Parent && (source->Parent->GetCapabilities() & capCached)) &&
                StreamCache().GetCacheFile(source, 0, local)) {
                // Served from the copy the read just fetched.
            } else {
                temporary = CreateTempFileName("");
                if (temporary.empty())
                    throw EContainerError(prefix +
                                          "cannot make a temporary file: " + SystemErrorMessage(errno));
                local = temporary;
                TZVFileStream out(temporary, fmCreate);
                CopyStreamData(*in, out, 0);
            }
        }
        // An empty path means no temporary file was needed and nothing is removed; the source's
        // own file is never touched.
        struct TDropTemporary {
            std::string path;
            ~TDropTemporary() {
                if (!path.empty()) ::unlink(path.c_str());
            }
        } dropTemporary{temporary};
        // As stored on the site: before the target folder's time offset.
        FILETIME time = source->GetModifiedTime();
        // A zero time stays zero, because subtracting the offset from it would turn unknown into a
        // strange date.
        if (!IsFileTimeZero(time))
            time = UInt64ToFileTime(FileTimeToUInt64(time) - static_cast<uint64_t>(target->GetTimeOffset()));
        uploadedTime = time;
        RunOperation([&] { Upload(folder, name, local, time); });
    } else if (!existing) {
        OperationProgress.SetCurrentItem("Creating " + name);
        try {
            // A folder the server already has is simply used, and the copy merges into it.
            RunOperation([&] { MakeRemoteFolder(folder, name); });
        } catch (const EFtpDirAlreadyExists&) {
        }
    }
    TEntry* result = existing;
    if (!result) {
        // The copy has contents of its own, so it is no link even if its source was one.
        result = CreateEntry(name, target, source->GetKind() & ~ekLink);
        if (!result) throw EContainerError(prefix + "Unable to create entry");
        if (!sourceIsFile) result->SetProperty(pidChildren, TEntryList{});
        target->AddChild(result);
    } else {
        // Everything remembered about the old file is out of date after the upload, and views are
        // told that the content is new.
        result->SetCacheFlags(cfAttributes | cfModifiedTime | cfSize | cfCRC, false);
        NotifyEntryChanged(result, ecContent);
    }
    if (sourceIsFile) {
        // Taken from what was sent, so the entry has a time and a size without another listing.
        result->SetProperty(pidModifiedTime, uploadedTime);
        result->SetProperty(pidSize, source->GetSize());
    }
    result->AddRef();
    if (!sourceIsFile && result->IsContainer()) {
        TContainer* into = result->AsContainer();
        TContainer* from = source->AsContainer();
        from->EnsureLoaded();
        TEntryList children = from->ReferencedChildren();
        // Stops between children once the operation is cancelled. A child that fails is logged and
        // reported, and its siblings are still copied.
        for (auto it = children.rbegin(); it != children.rend() && !OperationCancelled; ++it) {
            try {
                CopyEntryTo(*it, into);
            } catch (const std::exception& e) {
                LogException(e, 0);
                ReportOperationProblem(ExceptionMessageText(e));
            }
        }
        ReleaseEntries(children);
    }
    return result;
}

// Content reaches the server through Upload, called from CopyEntryIn and CommitWrite.
void TFTPSiteContainer::CopyEntryContent(TEntry*, TStream&) {
    throw EContainerError("Operation not supported");
}

// Takes no connection lock: the operation it is meant to stop holds that lock, and waiting for it
// would mean waiting for the transfer to end.
void TFTPSiteContainer::Abort() {
    TContainer::Abort();
    try {
        client_->Abort();
    } catch (const std::exception& e) {
        LogException(e, 2);
    }
}

// ---- Keep-alive ------------------------------------------------------------------------------

void TFTPSiteContainer::KeepAliveLoop() {
    // Splits the setting at ";" once, when the thread starts. Blanks around a command are trimmed
    // and empty pieces dropped, so "NOOP; PWD;" gives two commands. With none the thread ends at
    // once.
    std::vector<std::string> commands;
    for (size_t start = 0; start <= Settings.KeepAliveCommands.size();) {
        size_t end = Settings.KeepAliveCommands.find(';', start);
        if (end == std::string::npos) end = Settings.KeepAliveCommands.size();
        const std::string command = TrimBlanks(Settings.KeepAliveCommands.substr(start, end - start));
        if (!command.empty()) commands.push_back(command);
        start = end + 1;
    }
    if (commands.empty()) return;
    std::mt19937 random(std::random_device{}());
    std::unique_lock<std::mutex> wait(keepAliveLock_);
    while (!keepAliveStop_) {
        // Wakes at each poll, or sooner when StopKeepAlive notifies. Polling lets the deadline be
        // moved by any operation without waking this thread.
        keepAliveWake_.wait_for(wait, KeepAlivePoll);
        if (keepAliveStop_) break;
        if (TickCount() < keepAliveDue_) continue;
        // Released before the connection is waited for and used, so StopKeepAlive can set its flag
        // while a command is still running.
        wait.unlock();
        {
            // Waits for a running operation to finish, so no keep-alive command falls between two
            // commands that belong together, such as RNFR and RNTO.
            std::lock_guard<std::recursive_mutex> guard(connectionLock_);
            try {
                // One of the commands is picked at random each time. A closed connection is left
                // alone; the next operation reconnects when it needs to.
                if (client_->Connected()) client_->SendCmd(commands[random() % commands.size()]);
            } catch (const EFtpTimeoutError& e) {
                noAnswer_ = e.what();
            } catch (...) {
            }
            // Moved on after a failure too, so a server in trouble is asked once per interval and
            // not at every poll.
            keepAliveDue_ = TickCount() + static_cast<uint64_t>(Settings.KeepAliveInterval) * 1000;
        }
        wait.lock();
    }
}

// The flag is set under the lock the loop waits with, so the change cannot slip in between its
// test and its wait and be missed. The join then waits for a command already on its way. If no
// thread was started, nothing happens.
void TFTPSiteContainer::StopKeepAlive() {
    {
        std::lock_guard<std::mutex> guard(keepAliveLock_);
        keepAliveStop_ = true;
    }
    keepAliveWake_.notify_all();
    if (keepAlive_.joinable()) keepAlive_.join();
}
