// The viewer plug-in host: finds the .zvp libraries in the program folder,
// agrees the interface version with each, hands them the host's query
// function and keeps them loaded until the program ends.
#pragma once

#include "zvPluginApi.h"
#include "zvPluginBlocks.h"
#include "zvServices.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum TPluginFlags : uint8_t { pfHasRulesClass = 1, pfHasViewers = 2, pfHasContainer = 4 };

// One loaded plug-in; its records belong to the plug-in.
struct TPlugin {
    void* Module = nullptr;
    TPluginInfoRec* Info = nullptr;
    TPropertiesInfoRec* Properties = nullptr;
    uint8_t Flags = 0;
    std::string Name, Company, VersionText;
    std::string FileName; // without folder, as found
};

class TZVPluginManager final : public TPluginManager {
public:
    TZVPluginManager() = default;
    // OnUnload and unload of every plug-in, in load order.
    ~TZVPluginManager() override;
    TZVPluginManager(const TZVPluginManager&) = delete;
    TZVPluginManager& operator=(const TZVPluginManager&) = delete;

    // Once per run; a second call does nothing.
    void LoadPlugins() override;
    int GetCount() override;
    const TPlugin& GetPlugin(int index) const { return *(*plugins_)[index]; }

private:
    // Loads one file; raises with the text that the warning box shows.
    void LoadOne(const std::string& path, const std::string& fileName);

    std::optional<std::vector<std::unique_ptr<TPlugin>>> plugins_;
};

// The manager of the run when it is the plug-in host; nullptr otherwise.
TZVPluginManager* LoadedPluginManager();

// Calls the plug-in's about box when it has one.
void ShowPluginAbout(const TPlugin& plugin);

// The host's query: 1 settings, 2 file services, 4 program information,
// 0x8001 the script text; only the low 16 bits of code count; nil otherwise.
void* HostQuery(uint32_t code) noexcept;

// Points the script text record at a text that stays alive for the run.
void SetHostScriptText(const char* text) noexcept;

// Fill the service records; the plug-in manager calls them before the
// first plug-in loads.
void FillSettingsServices(TSettingsServicesRec& rec);
void FillFileServices(TFileServicesRec& rec);
