// Shared by the libFuzzer targets: a private temporary folder for the input
// file (nothing is written anywhere else), and a read-only walk of a
// settings tree that asks every value in every type.
#pragma once

#include "zvLog.h"
#include "zvSettings.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace fuzzsupport {

// A folder of its own under $TMPDIR (or /tmp), emptied before each input and removed at exit.
class TFuzzFolder {
public:
    TFuzzFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvfuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~TFuzzFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TFuzzFolder(const TFuzzFolder&) = delete;
    TFuzzFolder& operator=(const TFuzzFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Readers may leave files beside the input (a damaged file moved aside, a lock file).
    void Empty() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
            std::filesystem::remove_all(entry.path(), ec);
    }
    // Writes the input as the file name (relative, may hold folders) in the
    // emptied folder; returns its path.
    std::string Put(const std::string& name, const uint8_t* data, size_t size) const {
        Empty();
        const std::string file = File(name);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
        return file;
    }

private:
    std::string path_;
};

// Calls read and swallows the errors a reader may raise for a bad value:
// only crashes, hangs and leaks are findings.
template <typename F>
void Tolerate(F&& read) {
    try {
        read();
    } catch (const std::exception&) {
    }
}

// Asks every value under the open key of store in each type, then descends
// into the subkeys. Store: TZVSettings or TZVRegistry; open(path) opens a
// key for reading and answers whether it could.
template <typename Store, typename Open>
void WalkSettingsKey(Store& store, const std::string& path, int depth, int& budget, Open&& open) {
    if (depth > 16 || --budget < 0) return;
    TStringList values;
    TStringList keys;
    Tolerate([&] {
        if (!open(path)) return;
        struct TClose {
            Store& store;
            ~TClose() {
                Tolerate([&] { store.CloseKey(); });
            }
        } close{store};
        store.GetValueNames(values);
        for (const std::string& name : values) {
            Tolerate([&] { (void)store.ValueExists(name); });
            Tolerate([&] { (void)store.GetDataType(name); });
            Tolerate([&] { (void)store.GetDataSize(name); });
            Tolerate([&] { (void)store.ReadString(name); });
            Tolerate([&] { (void)store.ReadInteger(name); });
            Tolerate([&] { (void)store.ReadBool(name); });
            Tolerate([&] {
                char buffer[64];
                (void)store.ReadBinaryData(name, buffer, sizeof buffer);
            });
        }
        store.GetKeyNames(keys);
    });
    for (const std::string& key : keys)
        WalkSettingsKey(store, path.empty() ? key : path + "\\" + key, depth + 1, budget, open);
}

// Boxes about a damaged file answer nothing and show nothing.
struct TQuietBoxes : IMessageBoxPresenter {
    int Show(const std::string&, TMsgDlgType, TMsgDlgButtons, int) override { return 0; }
    void ShowError(const std::string&, const std::string&) override {}
};
inline void SilenceBoxes() {
    static TQuietBoxes boxes;
    SetMessageBoxPresenter(&boxes);
}

// One input as the file of a settings store of kind (ssIni, ssXML), walked whole.
inline void FuzzSettingsStore(int kind, const std::string& fileName, const uint8_t* data, size_t size) {
    static TFuzzFolder folder;
    const std::string file = folder.Put(fileName, data, size);
    Tolerate([&] {
        std::unique_ptr<TZVSettings> store = CreateSettingsStore(kind, file);
        TSettingsBatchGuard batch(*store);
        int budget = 2000;
        WalkSettingsKey(*store, "", 0, budget, [&](const std::string& path) {
            store->OpenKey(path);
            return true;
        });
    });
}

} // namespace fuzzsupport
