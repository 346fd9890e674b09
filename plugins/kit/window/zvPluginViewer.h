// The plug-in side of the viewer interface with its windows: the four
// exports and the entries of the plug-in's records, each routed to the
// viewer form of the window handle the host passes. A plug-in supplies only
// its definition (names, viewer form, option pages, settings, comparison)
// and states ZV_PLUGIN_EXPORTS once.
#pragma once

#include "zvPluginApi.h"
#include "zvProgress.h"

#include <QWidget>

class QAction;
class QMenu;
class QMenuBar;

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

// A viewer window of the plug-in. The kit keeps every open one and routes
// the host's calls on its window to it.
class TViewerForm : public QWidget {
    Q_OBJECT
public:
    TViewerForm();
    ~TViewerForm() override;

    std::string LeftName, RightName;
    bool Closed = false;       // the window really closed
    bool CheckPending = false; // check the files when next activated

    // Compare both files' size and time with those at load and offer to reload.
    virtual void CheckFiles() {}
    // Take over changed settings.
    virtual void ApplySettings() {}
    virtual void LoadFiles(const std::string& left, const std::string& right, uint16_t firstDiffCode,
                           bool localMode) = 0;
    virtual int32_t GetReadOnlyAll(int32_t) { return 0; }
    virtual void SetReadOnlyAll(int32_t, int32_t) {}
    virtual int32_t GetReadOnly(int32_t, int32_t) { return 0; }
    virtual void SetReadOnly(int32_t, int32_t, int32_t) {}

    // The viewer type's record with the host's entries (ReportResult, ...).
    static const TViewerInfoRec& Host();
    // Runs a handler of the form; an exception in it is reported as the
    // plug-in's exception report instead of reaching the event loop.
    void Guarded(const std::function<void()>& handler);

protected:
    // Whether the window may close now.
    virtual bool CanClose() { return true; }
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
};

// The base of each plug-in's option page: a borderless child that fills the
// options dialog's sheet; its window title is the tab's caption.
class TPropertySheet : public QWidget {
    Q_OBJECT
public:
    TPropertySheet();
    // Store the page's controls into the settings.
    virtual void ApplySettings() {}
    // Tells the host's options dialog that a control of the page changed, so
    // that its Apply button is enabled; call it from the change handlers.
    void PageChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

struct TPluginDefinition {
    std::string Name, Company, VersionText, RulesName, FileMasks;
    // Property entries reach the form; without, the getters answer 0.
    bool RoutesProperties = true;
    // The host's first-difference code reaches LoadFiles; without, 1.
    bool PassesFirstDiffCode = true;
    std::function<TViewerForm*()> CreateForm;
    // The comparison without window; empty: the host never asks for one.
    std::function<uint16_t(const std::string& left, const std::string& right, bool localMode,
                           TProgress& progress)>
        CompareFiles;
    std::vector<std::function<TPropertySheet*()>> Pages;
    std::function<void()> LoadSettings, SaveSettings;
};

// The host's services, once OnLoadDone has run; nullptr before or when the
// host has none.
const TFileServicesRec* PluginFileServices();
const TSettingsServicesRec* PluginSettingsServices();
const TPluginDefinition& PluginDefinition();

// How the kit shows its boxes; tests replace it. Kinds: warning, error,
// information.
enum class TPluginBox { Warning, Error, Information };
using TPluginBoxPresenter = std::function<void(TPluginBox kind, const std::string& text)>;
void SetPluginBoxPresenter(TPluginBoxPresenter presenter);
void ShowPluginBox(TPluginBox kind, const std::string& text);

// For a system-level failure (a failed system call, no memory, a bad cast):
// "<module> v<a.b.c.d>", a new line and the message; else the message.
std::string FormatExceptionReport(const std::exception& e);
// The report in an error box.
void ShowPluginException(const std::exception& e);
void ShowAboutBox(QWidget* owner);
// The handle the host's loader gave this plug-in's library, for the host's
// calls that name the plug-in (its options); nullptr when it has none.
void* PluginModuleHandle();

// ---- What ZV_PLUGIN_EXPORTS forwards to -------------------------------------------------

void KitRegisterDefinition(const TPluginDefinition& (*definition)());
TPluginInfoRec* KitGetPluginInfo(uint32_t minVersion, uint32_t maxVersion) noexcept;
TPropertiesInfoRec* KitGetPropertiesInfo() noexcept;
TViewerInfoRec* KitGetViewerInfo(int32_t index) noexcept;
void KitOnLoadDone() noexcept;

#define ZV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
// The four exports of a viewer plug-in, built on the definition that fn returns.
#define ZV_PLUGIN_EXPORTS(fn)                                                                                \
    namespace {                                                                                              \
    [[maybe_unused]] const bool zvDefinitionRegistered = (KitRegisterDefinition(fn), true);                  \
    }                                                                                                        \
    ZV_PLUGIN_EXPORT TPluginInfoRec* GetZVPluginInfo(uint32_t minVersion, uint32_t maxVersion) noexcept {    \
        return KitGetPluginInfo(minVersion, maxVersion);                                                     \
    }                                                                                                        \
    ZV_PLUGIN_EXPORT TPropertiesInfoRec* GetZVPropertiesInfo() noexcept {                                    \
        return KitGetPropertiesInfo();                                                                       \
    }                                                                                                        \
    ZV_PLUGIN_EXPORT TViewerInfoRec* GetZVViewerInfo(int32_t index) noexcept {                               \
        return KitGetViewerInfo(index);                                                                      \
    }                                                                                                        \
    ZV_PLUGIN_EXPORT void OnLoadDone() noexcept {                                                            \
        KitOnLoadDone();                                                                                     \
    }
