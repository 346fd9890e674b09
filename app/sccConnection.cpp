/*
 * Finds the installed source-control providers in the registry, loads a provider's shared library
 * and passes commands to it through its C entry points. A provider's function table and connection
 * count are shared by its connections: the first one loads the library and the last one to leave
 * unloads it. A connection is initialized before a project is opened, and the context it receives
 * then goes along with the later calls. Commands follow one pattern: check that the entry point
 * exists, ask for a comment or options unless silent, then pass the file names as C strings.
 */
#include "sccConnection.h"

#include "zvLog.h"
#include "zvRegistry.h"
#include "zvSettings.h"
#include "zvUtils.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// The caller name passed to SccInitialize.
constexpr char kCallerName[] = "Zorvane";
// Buffer sizes of the interface; a text that does not fit is refused, never cut.
constexpr size_t kUserLength = 32;
constexpr size_t kProjectLength = 301;
constexpr size_t kLocalPathLength = 261;
constexpr size_t kAuxPathLength = 301;
constexpr size_t kInitNameLength = 32;

const char kProvidersKey[] = "Software\\SourceCodeControlProvider";
const char kInstalledKey[] = "Software\\SourceCodeControlProvider\\InstalledSCCProviders";
// Unlike the two keys above, this one is read from the current user's hive.
const char kCodeCoopKey[] = "Software\\Reliable Software\\Code Co-op";

// Both pointers are shared by all connections and are not owned here, so what they point to must
// stay alive while it is set.
std::atomic<ISccDialogs*> sccDialogs{nullptr};
std::atomic<TSccTextOutSink> textOutSink{nullptr};

int32_t TextOut(const char* text, uint32_t) {
    // The sink is read once, so the pointer tested is the one called even if another thread
    // changes it in between.
    TSccTextOutSink sink = textOutSink;
    if (sink && text) sink(text);
    return 0;
}

// A fixed, zeroed buffer holding text; false when the text does not fit with
// its terminating zero.
bool Fill(std::vector<char>& buffer, size_t size, const std::string& text) {
    // The buffer gets its full size even when the text is refused. A size of 32 takes at most 31
    // bytes, since the last one stays zero as the terminator.
    buffer.assign(size, 0);
    if (text.size() >= size) return false;
    std::memcpy(buffer.data(), text.data(), text.size());
    return true;
}

// Reads back what the provider left in a buffer; the bounded length keeps the read inside it even
// when no terminating zero was written.
std::string TextOf(const std::vector<char>& buffer) {
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

// The names as the interface passes them.
std::vector<const char*> Names(const std::vector<std::string>& files) {
    // The pointers lead into the strings of files, so that vector must stay alive and unchanged
    // until the provider call returns.
    std::vector<const char*> names;
    names.reserve(files.size());
    for (const auto& f : files)
        names.push_back(f.c_str());
    return names;
}

// A name the library does not export leaves the slot null, which is why callers test an entry
// point before using it. The cast checks no signature: the slot's type has to match the exported
// function.
template <typename Fn> void Bind(void* library, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(dlsym(library, name));
}

// A missing key, a missing value and a failed read all give an empty string, so callers need just
// one test; only an exception is logged.
std::string ReadValue(TRegRootKey root, const std::string& key, const std::string& name) {
    try {
        TZVRegistry reg(root);
        if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return {};
        return reg.ReadString(name);
    } catch (const std::exception& e) {
        LogException(e, llInfo);
        return {};
    }
}

} // namespace

void SetSccDialogs(ISccDialogs* dialogs) {
    sccDialogs = dialogs;
}

ISccDialogs* GetSccDialogs() {
    return sccDialogs;
}

void SetSccTextOutSink(TSccTextOutSink sink) {
    textOutSink = sink;
}

