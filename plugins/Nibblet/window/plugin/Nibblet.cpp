// Nibblet: the byte viewer plug-in, from the kit and its window.
#include "frmNibblet.h"
#include "nibSettings.h"
#include "nibSettingsPage.h"
#include "zvPluginViewer.h"

namespace {

const TPluginDefinition& Nibblet() {
    // Built on the first call and kept for the life of the module, so the returned reference stays
    // good.
    static const TPluginDefinition d = [] {
        TPluginDefinition def;
        def.Name = "Nibblet";
        def.Company = "Tresswick Software";
        def.VersionText = "2.5";
        def.RulesName = "Binary Files";
        def.FileMasks = "*.bin";
        // Each call makes a new form, as one host can have several viewers open.
        def.CreateForm = []() -> TViewerForm* { return new TNibbletForm; };
        def.Pages = {[] { return new TNibbletSettingsPage; }};
        // The services are fetched at the time of the call, not when the definition is built.
        def.LoadSettings = [] { LoadNibbletSettings(PluginSettingsServices()); };
        def.SaveSettings = [] { SaveNibbletSettings(PluginSettingsServices()); };
        return def;
    }();
    return d;
}

} // namespace

ZV_PLUGIN_EXPORTS(Nibblet)
