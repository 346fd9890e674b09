// An FTP site as a root folder: logs in, maps the server's folders onto
// folder containers, lists them through the listing parsers and does every
// storage operation (read through local copies in the stream cache, write,
// rename, move within the site, delete, make folder, set times, CRC) as FTP
// commands over our own client. Every exchange runs under the site's
// connection lock, with reconnect and retry when the connection was lost.
#pragma once

#include "entEntries.h"
#include "entStreams.h"
#include "ftpClient.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

// The \FTP preferences the site reads; start-up installs a source that
// copies them from the preferences, else these defaults hold.
struct TFTPSettings {
    bool AutoReconnect = false;
    bool DetailedTimestamps = false;
    bool FTPStripVMSVersions = false; // VMS: one entry per file, its highest version, named without it
    std::string EMail = "zorvane@example.com";
    uint8_t LinkResolution = 0; // 0 by extension, 1 by trying to change into it, 2 as a link entry
    uint8_t TransferType = 0;   // 0 binary, 1 ASCII, 2 ASCII for ASCIIMasks
    std::string ASCIIMasks =
        "*.bat;*.ini;*.htm;*.html;*.c;*.h;*.cpp;*.php;*.hpp;*.pas;*.cgi;*.conf;*.diz;*.nfo;*.txt;"
        "*.1st;*.java;*.jav;*.py;*.pl;*.css;*.js;*.asp;.htaccess;.htpasswd";
    uint8_t ListOpts = 0; // 1 l, 2 a, 4 T, 8 L, 16 R; any also turns MLSD off
    uint8_t NameMangling = 0;
    int32_t Timeout = 120; // seconds
    bool NoMDTM = false;
    std::string AfterLogin;
    bool UseCompression = false;
    int32_t KeepAliveInterval = 0; // seconds; 0 none
    std::string KeepAliveCommands = "NOOP;PWD";
    bool PASVMode = false;
    bool UseFirewall = false;
    TFtpProxySettings Proxy;
    bool ConfirmCopyOverNewer = true;
};
using TFTPSettingsSource = std::function<TFTPSettings()>;
void SetFTPSettingsSource(TFTPSettingsSource source);
TFTPSettings GetFTPSettings();

// The login prompt's record: filled by the caller and read back.
struct TSyncRec {
    std::string Host; // the site key shown
    std::string User;
    std::string Password; // or the account in the account form
    bool AskUser = false; // the "Invalid Login" form
    bool AccountMode = false;
    bool DontSave = false;  // result: "Save password" was cleared
    bool Cancelled = false; // result
};
// Shows the prompt on the main thread; the window layer installs it.
// Without one every prompt counts as cancelled.
using TFTPLoginPrompt = std::function<void(TSyncRec& rec)>;
void SetFTPLoginPrompt(TFTPLoginPrompt prompt);

// Where saved passwords live (the desktop secret service, or the scrambled
// preferences); the application installs it. Without one nothing is saved.
class IFTPPasswordStore {
public:
    virtual ~IFTPPasswordStore() = default;
    virtual bool Load(const std::string& siteKey, std::string& password) = 0;
    virtual void Save(const std::string& siteKey, const std::string& password) = 0;
    virtual void Forget(const std::string& siteKey) = 0;
};
void SetFTPPasswordStore(IFTPPasswordStore* store);

// runOnly: kept in memory for the run, and dropped from the saved ones.
void RememberFTPPassword(const std::string& siteKey, const std::string& password, bool runOnly);
// Saved, else remembered for the run; false when neither (nothing is asked).
bool FindFTPPassword(const std::string& siteKey, std::string& password);
// Saved, else remembered for the run, else asked (cancelled: false).
bool GetFTPPassword(const std::string& siteKey, std::string& password);
// Forgets the passwords kept for the run.
void ClearRunOnlyFTPPasswords();

bool AskPassword(const std::string& siteKey, std::string& password, bool& dontSave);
bool AskLogin(const std::string& siteKey, std::string& user, std::string& password, bool& dontSave);
bool AskAccount(const std::string& siteKey, std::string& account);

// "ftp://[user[:password]@]host[:port][/path]". False when it does not read.
bool ParseFTPURL(const std::string& url, std::string& host, std::string& user, std::string& path,
                 int32_t& port, std::string& password);