// Accepts an absolute path to a regular file that belongs to root or the current user and that
// neither its group nor others may write. Mode 0755 passes, 0775 does not. stat follows symbolic
// links, so the target is what gets judged. The same test is used for provider libraries and for
// registry hive files.
bool IsTrustedProviderFile(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != ::getuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool LoadSccProvider(const std::string& libraryPath, TSccFunctions& functions) {
    // The table is overwritten without closing a library it may hold, so it must be empty or
    // already unloaded on entry.
    functions = {};
    if (!IsTrustedProviderFile(libraryPath)) {
        LogMessage("Source control provider not loaded (not an absolute path to a file owned by root or you "
                   "and writable by no one else): " +
                       libraryPath,
                   llInfo);
        return false;
    }
    // RTLD_NOW makes a library with unresolved functions fail here rather than in the middle of a
    // command; RTLD_LOCAL keeps its symbols from serving libraries loaded later.
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    functions.Library = library;
    Bind(library, "SccGetVersion", functions.GetVersion);
    // The version is asked before anything else is bound; a library without that function, or with
    // major version 0, is unloaded again.
    if (!functions.GetVersion || SccMajorVersion(functions.GetVersion()) == 0) {
        UnloadSccProvider(functions);
        return false;
    }
    // None of these entry points is required for the load to succeed: each missing one stays null
    // and only its own command then fails.
    Bind(library, "SccInitialize", functions.Initialize);
    Bind(library, "SccUninitialize", functions.Uninitialize);
    Bind(library, "SccOpenProject", functions.OpenProject);
    Bind(library, "SccCloseProject", functions.CloseProject);
    Bind(library, "SccGetProjPath", functions.GetProjPath);
    Bind(library, "SccGet", functions.Get);
    Bind(library, "SccCheckout", functions.Checkout);
    Bind(library, "SccUncheckout", functions.Uncheckout);
    Bind(library, "SccCheckin", functions.Checkin);
    Bind(library, "SccAdd", functions.Add);
    Bind(library, "SccRemove", functions.Remove);
    Bind(library, "SccBeginBatch", functions.BeginBatch);
    Bind(library, "SccEndBatch", functions.EndBatch);
    Bind(library, "SccRename", functions.Rename);
    Bind(library, "SccDiff", functions.Diff);
    Bind(library, "SccDirDiff", functions.DirDiff);
    Bind(library, "SccHistory", functions.History);
    Bind(library, "SccProperties", functions.Properties);
    Bind(library, "SccQueryInfo", functions.QueryInfo);
    Bind(library, "SccDirQueryInfo", functions.DirQueryInfo);
    Bind(library, "SccPopulateList", functions.PopulateList);
    Bind(library, "SccGetEvents", functions.GetEvents);
    Bind(library, "SccRunScc", functions.RunScc);
    Bind(library, "SccGetCommandOptions", functions.GetCommandOptions);
    Bind(library, "SccAddFromScc", functions.AddFromScc);
    Bind(library, "SccSetOption", functions.SetOption);
    Bind(library, "SccCreateSubProject", functions.CreateSubProject);
    Bind(library, "SccGetParentProjectPath", functions.GetParentProjectPath);
    Bind(library, "SccIsMultiCheckoutEnabled", functions.IsMultiCheckoutEnabled);
    Bind(library, "SccWillCreateSccFile", functions.WillCreateSccFile);
    return true;
}

// The pointers lead into the library and are invalid once it is closed, so the whole table is
// cleared with it. Calling this on an empty table does nothing.
void UnloadSccProvider(TSccFunctions& functions) {
    if (functions.Library) dlclose(functions.Library);
    functions = {};
}

// Builds the provider list in steps: read the installed names, drop those without a library path,
// look for Code Co-op, then settle the default as an index. An unreadable registry gives a shorter
// or empty list rather than an exception, because errors are caught and logged. No library is
// loaded here.
TSccProviderList LoadProviders() {
    TSccProviderList list;
    // A registry file that anyone else may write could name any library.
    if (!IsTrustedProviderFile(RegistryHiveFile(HKEY_LOCAL_MACHINE))) return list;
    const std::string defaultKey = ReadValue(HKEY_LOCAL_MACHINE, kProvidersKey, "ProviderRegKey");
    TSccProvider* defaultProvider = nullptr;
    try {
        TZVRegistry reg(HKEY_LOCAL_MACHINE);
        if (reg.OpenKeyReadOnly(kInstalledKey)) {
            TStringList names;
            reg.GetValueNames(names);
            for (const std::string& name : names) {
                auto provider = std::make_unique<TSccProvider>();
                provider->Name = name;
                // A value of another type leaves RegKey empty, and the provider then depends on
                // what the lookup of its library path gives.
                if (reg.GetDataType(provider->Name) == REG_SZ)
                    provider->RegKey = reg.ReadString(provider->Name);
                // The first match wins. An empty default key is ruled out first, or it would match
                // a provider whose RegKey is empty too.
                if (!defaultProvider && !defaultKey.empty() &&
                    CompareTextIgnoreCase(provider->RegKey, defaultKey) == 0)
                    defaultProvider = provider.get();
                // The list owns the providers through pointers, so defaultProvider stays valid
                // while the vector grows.
                list.Providers.push_back(std::move(provider));
            }
        }
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    }
    // Going from the end, an erase moves only elements already visited, so none is skipped.
    for (size_t i = list.Providers.size(); i-- > 0;) {
        TSccProvider& p = *list.Providers[i];
        p.ServerPath = ReadValue(HKEY_LOCAL_MACHINE, p.RegKey, "SCCServerPath");
        if (p.ServerPath.empty()) {
            // Must come before the erase, which destroys the provider this pointer leads to.
            if (defaultProvider == &p) defaultProvider = nullptr;
            list.Providers.erase(list.Providers.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (auto& p : list.Providers)
        if (p->RegKey.find("Code Co-op") != std::string::npos) {
            list.CodeCoopProvider = p.get();
            break;
        }
    if (!list.CodeCoopProvider) {
        const std::string path = ReadValue(HKEY_CURRENT_USER, kCodeCoopKey, "SCCServerPath");
        // The user's hive has to pass the same ownership and mode test as the machine's, because
        // the path read from it names a library to load.
        if (!path.empty() && IsTrustedProviderFile(RegistryHiveFile(HKEY_CURRENT_USER))) {
            auto p = std::make_unique<TSccProvider>();
            p->Name = "Reliable Software Code Co-op";
            p->RegKey = kCodeCoopKey;
            p->ServerPath = path;
            list.Providers.push_back(std::move(p));
        }
    }
    // The index is taken only now because the erasures shift positions: if the second of three
    // providers was dropped and the third is the default, the index is 1. With no default found,
    // nothing matches, as no element is null.
    for (size_t i = 0; i < list.Providers.size(); ++i)
        if (list.Providers[i].get() == defaultProvider) list.DefaultProvider = static_cast<int32_t>(i);
    // Without a usable default the first provider stands in; an empty list keeps its negative
    // index.
    if (list.DefaultProvider < 0 && !list.Providers.empty()) list.DefaultProvider = 0;
    return list;
}

// Provider capabilities without a counterpart in the table are dropped. The connection keeps the
// raw value as well, since the comment, option and text output capabilities are tested there.
uint8_t MapSccCapabilities(int32_t caps) {
    static const std::pair<int32_t, uint8_t> kMap[] = {{sccCapRemove, scRemove},
                                                       {sccCapRename, scRename},
                                                       {sccCapDiff, scDiff},
                                                       {sccCapHistory, scHistory},
                                                       {sccCapHistoryMultiFile, scHistoryMulti},
                                                       {sccCapProperties, scProperties},
                                                       {sccCapRunScc, scRunScc}};
    uint8_t bits = 0;
    for (const auto& [provider, program] : kMap)
        if (caps & provider) bits |= program;
    return bits;
}

// Translates the provider's status bits to the program's. 0 and -1 both give 0; every other value
// gets bit 0x0001, whatever its own lowest bit says. The provider's 0x1000 moves to 0x0020, which
// pushes 0x0020 to 0x0800 up by one place: 0x0021 becomes 0x0041, and 0x1002 becomes 0x0023.
int16_t MapSccStatus(int32_t status) {
    if (status == 0 || status == -1) return 0;
    static const std::pair<int32_t, uint16_t> kMap[] = {{0x0002, 0x0002}, {0x0004, 0x0004}, {0x0008, 0x0008},
                                                        {0x0010, 0x0010}, {0x1000, 0x0020}, {0x0020, 0x0040},
                                                        {0x0040, 0x0080}, {0x0080, 0x0100}, {0x0100, 0x0200},
                                                        {0x0200, 0x0400}, {0x0400, 0x0800}, {0x0800, 0x1000}};
    uint16_t bits = 0x0001;
    for (const auto& [provider, program] : kMap)
        if (status & provider) bits |= program;
    return static_cast<int16_t>(bits);
}

// ---- Connection ----------------------------------------------------------------------------

TSccConnection::TSccConnection(TSccProvider& provider) : Provider(provider) {}

// A connection that never received a context has nothing to hand back to the provider.
TSccConnection::~TSccConnection() {
    if (Context) Uninitialize();
}

bool TSccConnection::Initialize(TSccWindow window) {
    TSccFunctions& f = Provider.Functions;
    // A library that another connection to this provider loaded is used again; only the first one
    // loads it.
    if (!f.Library && !LoadSccProvider(Provider.ServerPath, f)) return false;
    ++Provider.ConnectionCount;
    return InitializeLoaded(window);
}

bool TSccConnection::InitializeLoaded(TSccWindow window) {
    TSccFunctions& f = Provider.Functions;
    if (!f.Initialize) return false;
    // The provider writes its name and a label into these buffers; both have to be passed, but
    // neither is used afterwards.
    char name[kInitNameLength] = {};
    char label[kInitNameLength] = {};
    // Besides the context, this call fills the raw capabilities and the two comment length limits,
    // which later commands rely on.
    const bool ok = SccSucceeded(
        f.Initialize(&Context, window, kCallerName, name, &SccCaps, label, &CheckoutCommentLen, &CommentLen));
    if (ok) Capabilities = MapSccCapabilities(SccCaps);
    return ok;
}

// The provider is told first, while its code is still mapped; only then may the count reach zero
// and the library be closed. The context is cleared so that the destructor does not do this a
// second time. With no library loaded it does nothing.
void TSccConnection::Uninitialize() {
    TSccFunctions& f = Provider.Functions;
    if (!f.Library) return;
    if (f.Uninitialize) f.Uninitialize(Context);
    Context = nullptr;
    if (Provider.ConnectionCount > 0 && --Provider.ConnectionCount == 0) UnloadSccProvider(f);
}

// Opens the project that association describes and keeps the pointer without owning it, so the
// association must outlive its use here. The strings are copied to fixed buffers because the
// provider may change them; on success user, project and auxiliary path are copied back, while the
// local path stays as it was. A failure leaves the association's texts untouched.
bool TSccConnection::OpenProject(TSccWindow window, TSccAssociation* association) {
    Association = association;
    TSccFunctions& f = Provider.Functions;
    if (!association || !f.OpenProject) return false;
    std::vector<char> user, project, local, aux;
    if (!Fill(user, kUserLength, association->User) ||
        !Fill(project, kProjectLength, association->ProjName) ||
        !Fill(local, kLocalPathLength, association->LocalPath) ||
        !Fill(aux, kAuxPathLength, association->AuxProjPath)) {
        LogMessage("Source control: the project's names are too long for the provider: " +
                       association->LocalPath,
                   llInfo);
        return false;
    }
    // The text callback is handed over only when the provider declares that it supports one;
    // otherwise it gets null.
    const bool ok = SccSucceeded(
        f.OpenProject(Context, window, user.data(), project.data(), local.data(), aux.data(), nullptr,
                      (SccCaps & sccCapTextOut) ? TextOut : nullptr, SccOpenCreateIfNew));
    if (ok) {
        association->User = TextOf(user);
        association->ProjName = TextOf(project);
        association->AuxProjPath = TextOf(aux);
    }
    return ok;
}

void TSccConnection::CloseProject() {
    if (Provider.Functions.CloseProject) Provider.Functions.CloseProject(Context);
    Association = nullptr;
}

// Lets the provider choose a project, starting from the association's values, and writes the
// choice back on success only. As in OpenProject, a text that does not fit its buffer stops the
// call before the provider sees it.
bool TSccConnection::BrowseProject(TSccWindow window, TSccAssociation& association) {
    TSccFunctions& f = Provider.Functions;
    if (!f.GetProjPath) return false;
    std::vector<char> user, project, local, aux;
    if (!Fill(user, kUserLength, association.User) || !Fill(project, kProjectLength, association.ProjName) ||
        !Fill(local, kLocalPathLength, association.LocalPath) ||
        !Fill(aux, kAuxPathLength, association.AuxProjPath))
        return false;
    // Filled because the call requires it; the answer is not used.
    int32_t isNew = 0;
    const bool ok = SccSucceeded(
        f.GetProjPath(Context, window, user.data(), project.data(), local.data(), aux.data(), 0, &isNew));
    if (ok) {
        association.User = TextOf(user);
        association.ProjName = TextOf(project);
        association.AuxProjPath = TextOf(aux);
    }
    return ok;
}

// Returns 2 when the provider has advanced options for the command and 1 when it has not. The
// answer is kept per command, with 0 meaning not asked yet, so the provider is asked once. Without
// the capability, the entry point or a valid command number, it returns 1 without asking.
int32_t TSccConnection::HasCommandOptions(TSccWindow window, int32_t command) {
    if (!(SccCaps & sccCapCommandOptions) || command < 0 ||
        command >= static_cast<int32_t>(OptionsKnown.size()) || !Provider.Functions.GetCommandOptions)
        return 1;
    uint8_t& known = OptionsKnown[static_cast<size_t>(command)];
    // A null options pointer makes this a question about support and opens no dialog.
    if (known == 0)
        known = Provider.Functions.GetCommandOptions(Context, window, command, nullptr) ==
                        SccAdvancedOptionsSupported
                    ? 2
                    : 1;
    return known;
}

bool TSccConnection::EditCommandOptions(TSccWindow window, int32_t command) {
    if (command < 0 || command >= static_cast<int32_t>(CommandOptions.size()) ||
        !Provider.Functions.GetCommandOptions)
        return false;
    // The provider gets the address of the command's slot and may store its options there; Options
    // passes the slot's value to later calls, so the choice lasts as long as the connection.
    return SccSucceeded(Provider.Functions.GetCommandOptions(Context, window, command,
                                                             &CommandOptions[static_cast<size_t>(command)]));
}

void* TSccConnection::Options(int32_t command) const {
    return command >= 0 && command < static_cast<int32_t>(CommandOptions.size())
               ? CommandOptions[static_cast<size_t>(command)]
               : nullptr;
}

// Returns whether the command may go on. Silent runs and commands without advanced options go
// straight on; otherwise the options dialog must succeed, so cancelling it stops the command.
bool TSccConnection::OptionsFirst(TSccWindow window, int32_t command, bool silent) {
    if (silent || HasCommandOptions(window, command) != 2) return true;
    return EditCommandOptions(window, command);
}

// Asks for a comment, offering the previous one as a start, and returns false when the command
// must not run. The comment and the keep flag change only on success, so a cancelled or refused
// dialog leaves the earlier values for the next try. A null keep means that the command has no
// such choice.
bool TSccConnection::AskComment(TSccWindow window, TSccCommentKind kind, int32_t command,
                                std::string& comment, bool* keep, int32_t maxLength) {
    ISccDialogs* dialogs = sccDialogs;
    if (!dialogs) {
        // A run without windows cannot ask: say why the command did nothing.
        LogProblem("Source control: the command needs a comment and there is no window to ask for one.");
        return false;
    }
    TSccCommentRequest request;
    request.Kind = kind;
    request.Comment = comment;
    request.Keep = keep && *keep;
    request.MaxLength = maxLength;
    // The options are offered from inside the comment dialog, so commands that ask for a comment
    // do not call OptionsFirst as well.
    request.Advanced = HasCommandOptions(window, command) == 2;
    if (request.Advanced)
        request.EditOptions = [this, command](TSccWindow owner) {
            return EditCommandOptions(owner, command);
        };
    if (!dialogs->Comment(window, request)) return false;
    // A comment longer than the provider takes is refused, never cut.
    if (maxLength > 0 && request.Comment.size() > static_cast<size_t>(maxLength)) {
        LogProblem("Source control: the comment is longer than the provider takes (" + std::to_string(maxLength) +
                   " characters); nothing was sent.");
        return false;
    }
    // Stored in the caller's string, which commands keep as a member: it outlives the provider
    // call and fills the next dialog.
    comment = request.Comment;
    if (keep) *keep = request.Keep;
    return true;
}

bool TSccConnection::Get(TSccWindow window, const std::vector<std::string>& files, bool silent) {
    if (!Provider.Functions.Get || !OptionsFirst(window, sccCmdGet, silent)) return false;
    // The names must stay in a local variable, since the provider reads the array during the call.
    auto names = Names(files);
    return SccSucceeded(Provider.Functions.Get(Context, window, static_cast<int32_t>(names.size()),
                                               names.data(), 0, Options(sccCmdGet)));
}

// For commands whose comment is optional: a provider that takes one gets the comment dialog, any
// other just the options step. passed is set only in the first case and then points into comment,
// which must not change before the provider call. In the second case it keeps the caller's null.
bool TSccConnection::CommentOrOptions(TSccWindow window, int32_t commentCap, TSccCommentKind kind,
                                      int32_t command, std::string& comment, int32_t maxLength,
                                      const char*& passed) {
    if (!(SccCaps & commentCap)) return OptionsFirst(window, command, false);
    if (!AskComment(window, kind, command, comment, nullptr, maxLength)) return false;
    passed = comment.c_str();
    return true;
}

bool TSccConnection::CheckOut(TSccWindow window, const std::vector<std::string>& files, bool silent) {
    if (!Provider.Functions.Checkout) return false;
    // Stays null in a silent run or when the provider takes no comment; options chosen earlier on
    // this connection are still passed.
    const char* comment = nullptr;
    if (!silent && !CommentOrOptions(window, sccCapCheckoutComment, TSccCommentKind::CheckOut, sccCmdCheckOut,
                                     CheckoutComment, CheckoutCommentLen, comment))
        return false;
    auto names = Names(files);
    return SccSucceeded(Provider.Functions.Checkout(Context, window, static_cast<int32_t>(names.size()),
                                                    names.data(), comment, 0, Options(sccCmdCheckOut)));
}

bool TSccConnection::UndoCheckOut(TSccWindow window, const std::vector<std::string>& files, bool silent) {
    if (!Provider.Functions.Uncheckout || !OptionsFirst(window, sccCmdUncheckOut, silent)) return false;
    auto names = Names(files);
    return SccSucceeded(Provider.Functions.Uncheckout(Context, window, static_cast<int32_t>(names.size()),
                                                      names.data(), 0, Options(sccCmdUncheckOut)));
}

bool TSccConnection::CheckIn(TSccWindow window, const std::vector<std::string>& files, bool silent) {
    if (!Provider.Functions.Checkin) return false;
    const char* comment = nullptr;
    if (!silent) {
        // The last choice is offered again. Because the flag is a member, a silent check-in also
        // uses what was chosen last.
        bool keep = CheckinFlags & SccKeepCheckedOut;
        if (!AskComment(window, TSccCommentKind::CheckIn, sccCmdCheckIn, CheckinComment, &keep, CommentLen))
            return false;
        CheckinFlags = keep ? SccKeepCheckedOut : 0;
        comment = CheckinComment.c_str();
    }
    auto names = Names(files);
    return SccSucceeded(Provider.Functions.Checkin(Context, window, static_cast<int32_t>(names.size()),
                                                   names.data(), comment, CheckinFlags,
                                                   Options(sccCmdCheckIn)));
}

bool TSccConnection::Add(TSccWindow window, const std::vector<std::string>& files, bool silent) {
    if (!Provider.Functions.Add) return false;
    const char* comment = nullptr;
    if (!silent) {
        bool keep = AddFlags & SccKeepCheckedOut;
        if (!AskComment(window, TSccCommentKind::Add, sccCmdAdd, AddComment, &keep, CommentLen)) return false;
        AddFlags = keep ? SccKeepCheckedOut : 0;
        comment = AddComment.c_str();
    }
    auto names = Names(files);
    // Add takes one flag per file, where check-in takes a single value for all, so the choice is
    // repeated: three files give three equal entries.
    std::vector<int32_t> flags(names.size(), AddFlags);
    return SccSucceeded(Provider.Functions.Add(Context, window, static_cast<int32_t>(names.size()),
                                               names.data(), comment, flags.data(), Options(sccCmdAdd)));
}

bool TSccConnection::Remove(TSccWindow window, const std::vector<std::string>& files, bool silent) {
    if (!Provider.Functions.Remove) return false;
    const char* comment = nullptr;
    // Short-circuiting matters here: a silent run skips both the comment and the options dialog.
    if (!silent && !CommentOrOptions(window, sccCapRemoveComment, TSccCommentKind::Remove, sccCmdRemove,
                                     RemoveComment, CommentLen, comment))
        return false;
    auto names = Names(files);
    return SccSucceeded(Provider.Functions.Remove(Context, window, static_cast<int32_t>(names.size()),
                                                  names.data(), comment, 0, Options(sccCmdRemove)));
}

bool TSccConnection::History(TSccWindow window, const std::vector<std::string>& files, bool silent) {
    if (!Provider.Functions.History || !OptionsFirst(window, sccCmdHistory, silent)) return false;
    auto names = Names(files);
    return SccSucceeded(Provider.Functions.History(Context, window, static_cast<int32_t>(names.size()),
                                                   names.data(), 0, Options(sccCmdHistory)));
}

bool TSccConnection::Diff(TSccWindow window, const std::string& file) {
    // There is no silent form, so advanced options are always offered first when the provider has
    // them.
    if (!Provider.Functions.Diff || !OptionsFirst(window, sccCmdDiff, false)) return false;
    return SccSucceeded(Provider.Functions.Diff(Context, window, file.c_str(), 0, Options(sccCmdDiff)));
}

bool TSccConnection::Properties(TSccWindow window, const std::string& file) {
    if (!Provider.Functions.Properties || !OptionsFirst(window, sccCmdProperties, false)) return false;
    return SccSucceeded(Provider.Functions.Properties(Context, window, file.c_str()));
}

bool TSccConnection::QueryInfo(const std::vector<std::string>& files, TSccStatusArray& statuses) {
    // Sized and zeroed before anything can fail, so on false the caller still has one status of 0
    // for each file.
    statuses.assign(files.size(), 0);
    if (!Provider.Functions.QueryInfo || files.empty()) return false;
    auto names = Names(files);
    std::vector<int32_t> raw(files.size(), 0);
    if (!SccSucceeded(Provider.Functions.QueryInfo(Context, static_cast<int32_t>(names.size()), names.data(),
                                                   raw.data())))
        return false;
    // The provider's values are translated one by one, so statuses[i] belongs to files[i].
    std::transform(raw.begin(), raw.end(), statuses.begin(), MapSccStatus);
    return true;
}

bool TSccConnection::RunScc(TSccWindow window, const std::vector<std::string>& files) {
    if (!Provider.Functions.RunScc) return false;
    // A list holding one empty name counts as no files; the provider then gets a count of 0 and a
    // null array instead of an empty string.
    const bool none = files.empty() || (files.size() == 1 && files[0].empty());
    auto names = Names(files);
    return SccSucceeded(Provider.Functions.RunScc(
        Context, window, none ? 0 : static_cast<int32_t>(names.size()), none ? nullptr : names.data()));
}
