/*
 * Checks the comment and provider dialogs at three depths: built directly from a request, called
 * through the installed ISccDialogs, and reached from a proxy that drives a test provider. A
 * request carries the starting comment and keep flag in, and Store or the Comment call writes the
 * entered values back into it. The dialog calls return only once the dialog closes, so each
 * WhenShown handler is registered before the call that opens its dialog. Tests that install the
 * dialogs remove them at the end, because the installation is shared by the whole process.
 */
#include "dlgScc.h"
#include "zvTempFolder.h"
#include "zvTestDialogs.h"
#include "zvTestScc.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Advanced, MaxLength and EditOptions keep their defaults, so a test that needs them sets them on
// the returned request.
TSccCommentRequest Request(TSccCommentKind kind, std::string comment = {}, bool keep = false) {
    TSccCommentRequest r;
    r.Kind = kind;
    r.Comment = std::move(comment);
    r.Keep = keep;
    return r;
}

TEST(SccCommentDlg, EachKindHasItsCaptionsAndKeepBox) {
    struct Row {
        TSccCommentKind kind;
        const char* caption;
        const char* ok;
        bool keepBox;
    } rows[] = {{TSccCommentKind::CheckIn, "Check In", "Check In", true},
                {TSccCommentKind::CheckOut, "Check Out", "&Check Out", false},
                {TSccCommentKind::Add, "Add", "&Add", true},
                {TSccCommentKind::Remove, "Remove", "&Remove", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.caption);
        // Keep is passed as true for all four kinds, so the check-out and remove rows prove that a
        // set flag does not create the box: KeepOutEdit stays a null pointer there.
        TSccCommentDlg dlg(nullptr, Request(r.kind, "earlier", true));
        // A child of an unshown window reports itself invisible, so without this the check on
        // AdvancedBtn would pass for nothing.
        dlg.show();
        EXPECT_EQ(dlg.windowTitle().toStdString(), r.caption);
        EXPECT_EQ(dlg.OKBtn->text().toStdString(), r.ok);
        EXPECT_TRUE(dlg.OKBtn->isDefault());
        EXPECT_EQ(dlg.KeepOutEdit != nullptr, r.keepBox);
        if (dlg.KeepOutEdit) {
            EXPECT_TRUE(dlg.KeepOutEdit->isChecked());
        }
        EXPECT_EQ(dlg.CommentEdit->toPlainText().toStdString(), "earlier");
        // No option dialog: "&Advanced..." is gone.
        EXPECT_FALSE(dlg.AdvancedBtn->isVisible());
    }
}

TEST(SccCommentDlg, AdvancedRunsTheOptionDialogAndTheCommentKeepsToTheLimit) {
    int edits = 0;
    TSccCommentRequest request = Request(TSccCommentKind::CheckIn);
    request.Advanced = true;
    request.MaxLength = 5;
    // The dialog has no parent here, so a non-null owner can only come from the dialog itself.
    request.EditOptions = [&](TSccWindow owner) {
        EXPECT_NE(owner, nullptr);
        ++edits;
        return true;
    };
    TSccCommentDlg dlg(nullptr, request);
    dlg.show();
    ASSERT_TRUE(dlg.AdvancedBtn->isVisible());
    QTest::mouseClick(dlg.AdvancedBtn, Qt::LeftButton);
    EXPECT_EQ(edits, 1);

    dlg.CommentEdit->setFocus();
    // Eight keys against a limit of 5: "fgh" must be dropped, which leaves "abcde" for Store.
    QTest::keyClicks(dlg.CommentEdit, "abcdefgh");
    QTest::mouseClick(dlg.KeepOutEdit, Qt::LeftButton);
    dlg.Store(request);
    EXPECT_EQ(request.Comment, "abcde");
    EXPECT_TRUE(request.Keep);
}