std::string BuildFTPURL(const std::string& user, const std::string& password, const std::string& host,
                        const std::string& path, int32_t port);

// Set by the folder window: ask "Connect to %s?" before a site opens.
extern std::atomic<bool> ConnectPrompt;
// Whether the user declined that question.
extern std::atomic<bool> ConnectDeclined;
// Connection states: 0 connecting, 1 connected, 2 listing, 3 listing finished, 4 failed.
using TFTPStateHook = std::function<void(TContainer* site, int state)>;
void SetFTPStateHook(TFTPStateHook hook);
// The clock of the keep-alive (milliseconds, steady); tests install their own.
using TFTPTickSource = std::function<uint64_t()>;
void SetFTPTickSource(TFTPTickSource source);

class EFtpDirAlreadyExists : public EZVException {
public:
    EFtpDirAlreadyExists() : EZVException("Folder already exists") {}
};

class ENoRemotePathError : public EContainerError {
public:
    using EContainerError::EContainerError;
};

enum TServerSystem : uint8_t { ssUnknown = 0, ssUnixOrWindows = 1, ssVMS = 2, ssMVS = 3, ssZVM = 4 };

class TFTPSiteContainer : public TContainer {
public:
    TFTPSiteContainer(const std::string& name, TEntryKind kind, TContainer* parent);

    static const TEntryClass Class;
    static bool AcceptsPath(const std::string& name, TContainer* container, TEntryKind kind);
    static TEntry* CreateRoot(std::string& path, TContainer* existingRoot);
    static std::string GetRootKey(const std::string& path);
    static std::string GetRootPattern();

    std::string GetFullPath() override;
    std::string GetDisplayPath() override;
    std::unique_ptr<TStream> OpenStream(TEntry* entry, uint8_t mode) override;
    void RenameEntry(TEntry* entry, const std::string& newName) override;
    std::string GetEntryFolderPath(TEntry* entry) override;
    std::string GetEntryDisplayPath(TEntry* entry) override;
    std::string GetEntryFullPath(TEntry* entry) override;
    uint32_t GetEntryAttributes(TEntry* entry) override;
    void SetEntryAttributes(TEntry* entry, uint32_t attributes) override;
    FILETIME GetEntryModifiedTime(TEntry* entry) override;
    void SetEntryModifiedTime(TEntry* entry, FILETIME t) override;
    int64_t GetEntrySize(TEntry* entry) override;
    uint32_t GetEntryCRC(TEntry* entry) override;
    bool ProcessDirectory(const std::string& path, TContainer* container, bool reload) override;
    void EntryChanged(TEntry* entry) override;
    void DeleteEntry(TEntry* entry) override;
    TEntry* CopyEntryIn(TEntry* entry, TContainer* target) override;
    void MoveEntryWithin(TEntry* entry, TContainer* targetFolder) override;
    void CopyEntryContent(TEntry* entry, TStream& stream) override;
    TEntry* CreateChild(const std::string& name, TContainer* container, TEntryKind kind) override;
    TEntry* GetParentFolder(TEntry* entry) override;
    void Abort() override;

    // Logs in as the URL says and leaves its path in path.
    bool Login(const std::string& url, std::string& path);
    // The deepest container for a path of the URL; the rest stays in path.
    TContainer* ResolvePath(std::string& path);
    // The server's absolute path of a folder of this site.
    std::string GetRemotePath(TContainer* container);
    std::string GetSiteKey() const;
    bool IsAnonymous() const;

    // Runs fn under the connection lock, reconnecting (asking unless
    // AutoReconnect) when the connection was lost.
    void RunOperation(const std::function<void()>& fn);
    // A new operation starts: a server that stopped answering is tried once
    // more by it (any thread; the reset happens when the site is next used).
    void RetryAfterStall() { retryAfterStall_ = true; }

    // What the server offered (read after login).
    bool MDTMForListing = true;
    bool MDTMSetsTime = true;
    bool HasXCRC = false;
    bool UseMLSD = false;
    bool MLSTNeedsOpts = false;
    TServerSystem ServerSystem = ssUnknown;
    // The greeting names a Serv-U newer than 2.3: LIST -T, and no MLSD.
    bool NewServU = false;
    // Folders are "/" paths: the site stands for "/" and paths are joined.
    bool SlashPaths = true;
    // Commands name files by their full path instead of changing folder first.
    bool UseFullPaths = false;
    std::string TimeZoneSuffix;
    std::string LoginFolder;
    std::string CurrentFolder;

