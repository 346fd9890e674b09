// The program's single entry to source control: the installed providers, the
// folder-to-project associations (kept in the associations file) and one
// connection per bound project with a use count. Callable from any thread:
// one mutex guards the lists and counts and is never held across a call into
// a provider, which may show dialogs on the main thread.
#pragma once

#include "sccConnection.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TSccProxy {
public:
    TSccProxy();
    ~TSccProxy();
    TSccProxy(const TSccProxy&) = delete;
    TSccProxy& operator=(const TSccProxy&) = delete;

    int32_t ProviderCount() const;
    std::vector<std::string> ProviderNames() const;
    int32_t DefaultProviderIndex() const;
    int32_t AssociationCount() const;
    // A copy: the list may change on another thread.
    TSccAssociation GetAssociation(int32_t index) const;

    // Covers the path when the path equals its folder or continues it with
    // "/"; an empty folder covers every path. Null when none covers it.
    const TSccAssociation* FindAssociation(const std::string& path) const;
    bool AddAssociation(TSccWindow window, const std::string& folder);
    void RemoveAssociation(const std::string& path);
    bool ConfigureAssociation(TSccWindow window, const std::string& path);

    // Decoding errors pass to the caller; nothing when the file is missing.
    void LoadAssociations(const std::string& fileName);
    // Written through a temporary file under the file's lock; with no
    // association the file is deleted. False when it could not be written.
    bool SaveAssociations(const std::string& fileName) const;

    TSccConnection* OpenConnection(TSccWindow window, const std::string& providerName, bool unboundOnly);
    TSccConnection* FindConnection(const std::string& path) const;

    bool AcquireConnection(TSccWindow window, const std::string& path);
    void ReleaseConnection(const std::string& path);
    void ReleaseUse(TSccConnection* connection);
    uint8_t CapabilitiesFor(const std::string& path) const;

    bool GetFiles(TSccWindow window, const std::vector<std::string>& files, bool silent);
    bool CheckInFiles(TSccWindow window, const std::vector<std::string>& files, bool silent);
    bool CheckOutFiles(TSccWindow window, const std::vector<std::string>& files, bool silent);
    bool UndoCheckOutFiles(TSccWindow window, const std::vector<std::string>& files, bool silent);
    bool AddFiles(TSccWindow window, const std::vector<std::string>& files, bool silent);
    bool RemoveFiles(TSccWindow window, const std::vector<std::string>& files, bool silent);
    bool CheckInFile(TSccWindow window, const std::string& file, bool silent);
    bool CheckOutFile(TSccWindow window, const std::string& file, bool silent);
    bool UndoCheckOutFile(TSccWindow window, const std::string& file, bool silent);
    bool ShowDiff(TSccWindow window, const std::string& file);
    bool ShowProperties(TSccWindow window, const std::string& file);
    bool ShowHistory(TSccWindow window, const std::vector<std::string>& files);
    bool RunSccApplication(TSccWindow window, const std::string& path);
    int16_t QueryFileStatus(const std::string& path);
    bool QueryStatus(const std::vector<std::string>& files, TSccStatusArray& statuses);

private:
    TSccConnection* FindConnectionLocked(const std::string& path) const;
    const TSccAssociation* FindAssociationLocked(const std::string& path) const;
    void CloseConnection(TSccConnection* connection);
    TSccConnection* ConnectionFor(const std::vector<std::string>& files) const;

    mutable std::mutex Lock;
    std::vector<std::unique_ptr<TSccProvider>> Providers;
    int32_t DefaultProvider = -1;
    TSccProvider* CodeCoopProvider = nullptr;
    // Associations and connections are never freed while the proxy lives,
    // so that a pointer handed out stays valid on every thread.
    std::vector<std::unique_ptr<TSccAssociation>> Associations;
    std::vector<std::unique_ptr<TSccAssociation>> RemovedAssociations;
    std::vector<std::unique_ptr<TSccConnection>> Connections;
};

// The one proxy, created on first use.
TSccProxy& GetSccProxy();
// Frees it (program end, tests); the next GetSccProxy reads the registry again.
void FreeSccProxy();
// Lets the local disk reach the proxy for statuses and silent check-outs.
void InstallSccBridge();
