// Saved FTP passwords: in the desktop secret service (libsecret) when one
// answers, else scrambled in the program's settings; passwords not saved
// live for the run only (kept by the FTP site layer).
#pragma once

#include "zvPrefs.h"

#include <string>

// The secret service through libsecret; whether it answers is asked once.
class TLibsecretKeeper : public ISecretKeeper {
public:
    bool Available() override;
    bool Get(const std::string& key, std::string& password) override;
    bool Put(const std::string& key, const std::string& password) override;
    void Remove(const std::string& key) override;
    void RemoveAll() override;

private:
    int available_ = -1; // -1 not asked yet
};

// Installs the libsecret keeper for the preferences and the password store
// of the FTP sites. Called once at start-up.
void InstallFTPPasswordStore();
// "Clear Passwords": every saved site password, wherever it is kept.
void ClearSavedFTPPasswords();