    std::string UserName, Password, Host;
    int32_t Port = 21;
    TFTPSettings Settings;
    TFtpClient& Client() { return *client_; }

protected:
    ~TFTPSiteContainer() override;

private:
    friend class TFTPStream;
    void ApplyLoginSettings();
    bool Connect();
    bool Reconnect();
    void DetectServerSystem();
    void DetectFeatures();
    void SendMLSTOptions();
    std::string GetCurrentRemoteFolder();
    void ChangeFolder(const std::string& path);
    void ChangeFolderCached(const std::string& path);
    // What a command names a file by: its full path, or its name once the
    // server is in its folder.
    std::string CommandName(const std::string& folder, const std::string& name);
    // The server's path of the folder name inside parent, asked of the server once.
    std::string LearnPath(const std::string& parent, const std::string& name);
    bool IsLearnedRoot(TEntry* entry);
    // The site's child for a server path that is not a "/" path.
    TContainer* LearnedRoot(const std::string& remote);
    // A folder child made (or found) without listing c, and kept by refreshes.
    static TContainer* KeptFolder(TContainer* c, const std::string& name);
    // Whether the transfer type chosen sends the file in ASCII.
    bool TransfersAsASCII(const std::string& name) const;
    // True for ASCII.
    bool SelectTransferType(const std::string& name);
    // The content as an ASCII download would give it.
    static std::unique_ptr<TStream> AsASCIITransfer(TStream& content, const std::string& name);
    void ListFolder(const std::string& path, std::vector<std::string>& lines, bool& machine);
    // Names and paths are read by the caller, before the connection lock.
    void Download(TEntry* entry, const std::string& folder, const std::string& name, const std::string& localFile);
    void Upload(const std::string& folder, const std::string& name, const std::string& localFile,
                FILETIME time);
    void SetRemoteTime(const std::string& name, const std::string& folder, FILETIME time);
    // The zero time when the server gives none; never raises.
    FILETIME GetRemoteTime(const std::string& name, const std::string& folder);
    void MakeRemoteFolder(const std::string& folder, const std::string& name);
    void DeleteRemote(const std::string& folder, const std::string& name, bool isFolder, bool isLink);
    void NotifyConnectionState(int state);
    void ConnectionClosed();
    void TransferProgress(int64_t position);
    std::string RelativeToLogin(const std::string& remote) const;
    std::string MangleName(const std::string& name) const;
    bool LinkPointsUpward(const std::string& folder, const std::string& target) const;
    void KeepAliveLoop();
    void StopKeepAlive();
    void Unlocked();

    std::recursive_mutex connectionLock_;
    std::unique_ptr<TFTPLog> log_;
    std::unique_ptr<TFtpClient> client_;
    std::atomic<bool> connecting_{false};
    bool closedReported_ = true;
    // Why the last Connect failed, naming the site (never its password).
    std::string connectFailure_;
    // Set when the server stopped answering: what every operation then raises.
    std::string noAnswer_;
    std::atomic<bool> retryAfterStall_{false};
    std::atomic<int64_t> transferSize_{-1};
    int64_t transferPosition_ = 0;
    // Folders of servers whose paths are not "/" paths: the site's children
    // named by the server's path, and the paths learned below them (by the
    // parent's path and the name; the same folder always has the same path).
    std::mutex learnedLock_; // guards learnedRoots_ (learnedPaths_ is under the connection lock)
    std::unordered_set<std::string> learnedRoots_;
    std::map<std::string, std::string> learnedPaths_;
    // Remote paths of entries listed as links: never recursed into by a delete.
    std::unordered_set<std::string> linkPaths_;
    // Keep-alive.
    std::thread keepAlive_;
    std::mutex keepAliveLock_;
    std::condition_variable keepAliveWake_;
    bool keepAliveStop_ = false;
    std::atomic<uint64_t> keepAliveDue_{0};
};

// A file's content through its local copy; a written copy is stored back on Commit.
class TFTPStream : public TEntryStream {
public:
    TFTPStream(TEntry* entry, std::unique_ptr<TStream> inner, uint8_t mode, TFTPSiteContainer* site,
               const std::string& localPath);

protected:
    void CommitWrite() override;

private:
    TFTPSiteContainer* site_;
    std::string localPath_;
};
