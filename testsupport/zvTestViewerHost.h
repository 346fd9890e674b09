// Shared by the test suites of the layers above the plug-in host.
#pragma once

#include "viewManager.h"
#include "entEntries.h"
#include "zvPlugin.h"

#include <memory>
#include <string>
#include <vector>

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

// An owner window that records every message it gets, answering the window
// list and next-window requests as the main window does.
struct TRecordingViewerOwner : IViewerOwner {
    struct TMessage {
        int32_t Message;
        uintptr_t WParam;
        intptr_t LParam;
        std::string Left, Right; // the pair of MsgComparisonResult
    };
    std::vector<TMessage> messages;
    int handle = 0;
    TViewerWindow OwnerWindow() override { return &handle; }
    intptr_t ViewerMessage(int32_t message, uintptr_t wParam, intptr_t lParam) override {
        TMessage m{message, wParam, lParam, {}, {}};
        if (message == MsgComparisonResult) {
            auto** pair = reinterpret_cast<TEntry**>(wParam);
            m.Left = pair[0]->GetFullPath();
            m.Right = pair[1]->GetFullPath();
        }
        messages.push_back(m);
        if (message == MsgGetWindowList) return reinterpret_cast<intptr_t>(MakeViewerWindowList(OwnerWindow()));
        if (message == MsgNextWindow)
            GoToNextWindow(OwnerWindow(), reinterpret_cast<TViewerWindow>(wParam), lParam);
        return 0;
    }
};
