/*
 * Collects log lines from any thread and shows them, time-stamped, in a list, copying them to a
 * log file when one is set. QueueLogLine stores the text under the lock and posts a single Drain
 * to the pane's thread; Drain swaps the queue out, splits each text into lines and does the slow
 * work with the lock released. The queue and the posted flag must change together under that lock,
 * or lines could wait with no drain due. The list items are the only stored copy for the pane, and
 * saving reads them back.
 */
#include "frmMainLog.h"

#include "zvLog.h"
#include "zvPrefs.h"
#include "zvTime.h"

#include <QPainter>
#include <QSaveFile>
#include <QStyledItemDelegate>
#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A log file this program creates is private to the user.
constexpr mode_t kLogFileMode = 0600;

void WriteAll(int fd, const std::string& data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        // A signal can interrupt the call before anything is written; that is retried. A short
        // write advances the pointer and the loop sends the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // write errors are ignored: the lines still reach the pane
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// The current line shows in the selection colours only while the pane has
// the focus; otherwise every line has the pane's own colours.
class TLogLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        // Colours follow focus and current index, not the option's selected state, so without a
        // view the row is painted in the plain colours.
        const bool current = view && view->hasFocus() && view->currentIndex() == index;
        const QColor back = current ? option.palette.color(QPalette::Active, QPalette::Highlight)
                                    : option.palette.color(QPalette::Base);
        const QColor text = current ? option.palette.color(QPalette::Active, QPalette::HighlightedText)
                                    : option.palette.color(QPalette::Text);
        painter->fillRect(option.rect, back);
        painter->setPen(text);
        painter->setFont(option.font);
        painter->drawText(option.rect.adjusted(kTextIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
    }

private:
    // The line starts this many pixels right of the row's left edge.
    static constexpr int kTextIndent = 2;
};

} // namespace

// Returns at least one line: an empty text gives one empty line. A closing line break adds none,
// so "a\r\n\tb\n" gives "a" and "b" after four blanks.
std::vector<std::string> SplitLogText(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    auto flush = [&] {
        lines.push_back(line);
        line.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            // Skips the LF of a CR LF pair, which would otherwise add an empty line.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            flush();
        } else if (c == '\n') {
            flush();
        } else if (c == '\t') {
            line.append(TLogPane::kTabWidth, ' ');
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty() || lines.empty()) flush();
    return lines;
}

TLogPane::TLogPane(QWidget* parent) : QListWidget(parent) {
    setObjectName("LogDisplay");
    setFocusPolicy(Qt::ClickFocus);
    // Lets the view measure one row for all of them; this holds because each item is a single
    // line.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new TLogLineDelegate(this));
}

void TLogPane::focusInEvent(QFocusEvent* event) {
    QListWidget::focusInEvent(event);
    // The current line's colours depend on focus, so the rows must be repainted when it changes.
    viewport()->update();
}

void TLogPane::focusOutEvent(QFocusEvent* event) {
    QListWidget::focusOutEvent(event);
    viewport()->update();
}

void TLogPane::QueueLogLine(const std::string& text, uint8_t level) {
    {
        std::lock_guard g(lock_);
        queue_.push_back({text, level});
        // A drain already on its way will take this line too, so a burst of 100 lines costs one
        // posted call.
        if (drainPosted_) return;
        drainPosted_ = true;
    }
    QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
}

void TLogPane::Drain() {
    // Must be read before the new rows go in. The view follows the tail when no row or the last
    // one is current; a user who has picked an earlier row keeps the place.
    const bool followTail = currentRow() < 0 || currentRow() == count() - 1;
    // One stamp serves the whole batch and gives the time of the drain, not of the queueing.
    std::string stamp = FileTimeToText(NowLocalFileTime());
    while (!stamp.empty() && stamp.back() == ' ') stamp.pop_back(); // no am/pm marker
    stamp += "  ";

    int fd = -1;
    const std::string logFile = Preferences.LogFile;
    if (!logFile.empty()) {
        fd = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
        if (fd >= 0) {
            logFileErrorShown_ = false;
        } else if (!logFileErrorShown_) {
            logFileErrorShown_ = true;
            // Runs before the queue is taken and without the lock, so the handler may itself queue
            // a line, which this same drain then shows.
            if (OnLogFileError)
                OnLogFileError("Cannot open the log file \"" + logFile + "\". " + std::strerror(errno));
        }
    }

    std::vector<TQueued> queued;
    {
        std::lock_guard g(lock_);
        queued.swap(queue_);
        // Cleared in the same locked step as the swap: a line queued later finds the flag off and
        // posts a new drain.
        drainPosted_ = false;
    }
    QStringList added;
    std::string fileText;
    for (const TQueued& entry : queued) {
        for (const std::string& line : SplitLogText(entry.Text)) {
            const std::string full = stamp + line;
            added << QString::fromStdString(full);
            if (fd >= 0) fileText += full + "\r\n";
            if (entry.Level == llProtocol && OnProtocolLine) OnProtocolLine(added.back());
        }
    }
    if (fd >= 0) {
        WriteAll(fd, fileText);
        ::close(fd);
    }
    if (added.isEmpty()) return;
    addItems(added);
    if (followTail) {
        setCurrentRow(count() - 1);
        scrollToBottom();
    }
}

// Empties only the list; texts still queued appear with the next drain.
void TLogPane::ClearMessages() {
    clear();
}

QStringList TLogPane::Lines() const {
    QStringList lines;
    for (int i = 0; i < count(); ++i) lines << item(i)->text();
    return lines;
}

bool TLogPane::SaveToFile(const std::string& path) const {
    // Written beside the target and renamed over it: a failure leaves the old file.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Write results are not tested here because QSaveFile remembers an error and commit then
    // returns false.
    for (const QString& line : Lines()) file.write((line + "\r\n").toUtf8());
    return file.commit();
}
