// A second process for the settings tests: reads and writes values of a
// settings store, or fills a registry key, so the tests can check what
// another copy of the program sees.
//
//   settings_probe store KIND LOCATION (write KEY TYPE NAME VALUE | read KEY TYPE NAME)...
//   settings_probe regfill KEYPATH PREFIX COUNT
//
// TYPE is bool, string, integer, int64 or binary; strings and binary values
// travel as hexadecimal text. A read prints one line: the value, or "absent".

#include "zvRegistry.h"
#include "zvSettings.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

std::string ReadValue(TZVSettings& store, const std::string& type, const std::string& name) {
    if (!store.ValueExists(name)) return "absent";
    if (type == "bool") return store.ReadBool(name) ? "1" : "0";
    if (type == "integer") return std::to_string(store.ReadInteger(name));
    if (type == "int64") return std::to_string(store.ReadInt64(name));
    if (type == "string") {
        std::string s = store.ReadString(name);
        return SettingsBinToHex(s.data(), s.size());
    }
    std::string bytes(size_t(std::max(store.GetDataSize(name), 0)), '\0');
    bytes.resize(size_t(store.ReadBinaryData(name, bytes.data(), int32_t(bytes.size()))));
    return SettingsBinToHex(bytes.data(), bytes.size());
}

void WriteValue(TZVSettings& store, const std::string& type, const std::string& name,
                const std::string& value) {
    if (type == "bool")
        store.WriteBool(name, value == "1");
    else if (type == "integer")
        store.WriteInteger(name, int32_t(std::stol(value)));
    else if (type == "int64")
        store.WriteInt64(name, std::stoll(value));
    else if (type == "string")
        store.WriteString(name, SettingsHexToBin(value));
    else {
        std::string bytes = SettingsHexToBin(value);
        store.WriteBinaryData(name, bytes.data(), int32_t(bytes.size()));
    }
}

int RunStore(int argc, char** argv) {
    if (argc < 4) return 1;
    auto store = CreateSettingsStore(std::stoi(argv[2]), argv[3]);
    for (int i = 4; i < argc;) {
        std::string op = argv[i];
        if (op == "write" && i + 4 < argc) {
            TSettingsKeyGuard key(*store, argv[i + 1]);
            WriteValue(*store, argv[i + 2], argv[i + 3], argv[i + 4]);
            key.Close();
            i += 5;
        } else if (op == "read" && i + 3 < argc) {
            TSettingsKeyGuard key(*store, argv[i + 1]);
            std::cout << ReadValue(*store, argv[i + 2], argv[i + 3]) << "\n";
            key.Close();
            i += 4;
        } else {
            return 1;
        }
    }
    return 0;
}

int RunRegFill(int argc, char** argv) {
    if (argc != 5) return 1;
    TZVRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKey(argv[2], true)) return 2;
    int count = std::stoi(argv[4]);
    for (int i = 0; i < count; ++i)
        reg.WriteInteger(argv[3] + std::to_string(i), i);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 2 && std::strcmp(argv[1], "store") == 0) return RunStore(argc, argv);
        if (argc >= 2 && std::strcmp(argv[1], "regfill") == 0) return RunRegFill(argc, argv);
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
}