TEST(SccCommentDlg, TheInstalledDialogsAnswerTheProxy) {
    InstallSccDialogs();
    ISccDialogs* dialogs = GetSccDialogs();
    ASSERT_NE(dialogs, nullptr);
    TSccCommentRequest request = Request(TSccCommentKind::Add, "old");
    WhenShown<TSccCommentDlg>([](TSccCommentDlg* dlg) {
        dlg->CommentEdit->setPlainText("typed");
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    EXPECT_TRUE(dialogs->Comment(nullptr, request));
    EXPECT_EQ(request.Comment, "typed");

    WhenShown<TSccCommentDlg>([](TSccCommentDlg* dlg) {
        QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
    });
    // A cancelled dialog returns false and leaves "typed" from the first call in the request.
    EXPECT_FALSE(dialogs->Comment(nullptr, request));
    EXPECT_EQ(request.Comment, "typed");

    int32_t index = 0;
    WhenShown<TSccChooseProviderDlg>([](TSccChooseProviderDlg* dlg) {
        EXPECT_EQ(dlg->ProviderList->currentRow(), 0);
        dlg->ProviderList->setCurrentRow(1);
        QListWidgetItem* item = dlg->ProviderList->item(1);
        const QPoint at = dlg->ProviderList->visualItemRect(item).center();
        // visualItemRect gives viewport coordinates, so the mouse events go to the viewport and
        // not to the list widget.
        QTest::mouseClick(dlg->ProviderList->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(dlg->ProviderList->viewport(), Qt::LeftButton, {}, at);
        if (dlg->isVisible()) {
            ADD_FAILURE() << "a double click does not choose";
            // Closing the dialog lets the blocked ChooseProvider call return, so a broken double
            // click fails the test instead of hanging it.
            dlg->reject();
        }
    });
    EXPECT_TRUE(dialogs->ChooseProvider(nullptr, {"One", "Two"}, index));
    EXPECT_EQ(index, 1);
    RemoveSccDialogs();
    EXPECT_EQ(GetSccDialogs(), nullptr);
}

// The Qt dialogs answering the proxy for the test provider: what was entered
// at one check-in is offered at the next, and nothing is asked that the
// provider does not offer.
TEST(SccCommentDlg, ThroughTheProxyTheSecondCheckInShowsTheFirstComment) {
    TTempFolder tmp{"zv-sccdlg"};
    TSccRegistry registry{tmp.path()};
    TTestProvider provider{registry.Library("zv_test_scc")};
    ASSERT_TRUE(provider.Loaded());
    InstallSccDialogs();
    TSccProxy& proxy = GetSccProxy();
    WhenShown<TSccChooseProviderDlg>([](TSccChooseProviderDlg* dlg) {
        EXPECT_EQ(dlg->ProviderList->currentItem()->text(), "Test SCC");
        dlg->accept();
    });
    ASSERT_TRUE(proxy.AddAssociation(nullptr, "/p"));
    ASSERT_TRUE(proxy.AcquireConnection(nullptr, "/p/a"));
    // Take empties the log, so the calls made while connecting do not show up in the comparison
    // below.
    provider.Take();

    WhenShown<TSccCommentDlg>([](TSccCommentDlg* dlg) {
        EXPECT_EQ(dlg->CommentEdit->toPlainText(), "");
        EXPECT_FALSE(dlg->KeepOutEdit->isChecked());
        dlg->CommentEdit->setPlainText("first");
        dlg->KeepOutEdit->setChecked(true);
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    EXPECT_TRUE(proxy.CheckInFile(nullptr, "/p/a", false));
    WhenShown<TSccCommentDlg>([](TSccCommentDlg* dlg) {
        EXPECT_EQ(dlg->CommentEdit->toPlainText(), "first");
        EXPECT_TRUE(dlg->KeepOutEdit->isChecked());
        EXPECT_FALSE(dlg->AdvancedBtn->isVisible()); // no capability 0x40
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    EXPECT_TRUE(proxy.CheckInFile(nullptr, "/p/a", false));
    // The second check-in typed nothing, yet its log line equals the first: comment and flag both
    // came from the previous answer.
    EXPECT_EQ(provider.Take(), "SccCheckin /p/a 'first' flags=4096\nSccCheckin /p/a 'first' flags=4096\n");

    // Without capability 0x800 a check-out asks for no comment.
    {
        // An unexpected dialog would block CheckOutFile for good. The timer fires inside that
        // dialog's event loop, records the failure and rejects it; if none opens, the timer dies
        // with this block.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (TSccCommentDlg* dlg = Showing<TSccCommentDlg>()) {
                ADD_FAILURE() << "a comment was asked for";
                dlg->reject();
            }
        });
        guard.start(50);
        EXPECT_TRUE(proxy.CheckOutFile(nullptr, "/p/a", false));
    }
    EXPECT_EQ(provider.Take(), "SccCheckout /p/a null flags=0\n");
    RemoveSccDialogs();
}

} // namespace
