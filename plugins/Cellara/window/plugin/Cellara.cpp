// Cellara: the data viewer plug-in, from the kit, its engine and its window.
#include "clCompare.h"
#include "frmCellara.h"
#include "psGeneral.h"
#include "zvPluginBase.h"
#include "zvPluginViewer.h"

namespace {

// The static is built by the lambda on the first call and kept, so later calls return a reference
// to the same definition.
const TPluginDefinition& Cellara() {
    static const TPluginDefinition d = [] {
        TPluginDefinition def;
        def.Name = "Cellara";
        def.Company = "Tresswick Software";
        def.VersionText = "2.4.1";
        def.RulesName = "Delimited Text Files";
        def.FileMasks = "*.csv";
        def.CreateForm = []() -> TViewerForm* { return new TCellaraForm; };
        // Compares two files without creating a form. In local mode Files stays null; otherwise it
        // is the host's file services.
        def.CompareFiles = [](const std::string& left, const std::string& right, bool localMode, TProgress& progress) {
            TQuickCompareHost host;
            host.Files = localMode ? nullptr : PluginFileServices();
            // The result is cast unchecked, so the query must answer with a TScriptTextRec.
            host.ScriptText =
                static_cast<const TScriptTextRec*>(QueryHost(KitGetPluginInfo(0, 0xFFFFFFFFu), ZV_HQ_SCRIPT_TEXT));
            return QuickCompareFiles(left, right, localMode, &progress, host);
        };
        def.Pages = {[] { return new TCellaraSettingsPage; }};
        def.LoadSettings = [] {
            LoadHostSettings(PluginSettingsServices());
            LoadDisplaySettings(PluginSettingsServices());
        };
        // Only the display settings are written back; LoadSettings reads the host settings as
        // well.
        def.SaveSettings = [] { SaveDisplaySettings(PluginSettingsServices()); };
        return def;
    }();
    return d;
}

} // namespace

ZV_PLUGIN_EXPORTS(Cellara)
