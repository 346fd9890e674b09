/*
 * Connects FTP site passwords to the desktop secret service, with the preferences list as the
 * fallback for loading. InstallFTPPasswordStore registers two static objects: a keeper that wraps
 * libsecret calls, and a store that the site layer loads, saves and forgets through. A load asks
 * the keeper if one is available and otherwise reads the list, while saves go into the list and
 * then through Preferences.SaveFTPPasswords.
 */
#include "zvFTPPasswords.h"

#include "entFTP.h"
#include "zvLog.h"

#include <libsecret/secret.h>

namespace {

// One attribute: the site key, or ProxySecretKey.
const SecretSchema& Schema() {
    // Built on first use and then shared. The zeroed struct leaves the attribute after "site"
    // without a name, which is how libsecret finds the end of the array.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.tresswick.Zorvane.FTP";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"site", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

// Logs a failed call once per run; the caller falls back.
void Report(GError* error) {
    // One flag serves Get, Put, Remove and RemoveAll, so after the first logged failure the later
    // ones are silent. Report frees the error, so callers must not touch it afterwards; null means
    // success.
    static bool told = false;
    if (!error) return;
    if (!told) LogMessage(std::string("Secret service: ") + error->message, 0);
    told = true;
    g_error_free(error);
}

class TPreferencesPasswordStore : public IFTPPasswordStore {
public:
    bool Load(const std::string& siteKey, std::string& password) override {
        if (ISecretKeeper* keeper = AvailableSecretKeeper()) return keeper->Get(siteKey, password);
        if (Preferences.FTPPasswords.IndexOfName(siteKey) < 0) return false;
        // An empty value names a site whose password a secret service kept.
        password = Preferences.FTPPasswords.GetString(siteKey);
        return !password.empty();
    }
    void Save(const std::string& siteKey, const std::string& password) override {
        Preferences.FTPPasswords.SetString(siteKey, password);
        SaveList();
    }
    void Forget(const std::string& siteKey) override {
        // The keeper is asked to remove the key even when the list has no such site, but the list
        // is written only if an entry was deleted.
        const int32_t index = Preferences.FTPPasswords.IndexOfName(siteKey);
        if (index >= 0) Preferences.FTPPasswords.Delete(index);
        if (ISecretKeeper* keeper = AvailableSecretKeeper()) keeper->Remove(siteKey);
        if (index >= 0) SaveList();
    }

private:
    static void SaveList() {
        // A failed write is logged and not passed on; the change already made to the list is not
        // undone here.
        try {
            Preferences.SaveFTPPasswords();
        } catch (const std::exception& e) {
            LogException(e, 1);
        }
    }
};

TLibsecretKeeper keeper;
TPreferencesPasswordStore store;

} // namespace

bool TLibsecretKeeper::Available() {
    if (available_ < 0) {
        // A lookup that comes back without an error means a service answers.
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(&Schema(), nullptr, &error, "site", "", nullptr);
        if (found) secret_password_free(found);
        // Finding no password still counts as available, since only an error gives 0. The answer
        // stays for the run, so a service that starts later goes unnoticed.
        available_ = error == nullptr;
        if (error) g_error_free(error);
    }
    return available_ == 1;
}

bool TLibsecretKeeper::Get(const std::string& key, std::string& password) {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(&Schema(), nullptr, &error, "site", key.c_str(), nullptr);
    Report(error);
    // Null means either no such item or a failed call; password is left unchanged in both cases.
    if (!found) return false;
    password = found;
    secret_password_free(found);
    return true;
}

bool TLibsecretKeeper::Put(const std::string& key, const std::string& password) {
    GError* error = nullptr;
    const std::string label = "Zorvane FTP password for " + key;
    const gboolean ok =
        secret_password_store_sync(&Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                                   nullptr, &error, "site", key.c_str(), nullptr);
    Report(error);
    return ok;
}

void TLibsecretKeeper::Remove(const std::string& key) {
    GError* error = nullptr;
    secret_password_clear_sync(&Schema(), nullptr, &error, "site", key.c_str(), nullptr);
    Report(error);
}

void TLibsecretKeeper::RemoveAll() {
    GError* error = nullptr;
    // No attribute named: every item of the schema.
    secret_password_clear_sync(&Schema(), nullptr, &error, nullptr);
    Report(error);
}

void InstallFTPPasswordStore() {
    SetSecretKeeper(&keeper);
    SetFTPPasswordStore(&store);
}

void ClearSavedFTPPasswords() {
    Preferences.FTPPasswords.Clear();
    if (ISecretKeeper* k = AvailableSecretKeeper()) {
        const std::string proxy = Preferences.ProxyPassword;
        // This also wipes the proxy item, which shares the schema, so the proxy password is put
        // back afterwards.
        k->RemoveAll();
        // The proxy password is not a site password.
        if (!proxy.empty()) k->Put(ProxySecretKey, proxy);
    }
    Preferences.SaveFTPPasswords();
}
