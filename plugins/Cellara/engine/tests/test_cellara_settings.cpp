/*
 * Checks how the plugin's settings travel between the copy in memory and the host's settings
 * store. Each test runs on a fresh ini file, loads or saves through the services record and then
 * looks at CellaraSettings. The copy in memory outlives a single test, so the fixture puts the
 * defaults back both before and after each one.
 */
#include "clSettings.h"

#include "entFactory.h"
#include "zvPlugin.h"
#include "zvPluginBase.h"
#include "zvSettings.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

namespace {

// The host's settings store over an ini file in a temporary folder.
class CellaraHostSettings : public ::testing::Test {
protected:
    TTempFolder temp{"zv-cellara"};
    TSettingsServicesRec services{};
    void SetUp() override {
        // The store is opened before a test can load from it; TearDown frees the factory and the
        // store in the opposite order.
        InitGlobalSettings(ssIni, temp / "ZV2.ini");
        CreateEntryFactory();
        FillSettingsServices(services);
        SetCellaraSettings(TCellaraSettings{});
    }
    void TearDown() override {
        SetCellaraSettings(TCellaraSettings{});
        FreeEntryFactory();
        FreeGlobalSettings();
    }
};

TEST_F(CellaraHostSettings, AbsentValuesKeepTheirDefaults) {
    LoadDisplaySettings(&services);
    LoadViewerSettings(&services);
    LoadHostSettings(&services);
    const TCellaraSettings s = CellaraSettings();
    const TCellaraSettings d;
    EXPECT_EQ(s.Colors, d.Colors);
    EXPECT_EQ(s.DisplayFilter, 15);
    EXPECT_EQ(s.OtherDelimiter, u';');
    EXPECT_EQ(s.WalkMode, 2);
    EXPECT_EQ(s.VisTab, 187);
    LoadDisplaySettings(nullptr); // no store: nothing changes
    EXPECT_EQ(CellaraSettings().ViewerFont, "Courier New;9");
}

TEST_F(CellaraHostSettings, ReadsTheStoredValues) {
    {
        TPluginSettingsKey key(&services, "\\Plugins\\Cellara");
        // The B sets the third member of the colour pair; "Text3" has no letters, so its flags
        // keep their defaults.
        key.WriteString("Text2", "$00FF00;$000000;B");
        key.WriteString("Text3", "$123456;$654321");
        key.WriteBool("ShowLeftOnly", false);
        // Stored as a character code: 124 is u'|'.
        key.WriteInteger("OtherDelimiter", 124);
        key.WriteString("AutoReportFolder", "/data/out");
    }
    {
        // WalkMode is read from the host's own key, not from the plugin's.
        TPluginSettingsKey key(&services, "\\Settings");
        key.WriteInteger("WalkMode", 0);
    }
    LoadDisplaySettings(&services);
    LoadViewerSettings(&services);
    LoadHostSettings(&services);
    const TCellaraSettings s = CellaraSettings();
    EXPECT_EQ(s.Colors[swMismatch], (TColorPair{0x00FF00, 0, true, false})); // "Text2"
    EXPECT_EQ(s.Colors[swOrphan], (TColorPair{0x123456, 0x654321}));          // "Text3"
    // A false ShowLeftOnly clears its own bit alone; the absent values leave the other bits of 15
    // set.
    EXPECT_EQ(s.DisplayFilter, 15 & ~dfLeftOnly);
    EXPECT_EQ(s.OtherDelimiter, u'|');
    EXPECT_EQ(s.AutoReportFolder, "/data/out");
    EXPECT_EQ(s.WalkMode, 0);
}

TEST_F(CellaraHostSettings, SaveAndLoadRoundTrip) {
    TCellaraSettings s;
    s.Colors[swSimilar] = {0x010203, 0x040506, false, true};
    s.UseStripes = true;
    s.ViewerFont = "Mono;11";
    s.DisplayFilter = dfMatch | dfMismatch;
    s.SimilarAreExact = true;
    s.OtherEscape = u'`';
    s.ReportFont2 = "Serif;12";
    SetCellaraSettings(s);
    SaveDisplaySettings(&services);
    SaveViewerSettings(&services);
    // Back to the defaults, so that what is checked below has to come from the store.
    SetCellaraSettings(TCellaraSettings{});
    LoadDisplaySettings(&services);
    LoadViewerSettings(&services);
    const TCellaraSettings back = CellaraSettings();
    EXPECT_EQ(back.Colors, s.Colors);
    EXPECT_TRUE(back.UseStripes);
    EXPECT_EQ(back.ViewerFont, "Mono;11");
    EXPECT_EQ(back.DisplayFilter, dfMatch | dfMismatch);
    EXPECT_TRUE(back.SimilarAreExact);
    EXPECT_EQ(back.OtherEscape, u'`');
    EXPECT_EQ(back.ReportFont2, "Serif;12");
}

} // namespace
