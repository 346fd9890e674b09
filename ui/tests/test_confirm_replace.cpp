// The confirm-replace dialog shown through the engine's question, offscreen:
// its texts and controls, every answer, calls from a worker, long texts.
#include "dlgConfirmReplace.h"

#include "entFactory.h"
#include "zvDispatcher.h"
#include "zvLog.h"
#include "zvTime.h"
#include "zvUtils.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <unistd.h>

#include "zvTempFolder.h"
#include "zvTestWatchdog.h"

namespace {

using namespace std::chrono_literals;

// A label that is not found gives a text no check expects, so the test fails with a readable
// message instead of reading through a null pointer.
QString Text(TConfirmReplaceDlg* d, const char* name) {
    auto* label = d->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// Runs action on the first confirm-replace dialog that shows.
class DialogDriver {
public:
    // Build it before the call that shows the dialog, since that call blocks until there is an
    // answer. The timer then ticks inside the dialog's own event loop and looks for the dialog
    // every 5 ms.
    explicit DialogDriver(std::function<void(TConfirmReplaceDlg*)> action) : action_(std::move(action)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (done_) return;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<TConfirmReplaceDlg*>(w);
                if (d && d->isVisible()) {
                    // Set before the action runs, so a tick that arrives while the action handles
                    // events cannot answer a second time.
                    done_ = true;
                    action_(d);
                    return;
                }
            }
        });
        timer_.start(5);
    }
    bool Done() const { return done_; }

private:
    std::function<void(TConfirmReplaceDlg*)> action_;
    bool done_ = false;
    // Declared last and so destroyed first: no tick can come once done_ and action_ are gone.
    QTimer timer_;
};

class ConfirmReplaceDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The two files differ in length, 5000 bytes and 3, so swapped size labels would show up.
        Write(dir + "/new/report.txt", std::string(5000, 'n'));
        Write(dir + "/old/report.txt", "old");
        CreateEntryFactory();
        // The factory must exist before a path can be opened through it. Both entries are checked
        // before the dialog is installed, so no test runs with a null one.
        source = FactoryOpenPath(dir + "/new/report.txt");
        existing = FactoryOpenPath(dir + "/old/report.txt");
        ASSERT_TRUE(source && existing);
        ScriptConfirmMode = cmPrompt;
        InstallConfirmReplaceDialog();
    }
    // Undoes SetUp in reverse: the dialog is taken out first, then the factory goes. The entry
    // pointers must not be used after this.
    void TearDown() override {
        RemoveConfirmReplaceDialog();
        FreeEntryFactory();
    }
    // The folders are made first because ofstream does not create them. Binary mode keeps the
    // length exact, and the temporary stream closes at the end of the statement, so the file is
    // complete before it is opened as an entry.
    static void Write(const std::string& path, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    TTempFolder tmp_{"zvconfirm"};
    // Initialised from tmp_, so it has to stay declared after it.
    std::string dir = tmp_.path();
    TEntry* source = nullptr;
    TEntry* existing = nullptr;
    // ConfirmReplace does not return while its dialog is unanswered; the 20 seconds are for a
    // driver that never finds it.
    Watchdog dog{std::chrono::seconds(20)};
};

TEST_F(ConfirmReplaceDialogTest, ShowsBothFilesWithTheDesignedTexts) {
    const QString src = QString::fromStdString(dir + "/new/report.txt");
    const QString des = QString::fromStdString(dir + "/old/report.txt");
    bool checked = false;
    DialogDriver driver([&](TConfirmReplaceDlg* d) {
        EXPECT_EQ(d->windowTitle(), "Confirm File Replace");
        EXPECT_EQ(Text(d, "ConfirmLbl"), "This folder contains a NEWER file named 'report.txt'.");
        EXPECT_EQ(Text(d, "Label2"), "Would you like to replace the existing file");
        EXPECT_EQ(Text(d, "Label6"), "with this one?");
        EXPECT_EQ(Text(d, "DesPathLbl"), des);
        EXPECT_EQ(Text(d, "SrcPathLbl"), src);
        // Sizes and times are compared with what the engine's own formatters give, so the test
        // holds whatever their format is.
        EXPECT_EQ(Text(d, "SrcSizeLbl").toStdString(), FormatByteSize(5000));
        EXPECT_EQ(Text(d, "DesSizeLbl").toStdString(), FormatByteSize(3));
        EXPECT_EQ(Text(d, "SrcLastModLbl").toStdString(), FileTimeToText(source->GetModifiedTime()));
        EXPECT_EQ(Text(d, "DesLastModLbl").toStdString(), FileTimeToText(existing->GetModifiedTime()));
        auto* image = d->findChild<QLabel*>("Image1");
        ASSERT_NE(image, nullptr);
        EXPECT_FALSE(image->pixmap().isNull());
        const std::pair<const char*, const char*> buttons[] = {{"YesBtn", "&Yes"},
                                                               {"YesToAllBtn", "Yes to &All"},
                                                               {"NoBtn", "&No"},
                                                               {"NoToAllBtn", "N&o to All"},
                                                               {"CancelBtn", "Cancel"}};
        for (auto [name, caption] : buttons) {
            auto* b = d->findChild<QPushButton*>(name);
            ASSERT_NE(b, nullptr) << name;
            EXPECT_EQ(b->text(), caption);
            // No is the only default button, so pressing Enter by habit does not overwrite a file.
            EXPECT_EQ(b->isDefault(), std::string(name) == "NoBtn");
        }
        checked = true;
        // Answers the dialog; without it the call below would not return.
        d->NoBtn->click();
    });
    // The question is shown just as the caller words it. The existing file was in fact written
    // last here, yet the label still says NEWER.
    EXPECT_EQ(ConfirmReplace(source, existing, "This folder contains a NEWER file named 'report.txt'."),
              mrNo);
    EXPECT_TRUE(checked);
}

