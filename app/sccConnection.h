// Source-control providers (shared libraries listed in the machine registry)
// and one initialised session with a provider: its project, option dialogs,
// comment dialogs and file commands.
#pragma once

#include "sccInterface.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The entry points of one loaded provider; all null while it is not loaded,
// and each null when the library does not export its name.
struct TSccFunctions {
    void* Library = nullptr;
    TSccGetVersionFn GetVersion = nullptr;
    TSccInitializeFn Initialize = nullptr;
    TSccUninitializeFn Uninitialize = nullptr;
    TSccOpenProjectFn OpenProject = nullptr;
    TSccCloseProjectFn CloseProject = nullptr;
    TSccGetProjPathFn GetProjPath = nullptr;
    TSccFilesFn Get = nullptr;
    TSccCommentFilesFn Checkout = nullptr;
    TSccFilesFn Uncheckout = nullptr;
    TSccCommentFilesFn Checkin = nullptr;
    TSccAddFn Add = nullptr;
    TSccCommentFilesFn Remove = nullptr;
    void* BeginBatch = nullptr;
    void* EndBatch = nullptr;
    void* Rename = nullptr;
    TSccDiffFn Diff = nullptr;
    void* DirDiff = nullptr;
    TSccFilesFn History = nullptr;
    TSccPropertiesFn Properties = nullptr;
    TSccQueryInfoFn QueryInfo = nullptr;
    void* DirQueryInfo = nullptr;
    void* PopulateList = nullptr;
    void* GetEvents = nullptr;
    TSccRunSccFn RunScc = nullptr;
    TSccGetCommandOptionsFn GetCommandOptions = nullptr;
    void* AddFromScc = nullptr;
    void* SetOption = nullptr;
    void* CreateSubProject = nullptr;
    void* GetParentProjectPath = nullptr;
    void* IsMultiCheckoutEnabled = nullptr;
    void* WillCreateSccFile = nullptr;
};

struct TSccProvider {
    std::string Name;
    std::string RegKey;
    std::string ServerPath;
    TSccFunctions Functions;
    int32_t ConnectionCount = 0;
};

// Whether a file may be trusted to name or be code the program runs: an
// absolute path to a regular file owned by root or the running user that
// no one else may write.
bool IsTrustedProviderFile(const std::string& path);
// Loads a trusted library that exports SccGetVersion with a major version
// above 0; false otherwise, with the table left empty.
bool LoadSccProvider(const std::string& libraryPath, TSccFunctions& functions);
void UnloadSccProvider(TSccFunctions& functions);
inline uint16_t SccMajorVersion(int32_t version) {
    return static_cast<uint16_t>(static_cast<uint32_t>(version) >> 16);
}
inline bool SccSucceeded(TSccResult result) {
    return result == 0;
}

// The installed providers as the machine registry lists them.
struct TSccProviderList {
    std::vector<std::unique_ptr<TSccProvider>> Providers;
    int32_t DefaultProvider = -1;
    // Serves paths without an association; null when none was listed.
    TSccProvider* CodeCoopProvider = nullptr;
};
TSccProviderList LoadProviders();

// The program's capability bits.
enum TSccCapability : uint8_t {
    scRemove = 0x01,
    scRename = 0x02,
    scDiff = 0x04,
    scHistory = 0x08,
    scHistoryMulti = 0x10,
    scProperties = 0x20,
    scRunScc = 0x40,
};
uint8_t MapSccCapabilities(int32_t providerCaps);
// The program's status word of a provider's status word.
int16_t MapSccStatus(int32_t providerStatus);
using TSccStatusArray = std::vector<int16_t>;

struct TSccAssociation {
    std::string Provider;
    std::string User;
    std::string ProjName;
    std::string AuxProjPath;
    std::string LocalPath;
};

