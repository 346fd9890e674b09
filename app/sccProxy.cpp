/*
 * Keeps a list of folder associations and a list of provider connections, and routes each
 * source-control command to the connection found for the path, or for the first of several.
 * AcquireConnection finds or opens a connection and counts the use; ReleaseConnection takes that
 * count back, so the two calls must be paired. One lock guards the lists and use counts and is
 * released before a command runs. A single proxy, created on first use, also serves the local disk
 * through a bridge.
 */
#include "sccProxy.h"

#include "entLocal.h"
#include "zvAtomicFile.h"
#include "zvDataFile.h"
#include "zvFileAPI.h"
#include "zvLog.h"
#include "zvParamList.h"

#include <fstream>
#include <sstream>

namespace {

// The XML form of the associations file; the binary form has no header.
constexpr TDataFileKind SccAssocDataFileKind{
    {'Z', 'V', 'S', 'A'}, "zv_settings\\scc_assoc", "Invalid source control associations file"};
// An associations file larger than this is not one.
constexpr int64_t kMaxAssocFileSize = 16 * 1024 * 1024;

// Matches whole path components, byte by byte: "/src/app" covers itself and "/src/app/x.c" but not
// "/src/apple", whose next character is 'l' and not '/'. An empty folder covers every path.
bool Covers(const std::string& folder, const std::string& path) {
    if (folder.empty()) return true;
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

// Covers expects a slash right after the folder's text, so "/src/" kept as it is would miss
// "/src/a". The root "/" becomes empty, which Covers takes as everything.
std::string WithoutTrailingSlash(std::string folder) {
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

TSccProxy::TSccProxy() {
    TSccProviderList list = LoadProviders();
    // Moving the list moves only the owning pointers; the provider objects stay where they are, so
    // the raw CodeCoopProvider pointer below remains valid.
    Providers = std::move(list.Providers);
    DefaultProvider = list.DefaultProvider;
    CodeCoopProvider = list.CodeCoopProvider;
}

TSccProxy::~TSccProxy() {
    for (size_t i = Connections.size(); i-- > 0;)
        CloseConnection(Connections[i].get());
    // Connections hold references to their providers, so they go before the libraries are
    // unloaded.
    Connections.clear();
    for (auto& p : Providers)
        UnloadSccProvider(p->Functions);
}

int32_t TSccProxy::ProviderCount() const {
    std::lock_guard g(Lock);
    return static_cast<int32_t>(Providers.size());
}

std::vector<std::string> TSccProxy::ProviderNames() const {
    std::lock_guard g(Lock);
    std::vector<std::string> names;
    for (const auto& p : Providers)
        names.push_back(p->Name);
    return names;
}

int32_t TSccProxy::DefaultProviderIndex() const {
    std::lock_guard g(Lock);
    return DefaultProvider;
}

int32_t TSccProxy::AssociationCount() const {
    std::lock_guard g(Lock);
    return static_cast<int32_t>(Associations.size());
}

// Returns a copy, which stays usable after the lock is gone; an index out of range gives an empty
// association.
TSccAssociation TSccProxy::GetAssociation(int32_t index) const {
    std::lock_guard g(Lock);
    if (index < 0 || index >= static_cast<int32_t>(Associations.size())) return {};
    return *Associations[static_cast<size_t>(index)];
}

// The caller holds Lock. The first match in list order wins, not the longest: with "/a" listed
// before "/a/b", the path "/a/b/c" gets "/a".
const TSccAssociation* TSccProxy::FindAssociationLocked(const std::string& path) const {
    for (const auto& a : Associations)
        if (Covers(a->LocalPath, path)) return a.get();
    return nullptr;
}

const TSccAssociation* TSccProxy::FindAssociation(const std::string& path) const {
    std::lock_guard g(Lock);
    return FindAssociationLocked(path);
}

// Records only the provider and the folder; the project fields stay empty until the association is
// configured. A single provider is taken without asking.
bool TSccProxy::AddAssociation(TSccWindow window, const std::string& folder) {
    std::vector<std::string> names = ProviderNames();
    if (names.empty()) return false;
    int32_t index = 0;
    if (names.size() > 1) {
        index = DefaultProviderIndex();
        ISccDialogs* dialogs = GetSccDialogs();
        // The index is checked again after the dialog, since it starts as the default, which can
        // be -1, and is then used to subscript names.
        if (!dialogs || !dialogs->ChooseProvider(window, names, index) || index < 0 ||
            index >= static_cast<int32_t>(names.size()))
            return false;
    }
    auto a = std::make_unique<TSccAssociation>();
    a->Provider = names[static_cast<size_t>(index)];
    a->LocalPath = WithoutTrailingSlash(folder);
    std::lock_guard g(Lock);
    Associations.push_back(std::move(a));
    return true;
}

void TSccProxy::RemoveAssociation(const std::string& path) {
    TSccAssociation* removed = nullptr;
    std::vector<TSccConnection*> bound;
    {
        std::lock_guard g(Lock);
        for (auto it = Associations.begin(); it != Associations.end(); ++it)
            if (Covers((*it)->LocalPath, path)) {
                removed = it->get();
                // Moved aside and not freed, because connections and callers of FindAssociation
                // may still hold the raw pointer.
                RemovedAssociations.push_back(std::move(*it));
                Associations.erase(it);
                break;
            }
        if (!removed) return;
        // Connections are only collected here and released after the block, since ReleaseUse takes
        // Lock itself and may call the provider.
        for (const auto& c : Connections)
            if (c->Association == removed) bound.push_back(c.get());
    }
    for (TSccConnection* c : bound) {
        ReleaseUse(c);
        // No connection keeps the association.
        if (c->Association == removed) {
            // ReleaseUse drops one use only, so a connection with 3 uses would still be bound with
            // 2 left. The project is then closed here whatever the count.
            if (c->Provider.Functions.CloseProject) c->Provider.Functions.CloseProject(c->Context);
            c->Association = nullptr;
        }
    }
}

// Lets the user pick the project while none is open on the connection, then reopens it if the
// connection is in use. The result is that of the browsing, not of the reopening.
bool TSccProxy::ConfigureAssociation(TSccWindow window, const std::string& path) {
    TSccConnection* c = FindConnection(path);
    TSccAssociation* a = nullptr;
    if (c) {
        // Read before the project is closed, so the pointer does not depend on what closing does
        // to the connection's binding.
        a = c->Association;
        c->CloseProject();
    } else {
        {
            std::lock_guard g(Lock);
            a = const_cast<TSccAssociation*>(FindAssociationLocked(path));
        }
        if (!a) return false;
        // Asks for a connection without an association, so that one serving another folder is not
        // disturbed.
        c = OpenConnection(window, a->Provider, true);
        if (!c) return false;
    }
    if (!a) return false;
    const bool result = c->BrowseProject(window, *a);
    int32_t uses;
    {
        std::lock_guard g(Lock);
        uses = c->UseCount;
    }
    // Runs after a cancelled browse too, because the project was closed above and its users still
    // need it.
    if (uses > 0) c->OpenProject(window, a);
    return result;
}

// A missing file counts as no associations. Entries are added to those already present, and only
// after the whole file has been parsed, so an exception leaves the list unchanged.
void TSccProxy::LoadAssociations(const std::string& fileName) {
    if (!FileExists(fileName)) return;
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw EZVException("Cannot open file \"" + fileName + "\"");
    std::string bytes;
    char buffer[65536];
    // The last, short block makes read fail but still leaves a count: 70000 bytes arrive as 65536
    // and then 4464, and the next pass ends the loop with 0.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<size_t>(in.gcount()));
        // Checked per block, so an oversized file is given up at most one buffer past the limit.
        if (static_cast<int64_t>(bytes.size()) > kMaxAssocFileSize)
            throw EZVException(SccAssocDataFileKind.Invalid);
    }
    TParameterList root;
    if (HasXMLExtension(fileName)) {
        ParseDataFileXML(bytes, SccAssocDataFileKind, root);
    } else {
        std::istringstream stream(bytes);
        root.LoadFromStream(stream);
    }
    std::vector<std::unique_ptr<TSccAssociation>> read;
    for (int32_t i = 0; i < root.Count(); ++i) {
        const auto* list = dynamic_cast<const TListParameter*>(root.GetItem(i));
        if (!list) continue;
        const TParameterList* item = &list->List;
        auto a = std::make_unique<TSccAssociation>();
        a->Provider = item->GetStringDef("Provider", {});
        a->User = item->GetStringDef("User", {});
        a->ProjName = item->GetStringDef("ProjName", {});
        a->LocalPath = item->GetStringDef("LocalPath", {});
        a->AuxProjPath = item->GetStringDef("AuxProjPath", {});
        read.push_back(std::move(a));
    }
    std::lock_guard g(Lock);
    for (auto& a : read)
        Associations.push_back(std::move(a));
}

bool TSccProxy::SaveAssociations(const std::string& fileName) const {
    TParameterList root;
    {
        std::lock_guard g(Lock);
        // With no associations left the file is deleted, or the old entries would come back at the
        // next load.
        if (Associations.empty()) {
            if (FileExists(fileName) && !LongDeleteFile(fileName)) return false;
            return true;
        }
        // The tree copies the entries under the lock, so the file can be written without holding
        // it.
        for (const auto& a : Associations) {
            auto item = std::make_unique<TListParameter>("");
            item->List.SetString("Provider", a->Provider);
            item->List.SetString("User", a->User);
            item->List.SetString("ProjName", a->ProjName);
            item->List.SetString("LocalPath", a->LocalPath);
            item->List.SetString("AuxProjPath", a->AuxProjPath);
            root.Add(std::move(item));
        }
    }
    const bool xml = HasXMLExtension(fileName);
    bool readOnly = false;
    const TDataFileSave saved = SaveDataFile(fileName, {}, readOnly, true, [&] {
        if (xml) return SerializeDataFile(root, SccAssocDataFileKind, true, 0);
        std::ostringstream out;
        root.SaveToStream(out);
        return out.str();
    });
    return saved == TDataFileSave::Written;
}

// Reuses a connection of the named provider or makes a new one. With unboundOnly, a connection
// that already has an association is passed over, so one provider can have several connections.
// Returns null when the provider is unknown, or fails to load or initialise.
TSccConnection* TSccProxy::OpenConnection(TSccWindow window, const std::string& name, bool unboundOnly) {
    TSccProvider* provider = nullptr;
    bool loaded = false;
    {
        std::lock_guard g(Lock);
        for (const auto& c : Connections)
            if (c->Provider.Name == name && (!unboundOnly || !c->Association)) return c.get();
        for (const auto& p : Providers)
            if (p->Name == name) provider = p.get();
        if (!provider) return nullptr;
        loaded = provider->Functions.Library != nullptr;
    }
    // Loaded into a local table outside the lock; the provider's shared table is filled only under
    // it.
    TSccFunctions functions;
    if (!loaded && !LoadSccProvider(provider->ServerPath, functions)) return nullptr;
    {
        std::lock_guard g(Lock);
        if (!provider->Functions.Library)
            provider->Functions = functions;
        else if (functions.Library)
            UnloadSccProvider(functions); // another thread loaded it meanwhile
        // Counted before InitializeLoaded, which requires a library that is both loaded and
        // counted.
        ++provider->ConnectionCount;
    }
    auto connection = std::make_unique<TSccConnection>(*provider);
    if (!connection->InitializeLoaded(window)) {
        connection->Context = nullptr;
        return nullptr;
    }
    std::lock_guard g(Lock);
    Connections.push_back(std::move(connection));
    // The vector holds owning pointers, so the returned address survives later growth of the list.
    return Connections.back().get();
}

// The caller holds Lock. Connections bound to a covering association come first. The
// CodeCoopProvider's connection is used only if no association covers the path; an associated path
// without a connection gives null, which makes AcquireConnection open one.
TSccConnection* TSccProxy::FindConnectionLocked(const std::string& path) const {
    for (const auto& c : Connections) {
        const TSccAssociation* a = c->Association;
        if (a && Covers(a->LocalPath, path)) return c.get();
    }
    if (CodeCoopProvider && !FindAssociationLocked(path))
        for (const auto& c : Connections)
            if (&c->Provider == CodeCoopProvider) return c.get();
    return nullptr;
}

TSccConnection* TSccProxy::FindConnection(const std::string& path) const {
    std::lock_guard g(Lock);
    return FindConnectionLocked(path);
}

bool TSccProxy::AcquireConnection(TSccWindow window, const std::string& path) {
    TSccAssociation* association = nullptr;
    std::string providerName;
    {
        std::lock_guard g(Lock);
        if (TSccConnection* c = FindConnectionLocked(path)) {
            ++c->UseCount;
            return true;
        }
        association = const_cast<TSccAssociation*>(FindAssociationLocked(path));
        if (association)
            providerName = association->Provider;
        else if (CodeCoopProvider)
            providerName = CodeCoopProvider->Name;
        else
            return false;
    }
    TSccConnection* c = OpenConnection(window, providerName, association != nullptr);
    if (!c) return false;
    // The CodeCoopProvider needs no project opened; the test comes first so that OpenProject is
    // skipped for it.
    const bool result = &c->Provider == CodeCoopProvider || c->OpenProject(window, association);
    if (!result) {
        // Nothing was opened, so there is nothing to close.
        c->Association = nullptr;
        return false;
    }
    std::lock_guard g(Lock);
    ++c->UseCount;
    return true;
}

// With 2 uses the first release leaves the project open and the second closes it. The count stops
// at 0, and the CodeCoopProvider's project is not closed here.
void TSccProxy::ReleaseUse(TSccConnection* connection) {
    if (!connection) return;
    bool close = false;
    {
        std::lock_guard g(Lock);
        if (connection->UseCount > 0) --connection->UseCount;
        close = connection->UseCount == 0 && &connection->Provider != CodeCoopProvider;
    }
    // Outside the lock, so that other threads need not wait for the provider.
    if (close) connection->CloseProject();
}

void TSccProxy::ReleaseConnection(const std::string& path) {
    ReleaseUse(FindConnection(path));
}

uint8_t TSccProxy::CapabilitiesFor(const std::string& path) const {
    std::lock_guard g(Lock);
    const TSccConnection* c = FindConnectionLocked(path);
    return c ? c->Capabilities : 0;
}

void TSccProxy::CloseConnection(TSccConnection* connection) {
    // Each pass takes one use off, so the loop ends, and the project is closed before the session
    // is.
    while (connection->UseCount > 0)
        ReleaseUse(connection);
    connection->Uninitialize();
}

// The first file decides for the whole list; the others are passed to the same connection without
// a check of their folders.
TSccConnection* TSccProxy::ConnectionFor(const std::vector<std::string>& files) const {
    return files.empty() ? nullptr : FindConnection(files[0]);
}

// Defines a proxy method that forwards to the connection's command; an empty list or a path
// without a connection gives false.
#define ZV_SCC_FILES_COMMAND(name, command)                                                                  \
    bool TSccProxy::name(TSccWindow window, const std::vector<std::string>& files, bool silent) {            \
        TSccConnection* c = ConnectionFor(files);                                                            \
        return c && c->command(window, files, silent);                                                       \
    }
ZV_SCC_FILES_COMMAND(GetFiles, Get)
ZV_SCC_FILES_COMMAND(CheckInFiles, CheckIn)
ZV_SCC_FILES_COMMAND(CheckOutFiles, CheckOut)
ZV_SCC_FILES_COMMAND(UndoCheckOutFiles, UndoCheckOut)
ZV_SCC_FILES_COMMAND(AddFiles, Add)
ZV_SCC_FILES_COMMAND(RemoveFiles, Remove)
#undef ZV_SCC_FILES_COMMAND

bool TSccProxy::CheckInFile(TSccWindow window, const std::string& file, bool silent) {
    return CheckInFiles(window, {file}, silent);
}

bool TSccProxy::CheckOutFile(TSccWindow window, const std::string& file, bool silent) {
    return CheckOutFiles(window, {file}, silent);
}

bool TSccProxy::UndoCheckOutFile(TSccWindow window, const std::string& file, bool silent) {
    return UndoCheckOutFiles(window, {file}, silent);
}

bool TSccProxy::ShowDiff(TSccWindow window, const std::string& file) {
    TSccConnection* c = FindConnection(file);
    return c && c->Diff(window, file);
}

bool TSccProxy::ShowProperties(TSccWindow window, const std::string& file) {
    TSccConnection* c = FindConnection(file);
    return c && c->Properties(window, file);
}

bool TSccProxy::ShowHistory(TSccWindow window, const std::vector<std::string>& files) {
    TSccConnection* c = ConnectionFor(files);
    return c && c->History(window, files, false);
}

bool TSccProxy::RunSccApplication(TSccWindow window, const std::string& path) {
    TSccConnection* c = FindConnection(path);
    return c && c->RunScc(window, {path});
}

bool TSccProxy::QueryStatus(const std::vector<std::string>& files, TSccStatusArray& statuses) {
    // Sized and zeroed first, so that callers have one status per file even when no connection is
    // found.
    statuses.assign(files.size(), 0);
    TSccConnection* c = ConnectionFor(files);
    return c && c->QueryInfo(files, statuses);
}

// A failed query reads as status 0; the bridge's method of the same name also reports whether it
// succeeded.
int16_t TSccProxy::QueryFileStatus(const std::string& path) {
    TSccStatusArray statuses;
    QueryStatus({path}, statuses);
    return statuses.empty() ? 0 : statuses[0];
}

// ---- The one proxy and the local disk's bridge ------------------------------------------------

namespace {

// Guards the proxy's creation and destruction, not its use: the reference from GetSccProxy
// outlives the lock, so all use must end before FreeSccProxy.
std::mutex proxyLock;
std::unique_ptr<TSccProxy> proxy;

// Passes a null window, as the bridge's calls carry none.
class TSccProxyBridge : public ISccBridge {
public:
    bool AcquireConnection(const std::string& path) override {
        return GetSccProxy().AcquireConnection(nullptr, path);
    }
    void ReleaseConnection(const std::string& path) override { GetSccProxy().ReleaseConnection(path); }
    bool QueryStatus(const std::vector<std::string>& paths, std::vector<int16_t>& status) override {
        return GetSccProxy().QueryStatus(paths, status);
    }
    bool QueryFileStatus(const std::string& path, int16_t& status) override {
        TSccStatusArray statuses;
        const bool ok = GetSccProxy().QueryStatus({path}, statuses);
        status = statuses.empty() ? 0 : statuses[0];
        return ok;
    }
    uint8_t CapabilitiesFor(const std::string& path) override { return GetSccProxy().CapabilitiesFor(path); }
    // The folder's project may have been closed since it was listed.
    bool CheckOutFile(const std::string& path) override {
        TSccProxy& proxy = GetSccProxy();
        // Takes a use of its own, which opens the project if needed, and gives it back after the
        // check-out whether that succeeded or not.
        if (!proxy.AcquireConnection(nullptr, path)) return false;
        const bool done = proxy.CheckOutFile(nullptr, path, true);
        proxy.ReleaseConnection(path);
        return done;
    }
};

TSccProxyBridge bridge;

} // namespace

TSccProxy& GetSccProxy() {
    std::lock_guard g(proxyLock);
    if (!proxy) proxy = std::make_unique<TSccProxy>();
    return *proxy;
}

void FreeSccProxy() {
    // The bridge goes first, since a disk call arriving after the reset would make GetSccProxy
    // create a new proxy.
    SetSccBridge(nullptr);
    std::lock_guard g(proxyLock);
    proxy.reset();
}

// Creates no proxy; the first call through the bridge does, and only then are the providers
// listed.
void InstallSccBridge() {
    SetSccBridge(&bridge);
}
