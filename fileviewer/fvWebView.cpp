/*
 * Shows a local file as a page and turns down addresses that are not local files. TWebPanel holds
 * the button row and makes a TLocalBrowser at the first Navigate; Close deletes it, so the browser
 * can be null between pages. The resources of a page are read in loadResource and clicked links go
 * through LinkClicked, and both add refused addresses to one list.
 */
#include "fvWebView.h"

#include "zvAtomicFile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// More than any page or picture a text window shows; a larger file is not read.
constexpr size_t MaxResourceBytes = size_t{64} << 20;

} // namespace

TLocalBrowser::TLocalBrowser(QWidget* parent) : QTextBrowser(parent) {
    setObjectName("WebBrowser");
    // Links are followed here, so that only local pages are opened.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) { LinkClicked(link); });
}

QVariant TLocalBrowser::loadResource(int, const QUrl& name) {
    QUrl url = name;
    if (url.isRelative()) {
        const QUrl base = source().isEmpty() ? document()->baseUrl() : source();
        url = base.resolved(name);
    }
    // Not null: a null answer would let the document try the address itself.
    const QVariant nothing = QVariant(QByteArray());
    if (!url.isLocalFile()) {
        refused_.append(url.toString());
        return nothing;
    }
    const QString path = url.toLocalFile();
    if (path.isEmpty()) return nothing;
    // Checked on the open handle: a pipe or a device would block the window or never end.
    try {
        const std::string bytes = ReadRegularFile(path.toStdString(), MaxResourceBytes);
        // QByteArray copies the bytes, so the answer outlives the local string.
        return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    } catch (const std::exception&) {
        // A failed read becomes an empty resource, so the exception does not pass into Qt's
        // loading code.
        refused_.append(url.toString());
        return nothing;
    }
}

void TLocalBrowser::focusInEvent(QFocusEvent* event) {
    QTextBrowser::focusInEvent(event);
    if (OnFocused) OnFocused();
}

void TLocalBrowser::LinkClicked(const QUrl& link) {
    // A link that is not local leaves the page as it is and is only recorded.
    const QUrl url = link.isRelative() ? source().resolved(link) : link;
    if (url.isLocalFile())
        setSource(url);
    else
        refused_.append(url.toString());
}

TWebPanel::TWebPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("WebPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(2);
    const auto button = [this, bar](const char* name, const QString& hint, QStyle::StandardPixmap picture) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setToolTip(hint);
        b->setIcon(style()->standardIcon(picture));
        b->setAutoRaise(true);
        bar->addWidget(b);
        return b;
    };
    BackBtn = button("WebBackBtn", QStringLiteral("Go Back"), QStyle::SP_ArrowBack);
    ForwardBtn = button("WebForwardBtn", QStringLiteral("Go Forward"), QStyle::SP_ArrowForward);
    RefreshBtn = button("WebRefreshBtn", QStringLiteral("Refresh"), QStyle::SP_BrowserReload);
    BackBtn->setEnabled(false);
    ForwardBtn->setEnabled(false);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("WebStatusLabel");
    // Link addresses come from the page, so they are shown literally and not read as rich text.
    StatusLabel->setTextFormat(Qt::PlainText);
    bar->addWidget(StatusLabel, 1);
    // While there is no browser this stretch is item 0 of the column; Navigate and Close swap the
    // two and rely on that position.
    column->addStretch(1);
    column->addLayout(bar);
    // The handlers read browser_ at the click, so they go on working after Close and with the next
    // browser.
    connect(BackBtn, &QToolButton::clicked, this, [this] {
        if (browser_) browser_->backward();
    });
    connect(ForwardBtn, &QToolButton::clicked, this, [this] {
        if (browser_) browser_->forward();
    });
    connect(RefreshBtn, &QToolButton::clicked, this, [this] {
        if (browser_) browser_->reload();
    });
}

void TWebPanel::Navigate(const QString& path) {
    if (!browser_) {
        browser_ = new TLocalBrowser(this);
        auto* column = static_cast<QVBoxLayout*>(layout());
        // The browser takes the stretch's place above the buttons.
        delete column->takeAt(0);
        column->insertWidget(0, browser_, 1);
        browser_->show();
        browser_->OnFocused = [this] {
            if (OnFocused) OnFocused();
        };
        // These connections end with the browser, so each new one is connected again.
        connect(browser_, &QTextBrowser::backwardAvailable, BackBtn, &QWidget::setEnabled);
        connect(browser_, &QTextBrowser::forwardAvailable, ForwardBtn, &QWidget::setEnabled);
        connect(browser_, &QTextBrowser::highlighted, StatusLabel,
                [this](const QUrl& link) { StatusLabel->setText(link.toString()); });
    }
    // A later call reuses the browser, so Back can return to the page before.
    browser_->setSource(QUrl::fromLocalFile(path));
}

void TWebPanel::Close() {
    if (!browser_) return;
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->removeWidget(browser_);
    delete browser_;
    browser_ = nullptr;
    column->insertStretch(0, 1);
    // The deleted browser sends no more signals, so the buttons and the label are reset here.
    BackBtn->setEnabled(false);
    ForwardBtn->setEnabled(false);
    StatusLabel->clear();
}