// The program's comment and provider-choice dialogs, installed by the window
// layer. Without them, a command that needs a dialog counts as cancelled.
enum class TSccCommentKind : uint8_t { CheckIn, CheckOut, Add, Remove };
struct TSccCommentRequest {
    TSccCommentKind Kind = TSccCommentKind::CheckIn;
    std::string Comment;                         // in: last comment; out: the one entered
    bool Keep = false;                           // the keep-checked-out box (check-in and add)
    int32_t MaxLength = 0;                       // the provider's limit; 0 none
    bool Advanced = false;                       // "&Advanced..." is shown
    std::function<bool(TSccWindow)> EditOptions; // what "&Advanced..." runs
};
class ISccDialogs {
public:
    virtual ~ISccDialogs() = default;
    // False when the user cancelled.
    virtual bool Comment(TSccWindow owner, TSccCommentRequest& request) = 0;
    // index in: the default; out: the choice. False when cancelled.
    virtual bool ChooseProvider(TSccWindow owner, const std::vector<std::string>& names, int32_t& index) = 0;
};
void SetSccDialogs(ISccDialogs* dialogs);
ISccDialogs* GetSccDialogs();

// Where provider text output goes (the folder window's log relay); none by default.
using TSccTextOutSink = void (*)(const std::string& text);
void SetSccTextOutSink(TSccTextOutSink sink);

class TSccConnection {
public:
    explicit TSccConnection(TSccProvider& provider);
    ~TSccConnection();
    TSccConnection(const TSccConnection&) = delete;
    TSccConnection& operator=(const TSccConnection&) = delete;

    // Loads the provider's library when needed, then InitializeLoaded.
    bool Initialize(TSccWindow window);
    // SccInitialize on a provider whose library is loaded and counted.
    bool InitializeLoaded(TSccWindow window);
    void Uninitialize();
    bool OpenProject(TSccWindow window, TSccAssociation* association);
    void CloseProject();
    bool BrowseProject(TSccWindow window, TSccAssociation& association);
    int32_t HasCommandOptions(TSccWindow window, int32_t command);
    bool EditCommandOptions(TSccWindow window, int32_t command);

    // True when the provider carried the command out; false when it refused,
    // a dialog was cancelled or a text did not fit the provider's limits.
    bool Get(TSccWindow window, const std::vector<std::string>& files, bool silent);
    bool CheckOut(TSccWindow window, const std::vector<std::string>& files, bool silent);
    bool UndoCheckOut(TSccWindow window, const std::vector<std::string>& files, bool silent);
    bool CheckIn(TSccWindow window, const std::vector<std::string>& files, bool silent);
    bool Add(TSccWindow window, const std::vector<std::string>& files, bool silent);
    bool Remove(TSccWindow window, const std::vector<std::string>& files, bool silent);
    bool History(TSccWindow window, const std::vector<std::string>& files, bool silent);
    bool Diff(TSccWindow window, const std::string& file);
    bool Properties(TSccWindow window, const std::string& file);
    bool QueryInfo(const std::vector<std::string>& files, TSccStatusArray& statuses);
    bool RunScc(TSccWindow window, const std::vector<std::string>& files);

    TSccProvider& Provider;
    // Read by the proxy on any thread.
    std::atomic<TSccAssociation*> Association{nullptr};
    int32_t UseCount = 0; // guarded by the proxy's lock
    void* Context = nullptr;
    int32_t SccCaps = 0;
    int32_t CheckoutCommentLen = 0;
    int32_t CommentLen = 0;
    std::array<uint8_t, 12> OptionsKnown{};
    std::array<void*, 11> CommandOptions{};
    std::string CheckoutComment, CheckinComment;
    int32_t CheckinFlags = 0;
    std::string AddComment;
    int32_t AddFlags = 0;
    std::string RemoveComment;
    uint8_t Capabilities = 0;

private:
    bool OptionsFirst(TSccWindow window, int32_t command, bool silent);
    // Shows the comment dialog; false when cancelled or there is no dialog.
    bool AskComment(TSccWindow window, TSccCommentKind kind, int32_t command, std::string& comment,
                    bool* keep, int32_t maxLength);
    // The comment dialog when the provider takes comments for the command
    // (commentCap), else its option dialog first.
    bool CommentOrOptions(TSccWindow window, int32_t commentCap, TSccCommentKind kind, int32_t command,
                          std::string& comment, int32_t maxLength, const char*& passed);
    void* Options(int32_t command) const;
};
