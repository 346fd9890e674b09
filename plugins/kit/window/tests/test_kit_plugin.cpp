// A plug-in built from the kit, loaded by the program's plug-in host and
// driven through the viewer manager as the program drives it.
#include "entFactory.h"
#include "zvLocation.h"
#include "zvPlugin.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"
#include "zvTestPluginProgram.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The cast is unchecked: F must match the exported function's real signature, and a missing name
// yields a null pointer that must not be called.
template <class F> F Sym(void* module, const char* name) {
    return reinterpret_cast<F>(::dlsym(module, name));
}

// A program folder holding the kit's test plug-in, a settings store of its
// own, and the host's plug-in and viewer managers.
class KitPlugin : public TPluginProgramTest {
protected:
    // The order matters: the greeting has to be in the store before StartHost, because the plug-in
    // reads its settings while it is being loaded. The last call empties the box list, so that a
    // test sees only its own boxes.
    void SetUp() override {
        OpenProgram(ZV_KIT_TEST_PLUGIN, "Kitty.zvp");
        {
            // The inner block limits the guard to this one write, and the key is closed before the
            // host starts using the same store.
            TSettingsKeyGuard key(*GlobalSettings, "\\Plugins\\Kitty");
            GlobalSettings->WriteString("Greeting", "hello");
            key.Close();
        }
        StartHost();
        Record("boxes");
    }
    std::string Record(const char* what) {
        // The text is copied into a string here because the library reuses its buffer on the next
        // call.
        return Sym<const char* (*)(const char*)>(plugin->Module, "KittyRecord")(what);
    }
    std::string File(const std::string& name, const std::string& text) {
        const std::string path = temp / name;
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete on disk when the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(KitPlugin, RecordsCarryThePluginsValues) {
    const TPluginInfoRec* info = plugin->Info;
    EXPECT_EQ(info->InterfaceVersion, ZV_PLUGIN_VERSION_2_4);
    EXPECT_EQ(info->Reserved, 4u);
    EXPECT_STREQ(info->Name, "Kitty");
    EXPECT_STREQ(info->Company, "Tresswick Software");
    EXPECT_STREQ(info->VersionText, "2.5");
    EXPECT_EQ(info->Flags, 1);
    EXPECT_NE(info->About, nullptr);
    ASSERT_NE(plugin->Properties, nullptr);
    EXPECT_EQ(plugin->Properties->Version, 0u);
    // Two although the second maker returns null: the count comes from the list of makers, not
    // from pages that could be made.
    EXPECT_EQ(plugin->Properties->PageCount(), 2);

    auto getViewer = Sym<TGetZVViewerInfo>(plugin->Module, "GetZVViewerInfo");
    // The plug-in offers a single viewer, so any index but 0 gets null.
    EXPECT_EQ(getViewer(1), nullptr);
    EXPECT_EQ(getViewer(-1), nullptr);
    EXPECT_EQ(getViewer(0), viewer); // the same record every time
    EXPECT_EQ(viewer->Version, ZV_PLUGIN_VERSION_2_4);
    EXPECT_EQ(viewer->Size, sizeof(TViewerInfoRec));
    EXPECT_STREQ(viewer->Name, "Kitty");
    EXPECT_STREQ(viewer->RulesName, "Kit Files");
    EXPECT_STREQ(viewer->FileMasks, "*.kit");
    EXPECT_EQ(viewer->GetCapabilities(), ZV_VC_LOCAL_FILES | ZV_VC_HOST_FILES);
    EXPECT_NE(viewer->CompareFiles, nullptr);
    EXPECT_NE(viewer->ReportResult, nullptr); // the host wrote its entries
    // The viewer is registered as "Kitty"; finding it in lower case shows that the lookup ignores
    // case.
    EXPECT_NE(host->viewers->FindHandler("kitty"), nullptr);
    // OnLoadDone fetched the services and loaded the settings.
    EXPECT_EQ(Record("greeting"), "hello");
}

// Each library instance negotiates once: 2.4, else 2.2, else 2.1, else nil.
TEST_F(KitPlugin, VersionRangesGiveTheFirstAcceptedVersion) {
    struct {
        uint32_t lo, hi, expected;
    } rows[] = {
        {0x20001, 0x20004, 0x20004}, {0x20001, 0x20003, 0x20002}, {0x20001, 0x20001, 0x20001},
        {0x20005, 0x20009, 0},       {0x20003, 0x20003, 0},
    };
    int n = 0;
    // An offer of 2.1 to 2.3 gets 2.2, because 2.4 lies above its upper end. 2.3 to 2.3 gets
    // nothing, since 2.3 is not a version the plug-in speaks.
    for (const auto& r : rows) {
        const std::string copy = temp / ("copy" + std::to_string(n++) + ".zvp");
        // Loading the same file twice would return the library already in memory with its version
        // settled. A copy under another name is a library of its own, with fresh static data.
        fs::copy_file(ZV_KIT_TEST_PLUGIN, copy);
        void* module = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << ::dlerror();
        TPluginInfoRec* info = Sym<TGetZVPluginInfo>(module, "GetZVPluginInfo")(r.lo, r.hi);
        if (r.expected == 0) {
            EXPECT_EQ(info, nullptr) << std::hex << r.lo;
            // Nothing was made: a later offer that fits still gets a record.
            info = Sym<TGetZVPluginInfo>(module, "GetZVPluginInfo")(0x20001, 0x20002);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->InterfaceVersion, 0x20002u);
        } else {
            ASSERT_NE(info, nullptr) << std::hex << r.lo;
            EXPECT_EQ(info->InterfaceVersion, r.expected);
            // Later calls give the same record, its version not rewritten.
            EXPECT_EQ(Sym<TGetZVPluginInfo>(module, "GetZVPluginInfo")(0x20001, 0x20004), info);
            EXPECT_EQ(info->InterfaceVersion, r.expected);
            // The viewer record follows the version agreed on for the plug-in record, so the two
            // must not be negotiated apart.
            EXPECT_EQ(Sym<TGetZVViewerInfo>(module, "GetZVViewerInfo")(0)->Version, r.expected);
        }
        ::dlclose(module);
    }
}

TEST_F(KitPlugin, ViewersOpenShowTheirFilesAndClose) {
    TZVViewerManager& vm = *host->viewers;
    TViewerWindow w = vm.CreateViewer(&owner, "Kitty");
    // A created viewer exists but stays hidden until ShowViewer, which the next checks depend on.
    ASSERT_NE(w, nullptr);
    auto* form = static_cast<QWidget*>(w);
    EXPECT_FALSE(form->isVisible());
    const std::string a = File("a.kit", "same"), b = File("b.kit", "same");
    const char* names[2] = {a.c_str(), b.c_str()};
    // Goes through the plug-in's record directly, so that the plug-in's own answer is tested and
    // not a precaution of the manager.
    viewer->OpenFiles(w, ZV_OM_LOCAL_FILES, 2, names, ZV_OPEN_AT_TOP);
    EXPECT_EQ(Record("load"), ""); // a hidden viewer loads nothing
    vm.ShowViewer(w);
    EXPECT_TRUE(form->isVisible());
    vm.OpenFiles(w, {a, b}, true);
    // The manager's true arrives as code 2; false arrives as 1, as the exception test below shows.
    // The files count as local either way.
    EXPECT_EQ(Record("load"), a + "|" + b + "|2|local");
    TStringList files;
    vm.GetFiles(w, files);
    EXPECT_EQ(files, (TStringList{a, b}));
    // The array still holds both names; the count of 1 alone must keep the second from being read.
    viewer->OpenFiles(w, ZV_OM_HOST_FILES, 1, names, ZV_OPEN_AT_TOP);
    EXPECT_EQ(Record("load"), a + "||1|host"); // count 1: no right name
    const char* nilNames[2] = {nullptr, b.c_str()};
    // A null name reaches the form as an empty string, so LoadFiles need not cope with null.
    viewer->OpenFiles(w, ZV_OM_LOCAL_FILES, 2, nilNames, ZV_OPEN_AT_TOP);
    EXPECT_EQ(Record("load"), "|" + b + "|1|local");

    // Read-only per side reaches the form.
    vm.SetReadOnly(w, 2, true);
    // Only the side that was set changes: side 2 reads 1 while side 1 stays 0.
    EXPECT_EQ(viewer->GetViewerProperty(w, ZV_VP_READ_ONLY, 2), 1);
    EXPECT_EQ(viewer->GetViewerProperty(w, ZV_VP_READ_ONLY, 1), 0);

    // A window that refuses stays open and says so.
    Record("refuseClose");
    // Three answers are told apart: 0 for a refusal, -1 for a window the plug-in does not know,
    // and another value for a closed one.
    EXPECT_EQ(viewer->CloseViewer(w), 0);
    EXPECT_TRUE(form->isVisible());
    Record("allowClose");
    // Closing hides the window but leaves it in existence, so form may still be asked about its
    // visibility. It is gone only after FreeViewer.
    EXPECT_TRUE(vm.CloseViewer(w));
    EXPECT_FALSE(form->isVisible());
    QCoreApplication::processEvents(); // the closed notice reaches the owner
    bool closedNotice = false;
    for (const auto& m : owner.messages)
        closedNotice |= m.Message == MsgViewerClosed;
    EXPECT_TRUE(closedNotice);
    // From here on both w and form point to a deleted window; w serves below merely as a value to
    // be looked up.
    vm.FreeViewer(w);
    EXPECT_EQ(vm.GetViewerCount(), 0);
    // The freed window is now unknown to the plug-in.
    EXPECT_EQ(viewer->CloseViewer(w), -1);
}

TEST_F(KitPlugin, UnknownWindowsGetNeutralAnswers) {
    // The address of a plain int stands for a window that is not the plug-in's. An entry that used
    // it as a widget without looking it up first would most likely crash here.
    int notOurs = 0;
    ZVWindow bogus = &notOurs;
    EXPECT_EQ(viewer->CloseViewer(bogus), -1);
    // The answer is a valid block with two empty names, not null, so the host can unpack it as
    // usual.
    EXPECT_EQ(BlockToStrings(viewer->GetFiles(bogus)), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(viewer->GetViewerProperty(bogus, ZV_VP_READ_ONLY, 1), 0);
    // These entries return nothing, so the test is that they come back and, as the last line
    // checks, put up no box.
    viewer->ShowViewer(bogus);
    viewer->FreeViewer(bogus);
    viewer->CheckForChanges(bogus);
    viewer->SetViewerProperty(bogus, ZV_VP_READ_ONLY, 1, 1);
    const char* names[1] = {"x"};
    viewer->OpenFiles(bogus, ZV_OM_LOCAL_FILES, 1, names, 1);
    EXPECT_EQ(Record("boxes"), "");
}

// An exception inside an entry: a warning, the neutral answer, and the host
// goes on; on a worker thread no box, a line on standard error and "unknown".
TEST_F(KitPlugin, ExceptionsComeBackAsTheNeutralValue) {
    TZVViewerManager& vm = *host->viewers;
    TViewerWindow w = vm.CreateViewer(&owner, "Kitty");
    vm.ShowViewer(w);
    // The file's name alone makes the form throw; its content plays no part.
    const std::string bad = File("throw.kit", "x"), good = File("good.kit", "x");
    vm.OpenFiles(w, {bad, good}, false);
    EXPECT_EQ(Record("boxes"), "warning: Cannot load " + bad + "\n");
    // The same viewer is used again right after the failure, which shows that the exception left
    // it in working order.
    vm.OpenFiles(w, {good, good}, false);
    EXPECT_EQ(Record("load"), good + "|" + good + "|1|local");

    Record("failCreate");
    // Called directly to see the bare answer: null for a viewer that could not be made, together
    // with the exception's own text as a warning.
    EXPECT_EQ(viewer->CreateViewer(), nullptr);
    EXPECT_EQ(Record("boxes"), "warning: No room for a viewer\n");
    // The switch stays set inside the library until it is turned back, and later creations would
    // fail as well.
    Record("succeedCreate");

    auto* handler = dynamic_cast<TPluginViewerHandler*>(host->viewers->FindHandler("Kitty"));
    ASSERT_NE(handler, nullptr);
    std::atomic<int32_t> cancel{0}, percent{0};
    // Starts as the wrong answer, so that crUnknown can only have come from the call.
    TContentResult result = crSame;
    ::testing::internal::CaptureStderr();
    // The comparison runs off the main thread, where a box must not be shown. Capturing starts
    // before the thread does and ends after join, so the whole message is caught.
    std::thread worker([&] { result = handler->CompareFiles(bad, good, &cancel, &percent); });
    worker.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, crUnknown);
    EXPECT_NE(err.find("Kitty: Cannot compare " + bad), std::string::npos) << err;
    // The error went to standard error alone; the worker left no box behind.
    EXPECT_EQ(Record("boxes"), "");

    // The plug-in still answers afterwards, through the host's files too.
    const std::string other = File("other.kit", "y");
    // Comparing a file with itself gives equal bytes, and the job's Finish brings the percentage
    // to 100.
    std::thread again([&] { result = handler->CompareFiles(good, good, &cancel, &percent); });
    again.join();
    EXPECT_EQ(result, crSame);
    EXPECT_EQ(percent.load(), 100);
    // The contents "x" and "y" differ. This call asks for host files, so the bytes come through
    // the host's stream services instead of directly from disk.
    EXPECT_EQ(viewer->CompareFiles(good.c_str(), other.c_str(), ZV_OM_HOST_FILES,
                                   reinterpret_cast<int32_t*>(&percent),
                                   reinterpret_cast<const int32_t*>(&cancel)),
              ZV_PCR_DIFFERENT);
    // A file that cannot be opened is never "same".
    EXPECT_EQ(viewer->CompareFiles((temp / "missing.kit").c_str(), (temp / "missing.kit").c_str(),
                                   ZV_OM_HOST_FILES, reinterpret_cast<int32_t*>(&percent),
                                   reinterpret_cast<const int32_t*>(&cancel)),
              ZV_PCR_UNKNOWN);
    vm.CloseViewer(w);
    vm.FreeViewer(w);
}

TEST_F(KitPlugin, OptionPagesAreCreatedOnceAppliedAndFreed) {
    TPropertiesInfoRec* props = plugin->Properties;
    QWidget sheet;
    sheet.resize(400, 300);
    // The sheet is the host's container. The page must become its child, not a window of its own,
    // and take over its area.
    auto* page = static_cast<QWidget*>(props->CreatePage(&sheet, 0));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parentWidget(), &sheet);
    EXPECT_EQ(page->windowTitle(), ">Kitty|Kitty Options");
    EXPECT_FALSE(page->isWindow());
    EXPECT_EQ(page->geometry(), sheet.rect());
    // Resized while still hidden: the page has to follow by the time the sheet is shown, and not
    // only when a user drags it.
    sheet.resize(500, 350);
    QCoreApplication::sendPostedEvents();
    sheet.show();
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->size(), QSize(500, 350)); // the page fills its sheet

    // A page number can be in use once at a time. The second request gets null and an error box,
    // and the first page stays in place.
    EXPECT_EQ(props->CreatePage(&sheet, 0), nullptr);
    EXPECT_EQ(Record("boxes"), "error: Property Sheet 0 already exists!\n");
    // Page 1 has a maker that returns null and -1 is out of range; the host gets null for both.
    EXPECT_EQ(props->CreatePage(&sheet, 1), nullptr);
    EXPECT_EQ(props->CreatePage(&sheet, -1), nullptr);

    // A viewer is opened just so that ApplyPages has a form to hand the new settings to.
    TViewerWindow w = host->viewers->CreateViewer(&owner, "Kitty");
    props->ApplyPages();
    EXPECT_EQ(Record("counts"), "0,1,1"); // page stored, form took the settings
    {
        TSettingsKeyGuard key(*GlobalSettings, "\\Plugins\\Kitty");
        // Applying also runs the plug-in's save callback, once: it found no earlier count and
        // wrote 0 + 1.
        EXPECT_EQ(GlobalSettings->ReadInteger("Saved"), 1);
        key.Close();
    }
    // Numbers out of range must be ignored; page 0 is still there for the real FreePage below.
    props->FreePage(-1);
    props->FreePage(5);
    // The guarded pointer turns null when the page is destroyed. No events run in between, so this
    // shows that FreePage deletes at once.
    QPointer<QWidget> guard(page);
    props->FreePage(0);
    EXPECT_TRUE(guard.isNull());
    ASSERT_NE(props->CreatePage(&sheet, 0), nullptr); // made again once freed
    host->viewers->FreeViewer(w);
}

TEST_F(KitPlugin, ChangesAreCheckedWhenTheViewerIsActive) {
    TZVViewerManager& vm = *host->viewers;
    TViewerWindow w = vm.CreateViewer(&owner, "Kitty");
    auto* form = static_cast<QWidget*>(w);
    vm.ShowViewer(w);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    // Activation arrives through the window system's events, so it is waited for. The check below
    // means something only once the viewer has really lost the activation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow() && !form->isActiveWindow(); }));
    vm.CheckForChanges(w);
    EXPECT_EQ(Record("counts"), "0,0,0"); // pending until activated
    other.hide();
    // Activating the viewer is what triggers the check put off above; the events are processed so
    // that the count has changed before it is read.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->isActiveWindow(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(Record("counts"), "1,0,0");
    // Makes sure that the next call meets an active viewer, since otherwise it would be put off
    // like the first one.
    ASSERT_TRUE(form->isActiveWindow());
    vm.CheckForChanges(w); // active: at once
    EXPECT_EQ(Record("counts"), "2,0,0");
    vm.CloseViewer(w);
    vm.FreeViewer(w);
}

} // namespace

