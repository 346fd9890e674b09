// Shared by the test suites of every layer.
#pragma once

#include "zvDispatcher.h"
#include "zvLog.h"
#include "zvSettings.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Stands in for the message boxes: records every box and answers questions
// from a script, then with fallback. Error boxes (ShowError) are boxes of
// kind mtError with an OK button unless they are kept apart; each is also
// kept with its caption in errors.
class TTestBoxes : public IMessageBoxPresenter {
public:
    enum TErrorBoxes { ErrorsAsBoxes, ErrorsApart };
    explicit TTestBoxes(int fallbackAnswer = mrOk, TErrorBoxes errorBoxes = ErrorsAsBoxes)
        : fallback(fallbackAnswer), errorsApart(errorBoxes == ErrorsApart) {}

    struct TErrorBox {
        std::string caption;
        std::string text;
    };

    int Show(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons, int) override {
        std::lock_guard g(lock_);
        ++shows;
        texts.push_back(text);
        kinds.push_back(kind);
        offered.push_back(buttons);
        shownOn = std::this_thread::get_id();
        if (!failWith.empty()) throw std::runtime_error(failWith);
        if (answers.empty()) return fallback;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void ShowError(const std::string& caption, const std::string& text) override {
        std::lock_guard g(lock_);
        shownOn = std::this_thread::get_id();
        errors.push_back({caption, text});
        if (errorsApart) return;
        ++shows;
        texts.push_back(text);
        kinds.push_back(mtError);
        offered.push_back(mbOK);
    }
    void Beep() override { ++beeps; }
    // Forgets the boxes shown so far.
    void Clear() {
        std::lock_guard g(lock_);
        shows = 0;
        beeps = 0;
        texts.clear();
        kinds.clear();
        offered.clear();
        errors.clear();
    }
    // The text of the last box; empty when none was shown.
    std::string LastText() const {
        std::lock_guard g(lock_);
        return texts.empty() ? std::string() : texts.back();
    }
    // The caption of the last error box; empty when none was shown.
    std::string LastCaption() const {
        std::lock_guard g(lock_);
        return errors.empty() ? std::string() : errors.back().caption;
    }

    std::atomic<int> shows{0};
    std::atomic<int> beeps{0};
    // The thread the last box was shown on.
    std::thread::id shownOn;
    // Not empty: a question fails with this text instead of being answered
    // (a display that went away).
    std::string failWith;
    std::vector<std::string> texts;
    std::vector<TMsgDlgType> kinds;      // one per text
    std::vector<TMsgDlgButtons> offered; // one per text
    std::vector<TErrorBox> errors;
    std::deque<int> answers;
    int fallback;
    bool errorsApart;

private:
    mutable std::mutex lock_;
};

// Puts boxes in charge of the message boxes for a scope.
class TTestBoxesInstalled {
public:
    explicit TTestBoxesInstalled(IMessageBoxPresenter& boxes) { SetMessageBoxPresenter(&boxes); }
    ~TTestBoxesInstalled() { SetMessageBoxPresenter(nullptr); }
    TTestBoxesInstalled(const TTestBoxesInstalled&) = delete;
    TTestBoxesInstalled& operator=(const TTestBoxesInstalled&) = delete;
};

// The boxes of settings errors for one test: this thread is the main thread,
// and the once-per-run settings error box is shown afresh into these boxes.
class TSettingsErrorBoxes : public TTestBoxes {
public:
    TSettingsErrorBoxes() {
        MarkMainThread();
        ResetSettingsErrorReport();
        SetMessageBoxPresenter(this);
    }
    ~TSettingsErrorBoxes() override {
        SetMessageBoxPresenter(nullptr);
        ResetSettingsErrorReport();
    }
    TSettingsErrorBoxes(const TSettingsErrorBoxes&) = delete;
    TSettingsErrorBoxes& operator=(const TSettingsErrorBoxes&) = delete;
};
