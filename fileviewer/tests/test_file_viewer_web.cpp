// The web view of a side: the page of a local file in the window, links
// followed there, and nothing fetched from the network.
#include "test_file_viewer_support.h"

#include "fvWebView.h"

#include <QImage>
#include <QTest>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace viewertest;

namespace {

namespace fs = std::filesystem;

// A listening socket on the loopback address that would see any fetch.
class TListener {
public:
    TListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~TListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    TListener(const TListener&) = delete;
    TListener& operator=(const TListener&) = delete;
    int Port() const { return port_; }
    // Whether a connection came, or comes within the time given.
    bool Connected(int milliseconds) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, milliseconds) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

class FileViewerWebTest : public FileViewerTest {
protected:
    // Clicks the link whose text is caption, as the user does.
    static void ClickLink(TLocalBrowser* browser, const QString& caption) {
        const QTextCursor found = browser->document()->find(caption);
        ASSERT_FALSE(found.isNull()) << caption.toStdString();
        QTextCursor at(browser->document());
        at.setPosition((found.selectionStart() + found.selectionEnd()) / 2);
        const QPoint point = browser->cursorRect(at).center();
        QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, point);
        QCoreApplication::processEvents();
    }
};

TEST_F(FileViewerWebTest, ALocalPageShowsWithItsLocalPartsFollowsLocalLinksAndFetchesNothingRemote) {
    // A server that would see any fetch of the page's remote references.
    TListener server;
    ASSERT_NE(server.Port(), 0);
    const QString remote = QStringLiteral("http://127.0.0.1:%1").arg(server.Port());
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString((tmp.Path() / "pic.png").string())));
    Write("second.html", "<p>Second page</p>");
    Write("local.css", "p { color: #ff0000 }");
    const std::string page =
        "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"" + remote.toStdString() +
        "/style.css\"><link rel=\"stylesheet\" type=\"text/css\" href=\"local.css\"></head><body><p>First page</p><img src=\"pic.png\"><img src=\"" + remote.toStdString() +
        "/far.png\"><p><a href=\"" + remote.toStdString() + "/next.html\">remote link</a></p>"
        "<p><a href=\"second.html\">local link</a></p></body></html>";
    TFileViewerForm& viewer = OpenAndWait(Write("page.htm", page), Write("other.txt", "x\n"));
    viewer.show();
    viewer.List(2)->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(viewer.FocusedSide(), 2);

    QTest::mouseClick(viewer.WebButton(1), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_NE(viewer.WebView(1), nullptr);
    TLocalBrowser* browser = viewer.WebView(1)->Browser();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().contains("First page"));
    EXPECT_TRUE(browser->isVisible());
    EXPECT_TRUE(viewer.List(1)->isHidden());
    EXPECT_FALSE(viewer.WebView(1)->BackBtn->isEnabled());
    EXPECT_FALSE(viewer.WebView(1)->ForwardBtn->isEnabled());
    // Shown, the picture beside the page is read and the remote parts are refused.
    viewer.grab();
    EXPECT_EQ(browser->loadResource(QTextDocument::ImageResource, QUrl("pic.png")).toByteArray().size(),
              static_cast<qsizetype>(fs::file_size(tmp.Path() / "pic.png")));
    EXPECT_TRUE(browser->Refused().contains(remote + "/far.png"));
    EXPECT_TRUE(browser->Refused().contains(remote + "/style.css"));
    QTextCursor styled = browser->document()->find("First page");
    EXPECT_EQ(styled.charFormat().foreground().color(), QColor(Qt::red)) << "the local style sheet applies";

    // Clicking into the page makes its side the focused one.
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer.FocusedSide(), 1);

    // A remote link stays where it is; a local one is followed, and back and forward work.
    ASSERT_NO_FATAL_FAILURE(ClickLink(browser, "remote link"));
    EXPECT_TRUE(browser->toPlainText().contains("First page"));
    EXPECT_TRUE(browser->Refused().contains(remote + "/next.html"));
    ASSERT_NO_FATAL_FAILURE(ClickLink(browser, "local link"));
    EXPECT_EQ(browser->toPlainText().trimmed(), "Second page");
    EXPECT_TRUE(viewer.WebView(1)->BackBtn->isEnabled());
    QTest::mouseClick(viewer.WebView(1)->BackBtn, Qt::LeftButton);
    EXPECT_TRUE(browser->toPlainText().contains("First page"));
    EXPECT_TRUE(viewer.WebView(1)->ForwardBtn->isEnabled());
    QTest::mouseClick(viewer.WebView(1)->ForwardBtn, Qt::LeftButton);
    EXPECT_EQ(browser->toPlainText().trimmed(), "Second page");

    // Refresh shows the file as it is now.
    Write("second.html", "<p>Second page, changed</p>");
    QTest::mouseClick(viewer.WebView(1)->RefreshBtn, Qt::LeftButton);
    EXPECT_EQ(browser->toPlainText().trimmed(), "Second page, changed");

    QCoreApplication::processEvents();
    EXPECT_FALSE(server.Connected(200)) << "a remote reference was fetched";

    // While it shows, the page's side is left out of a search and the Left key focuses the page.
    viewer.List(2)->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    TSearchData& search = TFileViewerForm::SearchData();
    const TSearchData kept = search;
    search.FindText = u"page";
    search.Sides = 3;
    boxes.Clear();
    viewer.FindMatch(true);
    EXPECT_EQ(boxes.LastText(), "Match not found");
    search = kept;
    QTest::keyClick(viewer.List(2), Qt::Key_Left);
    EXPECT_EQ(viewer.focusWidget(), browser);

    // Loading the pair again closes the view.
    viewer.ReloadFiles();
    QCoreApplication::processEvents();
    WaitDone(viewer);
    EXPECT_FALSE(viewer.List(1)->isHidden());
    EXPECT_TRUE(viewer.WebView(1)->isHidden());
    EXPECT_EQ(viewer.WebView(1)->Browser(), nullptr);
    EXPECT_FALSE(viewer.WebButton(1)->isChecked());
}

TEST_F(FileViewerWebTest, AWebViewShowsOnlyARegularFileAndRefusesAPipeAtOnce) {
    const std::string fifo = (tmp.Path() / "pipe.html").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct TCase {
        const char* what;
        std::string path;
        QString shown;
    };
    const TCase cases[] = {
        {"a regular page", Write("page.html", "<p>Shown page</p>"), QStringLiteral("Shown page")},
        // Nobody writes to the pipe: opening it for reading would wait for good.
        {"a pipe", fifo, QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TWebPanel panel(nullptr);
        panel.Navigate(QString::fromStdString(c.path));
        ASSERT_NE(panel.Browser(), nullptr);
        EXPECT_EQ(panel.Browser()->toPlainText().trimmed(), c.shown);
        EXPECT_EQ(panel.Browser()->Refused().contains(QUrl::fromLocalFile(QString::fromStdString(c.path)).toString()),
                  c.shown.isEmpty());
    }

    // The same through the side's button, with the pipe as the page's side.
    TFileViewerForm& viewer = OpenAndWait(fifo, Write("other.txt", "x\n"));
    viewer.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(viewer.WebButton(1)->isVisible());
    QTest::mouseClick(viewer.WebButton(1), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_NE(viewer.WebView(1), nullptr);
    ASSERT_NE(viewer.WebView(1)->Browser(), nullptr);
    EXPECT_TRUE(viewer.WebView(1)->Browser()->toPlainText().trimmed().isEmpty());
}

} // namespace
