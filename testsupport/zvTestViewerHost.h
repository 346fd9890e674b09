// Shared by the test suites of the layers above the plug-in host.
#pragma once

#include "viewManager.h"
#include "zvPlugin.h"

#include <memory>

// The plug-in host and viewer manager as start-up makes them: the plug-ins
// of the program folder loaded, their viewer types registered; the
// destructor takes both down again, the viewers first.
struct TTestViewerHost {
    std::unique_ptr<TZVPluginManager> plugins = std::make_unique<TZVPluginManager>();
    std::unique_ptr<TZVViewerManager> viewers;

    TTestViewerHost() {
        plugins->LoadPlugins();
        PluginManager = plugins.get();
        viewers = std::make_unique<TZVViewerManager>();
        ViewerManager = viewers.get();
        viewers->RegisterHandlers();
    }
    ~TTestViewerHost() {
        ViewerManager = nullptr;
        viewers.reset();
        PluginManager = nullptr;
        plugins.reset();
    }
    TTestViewerHost(const TTestViewerHost&) = delete;
    TTestViewerHost& operator=(const TTestViewerHost&) = delete;
};
