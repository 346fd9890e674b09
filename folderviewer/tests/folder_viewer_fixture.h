// The folder window with a viewer manager of its own and the text window
// installed: shared by the tests that open pairs from the listing.
#pragma once

#include "folder_window_fixture.h"

#include "frmFileViewer.h"
#include "fvViewerWindows.h"
#include "viewManager.h"
#include "zvTestViewerHost.h"

#include <QMenu>
#include <QTimer>

#include <functional>
#include <memory>

namespace foldertest {

class TViewerPairsFixture : public TFolderWindowFixture {
protected:
    void SetUp() override {
        host_ = std::make_unique<TTestViewerHost>();
        TFolderWindowFixture::SetUp();
    }
    void TearDown() override {
        // The viewers go before the window they report to.
        if (TZVViewerManager* vm = LoadedViewerManager())
            while (vm->GetViewerCount() > 0) vm->FreeViewer(vm->GetViewerWindow(0));
        TFolderWindowFixture::TearDown();
        host_.reset();
    }
    void ConfigurePreferences() override {
        Preferences.AllowMultipleViewers = multiple_;
        Preferences.WalkBeep = false;
    }

    TZVViewerManager& viewers() const { return *host_->viewers; }
    TFileViewerForm& Viewer(int32_t i) const { return FileViewerOf(viewers().GetViewerWindow(i)); }
    TStringList FilesOf(int32_t i) const {
        TStringList files;
        viewers().GetFiles(viewers().GetViewerWindow(i), files);
        return files;
    }
    void WaitCompared(int32_t i) {
        ASSERT_TRUE(PumpUntil([&] { return Viewer(i).IsLoaded() && !Viewer(i).IsComparing(); }));
    }
    void DoubleClick(const std::string& path) {
        const QPoint at = RowPoint(RowOf(path), -100);
        QTest::mouseClick(form->Listing->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(form->Listing->viewport(), Qt::LeftButton, {}, at);
    }
    // Makes the row of `path` current and selects it on `sides`.
    void Select(const std::string& path, int32_t sides) {
        const int32_t row = RowOf(path);
        ASSERT_GE(row, 0) << path;
        form->Listing->SetItemIndex(row);
        list().SelectRange(row, row, sides);
    }
    // Marks `from` on the left for Compare To, right-clicks `to` and returns the
    // items the menu offers there ("-" for a separator); `pick` then answers the menu.
    QStringList CompareToMenuOffered(const std::string& from, const std::string& to,
                                     const std::function<void(QMenu*)>& pick) {
        list().ClearSelection();
        Select(from, 1);
        form->CompareToClick();
        EXPECT_TRUE(form->CompareToPending());
        QStringList offered;
        QTimer::singleShot(50, [&] {
            auto* menu = form->findChild<QMenu*>("CompareToMenu");
            ASSERT_TRUE(menu && menu->isVisible());
            for (QAction* a : menu->actions())
                offered << (a->isSeparator() ? QStringLiteral("-") : a->text());
            pick(menu);
        });
        Click(RowOf(to), 100, {}, Qt::RightButton);
        return offered;
    }
    std::string L(const std::string& name) const { return (left() / name).string(); }
    std::string R(const std::string& name) const { return (right() / name).string(); }

    bool multiple_ = true;
    TFileViewerWindowsInstaller windows_;
    std::unique_ptr<TTestViewerHost> host_;
};

} // namespace foldertest
