// Shared by the test suites of the viewer plug-ins: a program folder holding
// one plug-in, a settings store of its own, and the host's plug-in and viewer
// managers as start-up makes them.
#pragma once

#include "entFactory.h"
#include "zvLocation.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"
#include "zvTestViewerHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TPluginProgramTest : public ::testing::Test {
protected:
    TTempFolder temp{"zv-plugin"};
    TTestBoxes boxes;
    TRecordingViewerOwner owner;
    std::unique_ptr<TTestViewerHost> host;
    const TPlugin* plugin = nullptr;
    TViewerInfoRec* viewer = nullptr;

    // The plug-in copied into the program folder as fileName; the store and
    // the entry factory opened. The host is started by StartHost.
    void OpenProgram(const std::string& pluginPath, const std::string& fileName) {
        const std::string program = temp / "program";
        std::filesystem::create_directories(program);
        std::filesystem::copy_file(pluginPath, std::filesystem::path(program) / fileName);
        SetProgramFolderForTesting(program);
        SetMessageBoxPresenter(&boxes);
        InitGlobalSettings(ssIni, temp / "ZV2.ini");
        CreateEntryFactory();
        SetViewerMainWindow(&owner);
    }
    // The host made (again) with the plug-in loaded and its viewer record.
    void StartHost() {
        host.reset();
        host = std::make_unique<TTestViewerHost>();
        ASSERT_EQ(host->plugins->GetCount(), 1) << (boxes.texts.empty() ? "" : boxes.texts.front());
        plugin = &host->plugins->GetPlugin(0);
        viewer = Symbol<TGetZVViewerInfo>("GetZVViewerInfo")(0);
        ASSERT_NE(viewer, nullptr);
    }
    // A viewer of the type made, shown and, when names are given, opened on
    // them; it is closed and freed when the test ends.
    QWidget* ShownViewer(const char* type, const std::vector<std::string>& names = {}) {
        TViewerWindow w = host->viewers->CreateViewer(&owner, type);
        shownViewers.push_back(w);
        host->viewers->ShowViewer(w);
        if (!names.empty()) host->viewers->OpenFiles(w, names, true);
        QCoreApplication::processEvents();
        return static_cast<QWidget*>(w);
    }
    void TearDown() override {
        for (TViewerWindow w : shownViewers) {
            host->viewers->CloseViewer(w);
            host->viewers->FreeViewer(w);
        }
        shownViewers.clear();
        host.reset();
        SetViewerMainWindow(nullptr);
        FreeEntryFactory();
        FreeGlobalSettings();
        SetMessageBoxPresenter(nullptr);
        SetProgramFolderForTesting("");
    }
    std::vector<TViewerWindow> shownViewers;
    // The window requests act makes of the host: (message, lParam) of each
    // next-window and next-different-file request.
    std::vector<std::pair<int32_t, intptr_t>> WindowRequests(const std::function<void()>& act) {
        owner.messages.clear();
        act();
        QCoreApplication::processEvents();
        std::vector<std::pair<int32_t, intptr_t>> sent;
        for (const auto& m : owner.messages)
            if (m.Message == MsgNextWindow || m.Message == MsgNextDifferentFile) sent.emplace_back(m.Message, m.LParam);
        return sent;
    }
    template <class F> F Symbol(const char* name) const { return reinterpret_cast<F>(::dlsym(plugin->Module, name)); }
};

// A plug-in's own message boxes, recorded and answered as a user would:
// questions with the answer set, other boxes with OK.
struct TPluginBoxes {
    std::vector<std::string> texts;
    QMessageBox::StandardButton answer = QMessageBox::No;
    QTimer timer;
    TPluginBoxes() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text().toStdString());
                if (QAbstractButton* button = box->button(answer))
                    button->click();
                else
                    box->done(QMessageBox::Ok);
            }
        });
        timer.start(10);
    }
};
