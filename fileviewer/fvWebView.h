// The web view of a side of the text comparison window: a local file shown
// as a page, with back, forward and refresh. It runs no scripts and fetches
// nothing from the network; every resource of a page comes from a local file.
#pragma once

#include <QTextBrowser>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

class TLocalBrowser : public QTextBrowser {
public:
    explicit TLocalBrowser(QWidget* parent);

    // A regular local file's bytes; nothing for any other address.
    QVariant loadResource(int type, const QUrl& name) override;
    // The addresses a page asked for and did not get, in order.
    const QStringList& Refused() const { return refused_; }

    std::function<void()> OnFocused;

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    void LinkClicked(const QUrl& link);

    QStringList refused_;
};

class TWebPanel : public QWidget {
public:
    explicit TWebPanel(QWidget* parent);

    // Makes the browser when there is none and shows the file.
    void Navigate(const QString& path);
    // Frees the browser; the panel stays for the next page.
    void Close();
    TLocalBrowser* Browser() const { return browser_; }

    QToolButton* BackBtn = nullptr;
    QToolButton* ForwardBtn = nullptr;
    QToolButton* RefreshBtn = nullptr;
    QLabel* StatusLabel = nullptr;
    // The browser took the keyboard focus.
    std::function<void()> OnFocused;

private:
    TLocalBrowser* browser_ = nullptr;
};
