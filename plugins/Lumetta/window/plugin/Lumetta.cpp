// Lumetta: the picture viewer plug-in, from the kit and its window.
#include "frmLumetta.h"
#include "lmCompare.h"
#include "lmSettings.h"
#include "lmSettingsPage.h"
#include "zvPluginViewer.h"
#include "zvWindowHelpers.h"

#include <QGuiApplication>
#include <QPalette>

namespace {

const TPluginDefinition& Lumetta() {
    static const TPluginDefinition d = [] {
        TPluginDefinition def;
        def.Name = "Lumetta";
        def.Company = "Tresswick Software";
        def.VersionText = "2.3.2";
        def.RulesName = "Image Files";
        def.FileMasks = "*.jfif;*.jpg;*.jpe;*.jpeg;*.bmp;*.rle;*.dib;*.png;*.ico;*.tif;*.tiff;*.fax;*.bw;*.rgb;*.rgba;"
                        "*.sgi;*.cel;*.pic;*.tga;*.vst;*.icb;*.vda;*.win;*.pcx;*.pcc;*.scr;*.pcd;*.ppm;*.pgm;*.pbm;"
                        "*.cut;*.pal;*.rla;*.rpf;*.psd;*.pdd;*.psp;*.wmf;*.emf";
        def.RoutesProperties = false;
        def.PassesFirstDiffCode = false;
        def.CreateForm = []() -> TViewerForm* { return new TLumettaForm; };
        def.CompareFiles = [](const std::string& left, const std::string& right, bool localMode, TProgress&) {
            return LumettaCompareFiles(left, right, localMode, PluginFileServices(), PluginSettingsServices());
        };
        def.Pages = {[] { return new TLumettaSettingsPage; }};
        def.LoadSettings = [] {
            // Worker threads read no palette: the button face is taken here, on the main thread.
            // A run without a display has no palette: the usual face stays.
            if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
                SetSystemButtonFace(static_cast<uint32_t>(QColorToColor(QGuiApplication::palette().color(QPalette::Button))));
            LoadComparisonSettings(PluginSettingsServices());
        };
        def.SaveSettings = [] { SaveComparisonSettings(PluginSettingsServices()); };
        return def;
    }();
    return d;
}

} // namespace

ZV_PLUGIN_EXPORTS(Lumetta)