TEST_F(ConfirmReplaceDialogTest, EachButtonAndKeyGivesItsAnswer) {
    struct Row {
        const char* name;
        std::function<void(TConfirmReplaceDlg*)> act;
        int expected;
    };
    // Makes an action that sends one key press. k is captured by value because the maker has
    // returned when the action runs. sendEvent delivers at once and straight to the dialog, so the
    // event may live on the stack and the focus does not matter.
    auto key = [](int k) {
        return [k](TConfirmReplaceDlg* d) {
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
            QApplication::sendEvent(d, &press);
        };
    };
    // Escape has to count as Cancel, not as No, and Enter takes the default button, which is No.
    const Row rows[] = {
        {"Yes", [](TConfirmReplaceDlg* d) { d->YesBtn->click(); }, mrYes},
        {"Yes to All", [](TConfirmReplaceDlg* d) { d->YesToAllBtn->click(); }, mrYesToAll},
        {"No", [](TConfirmReplaceDlg* d) { d->NoBtn->click(); }, mrNo},
        {"No to All", [](TConfirmReplaceDlg* d) { d->NoToAllBtn->click(); }, mrNoToAll},
        {"Cancel", [](TConfirmReplaceDlg* d) { d->CancelBtn->click(); }, mrCancel},
        {"Escape", key(Qt::Key_Escape), mrCancel},
        {"Enter", key(Qt::Key_Return), mrNo},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A driver acts only once, so each row needs its own.
        DialogDriver driver(row.act);
        EXPECT_EQ(ConfirmReplace(source, existing, "Replace?"), row.expected);
        EXPECT_TRUE(driver.Done());
    }
}

TEST_F(ConfirmReplaceDialogTest, AWorkerWaitsForTheAnswerGivenOnTheMainThread) {
    bool onMain = false;
    DialogDriver driver([&](TConfirmReplaceDlg* d) {
        onMain = IsMainThread();
        d->YesToAllBtn->click();
    });
    // launch::async forces a real thread. A deferred task would never report ready in the loop
    // below, which would then not end.
    auto answer =
        std::async(std::launch::async, [&] { return ConfirmReplace(source, existing, "Replace?"); });
    // The main thread must not simply wait in get(): the worker's question is answered on this
    // thread, so both would wait for each other. The loop keeps the engine's queue and Qt's events
    // moving until the answer is there.
    while (answer.wait_for(0s) != std::future_status::ready) {
        ProcessMainThreadQueue();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_EQ(answer.get(), mrYesToAll);
    EXPECT_TRUE(onMain);
}

TEST_F(ConfirmReplaceDialogTest, LongTextsWrapAndShortenWithoutOverlapping) {
    TConfirmReplaceInfo info = MakeConfirmReplaceInfo(source, existing, "Short.");
    // Never shown; it only gives the height that a one-line question needs, to compare with.
    TConfirmReplaceDlg shortDlg;
    shortDlg.Setup(info);

    std::string longName(60, 'd');
    // Grows to 247 characters, far more than one line. The words are short, so it can wrap at
    // spaces.
    info.Question = "This folder contains a NEWER file named '";
    for (int i = 0; i < 40; ++i)
        info.Question += "long ";
    info.Question += "name'.";
    // 194 characters with no space in them, so this path can only be shortened. It need not exist,
    // as only the text is used.
    info.Source.Path = "/" + longName + "/" + longName + "/" + longName + "/report.txt";
    TConfirmReplaceDlg longDlg;
    longDlg.Setup(info);
    longDlg.show();
    // Lets the layout settle; the heights and positions read below are not final before that.
    QApplication::processEvents();

    EXPECT_GT(longDlg.height(), shortDlg.sizeHint().height());
    // The question gets all the lines it wraps to, and the rest sits below it.
    EXPECT_GE(longDlg.ConfirmLbl->height(), longDlg.ConfirmLbl->heightForWidth(longDlg.ConfirmLbl->width()));
    EXPECT_GT(longDlg.ConfirmLbl->height(), 3 * longDlg.ConfirmLbl->fontMetrics().height());
    EXPECT_GE(longDlg.Label2->geometry().top(), longDlg.ConfirmLbl->geometry().bottom());
    EXPECT_GE(longDlg.DesPathLbl->geometry().top(), longDlg.Label2->geometry().bottom());
    // Shortening must keep the end, because the file name is what tells the user which file is
    // meant, and the result has to fit the label's width.
    const QString shown = longDlg.SrcPathLbl->text();
    EXPECT_NE(shown.toStdString(), info.Source.Path);
    EXPECT_TRUE(shown.endsWith("report.txt"));
    EXPECT_LE(longDlg.SrcPathLbl->fontMetrics().horizontalAdvance(shown), longDlg.SrcPathLbl->width());
    // The dialog was opened with show(), so nothing waits for this result; it only closes the
    // window.
    longDlg.done(mrCancel);
}

} // namespace
