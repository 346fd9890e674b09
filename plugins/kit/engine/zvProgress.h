// Progress of a plug-in's long job: a percentage that never goes back within
// one run, split into passes, and a cancel request. TQCProgress serves the
// host's comparison without window; the viewers' dialog builds on TProgress.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class TProgress {
public:
    virtual ~TProgress() = default;

    virtual void Cancel();
    // Current = v and the percentage it gives (never lower than shown before).
    virtual void SetValue(int64_t value);
    virtual void SetPercent(int32_t percent) = 0;
    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetDescription(const std::string& text) = 0;
    virtual bool IsCancelled() = 0;
    // passes 0: one run over total; else NextPass starts each pass.
    virtual void Start(const std::string& caption, int64_t total, int32_t passes);
    virtual void Finish();
    virtual void NextPass(const std::string& caption, int64_t total);

    std::function<void()> OnCancel;
    int64_t Total() const { return total_; }
    int64_t Current() const { return current_; }
    int32_t Highest() const { return highest_; }

protected:
    std::atomic<bool> cancelled_{false};

private:
    int64_t total_ = 0, current_ = 0;
    int32_t highest_ = 0, passes_ = 0, passIndex_ = 0, stepPercent_ = 0;
};

// Lives for one CompareFiles call on a host worker thread: reports into the
// host's percentage and reads the host's cancel flag, both atomically.
class TQCProgress final : public TProgress {
public:
    TQCProgress(int32_t* percentOut, const int32_t* cancelIn)
        : percentOut_(percentOut), cancelIn_(cancelIn) {}
    void SetPercent(int32_t percent) override;
    void SetCaption(const std::string&) override {}
    void SetDescription(const std::string&) override {}
    bool IsCancelled() override;

private:
    int32_t* percentOut_;
    const int32_t* cancelIn_;
};
