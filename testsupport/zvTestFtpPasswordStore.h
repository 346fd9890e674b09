// Saved FTP passwords kept in memory, as the desktop's secret service would
// keep them, for tests of what saves and finds site passwords.
#pragma once

#include "entFTP.h"

#include <map>
#include <string>

class TTestPasswordStore : public IFTPPasswordStore {
public:
    bool Load(const std::string& key, std::string& password) override {
        const auto it = saved.find(key);
        if (it == saved.end()) return false;
        password = it->second;
        return true;
    }
    void Save(const std::string& key, const std::string& password) override { saved[key] = password; }
    void Forget(const std::string& key) override { saved.erase(key); }
    std::map<std::string, std::string> saved;
};
