// The Explorer submenu of the folder window over a test application database:
// the applications registered for the files' type, one menu at a time, and
// the chosen application started with the selected paths as its arguments.
#include "folder_window_fixture.h"

#include "zvExplorerMenu.h"

#include <QMenu>

#include <cstdlib>

namespace foldertest {
namespace {

// An application database with one viewer for text files, set up once per
// run: the desktop's database is read once and kept by the process.
struct TTestAppDatabase {
    TTempFolder folder{"zvapps"};
    std::string output = folder / "args.txt";
    TTestAppDatabase() {
        const fs::path apps = folder.Path() / "share" / "applications";
        fs::create_directories(apps);
        const std::string script = folder / "zvtest-viewer";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << output << ".part'\nmv '" << output
                              << ".part' '" << output << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(apps / "zvtest-viewer.desktop")
            << "[Desktop Entry]\nType=Application\nName=ZV Test Viewer\nComment=Shows text files\n"
            << "Exec=" << script << " %F\nMimeType=text/plain;\n";
        // The index the desktop's database tools keep beside the entries.
        std::ofstream(apps / "mimeinfo.cache") << "[MIME Cache]\ntext/plain=zvtest-viewer.desktop;\n";
        const char* dirs = std::getenv("XDG_DATA_DIRS");
        const std::string rest = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
        setenv("XDG_DATA_DIRS", (folder.path() + "/share:" + rest).c_str(), 1);
    }
};

TTestAppDatabase& AppDatabase() {
    static TTestAppDatabase database;
    return database;
}

class ExplorerMenuTest : public TFolderWindowFixture {
protected:
    void BuildTrees() override {
        AppDatabase();
        WriteStateFiles();
    }
    QMenu* Submenu() const { return form->findChild<QMenu*>("Explorer1"); }
    QAction* Item(const char* name) const {
        for (QAction* a : Submenu()->actions())
            if (a->text() == name) return a;
        return nullptr;
    }
};

TEST_F(ExplorerMenuTest, ListsTheRegisteredApplicationAndRunsItWithBothPaths) {
    const int32_t row = RowOf("a.txt");
    Click(row, -100);
    Click(row, 100, Qt::ControlModifier);
    form->UpdateCommands();
    ASSERT_TRUE(form->Action("Explorer1")->isEnabled());
    QMenu* menu = Submenu();
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    ASSERT_NE(Item("ZV Test Viewer"), nullptr);
    EXPECT_NE(Item("Open"), nullptr);
    EXPECT_EQ(Item("ZV Test Viewer")->statusTip().toStdString(), "Shows text files");
    // Opened again before it closed: still one menu.
    const auto count = menu->actions().size();
    emit menu->aboutToShow();
    EXPECT_EQ(menu->actions().size(), count);

    Item("ZV Test Viewer")->trigger();
    emit menu->aboutToHide();
    const std::string output = AppDatabase().output;
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(output); }));
    EXPECT_EQ(ReadFile(output), (left() / "a.txt").string() + "\n" + (right() / "a.txt").string() + "\n");
    fs::remove(output);
    // Thrown away once the menu has closed; built afresh on the next opening.
    ASSERT_TRUE(PumpUntil([&] { return menu->isEmpty(); }));
    emit menu->aboutToShow();
    EXPECT_EQ(menu->actions().size(), count);
}

} // namespace
} // namespace foldertest
