// What every frame that edits a session's settings shares: the session it
// was loaded from, the loading flag that keeps filling the controls from
// counting as a user change, and the change notice.
#pragma once

#include <QWidget>

#include <functional>

class TCompareCriteria;
class TSession;
class TZVCheckBox;

class TSessionFrame : public QWidget {
public:
    using TChangeEvent = std::function<void(QObject* sender)>;

    explicit TSessionFrame(QWidget* parent = nullptr) : QWidget(parent) {}

    // Fills the controls from the session (the frame keeps the session, not
    // a copy) and enables the dependent controls.
    virtual void LoadFromSession(TSession* session) = 0;
    // Writes the controls back; nothing happens before a load.
    virtual void SaveToCriteria() = 0;

    TSession* Session() const { return session_; }
    TCompareCriteria* Criteria() const;
    bool Loading() const { return loading_; }

    // Fires on every user change while the frame is not loading.
    TChangeEvent OnChange;

protected:
    void BeginLoad(TSession* session);
    void EndLoad() { loading_ = false; }
    void Changed(QObject* sender) {
        if (!loading_ && OnChange) OnChange(sender);
    }

private:
    TSession* session_ = nullptr;
    bool loading_ = false;
};

// A frame's check box with its object name and help context.
TZVCheckBox* MakeFrameCheckBox(QWidget* parent, const char* name, const QString& caption, int helpContext);
