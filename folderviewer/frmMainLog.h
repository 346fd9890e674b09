// The log pane at the bottom of the folder window. Any thread queues lines
// under a lock; the main thread drains the queue into the pane, and into the
// log file when the preferences name one.
#pragma once

#include <QListWidget>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TLogPane : public QListWidget {
public:
    // Spaces a TAB stands for in the pane and the file.
    static constexpr int kTabWidth = 4;

    explicit TLogPane(QWidget* parent);

    // Any thread: queues the text and asks the main thread to drain.
    void QueueLogLine(const std::string& text, uint8_t level);
    // Main thread: moves every queued entry into the pane (and the log file).
    void Drain();
    void ClearMessages();
    QStringList Lines() const;
    bool SaveToFile(const std::string& path) const;

    // Main thread: each stamped line of a protocol entry (an FTP site's dialogue), as it is added.
    std::function<void(const QString& line)> OnProtocolLine;
    // Called once per failure to open the log file until an open succeeds.
    std::function<void(const std::string& message)> OnLogFileError;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct TQueued {
        std::string Text;
        uint8_t Level;
    };
    std::mutex lock_;
    std::vector<TQueued> queue_;
    bool drainPosted_ = false;
    bool logFileErrorShown_ = false;
};

// The lines of a queued text: split at CR, LF or CR LF, each TAB four blanks.
std::vector<std::string> SplitLogText(const std::string& text);
