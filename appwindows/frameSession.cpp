/*
 * Ties a settings frame to the session it edits and holds back change notices while its controls
 * are being filled.
 */
#include "frameSession.h"

#include "ZVCheckBox.h"
#include "sesSessions.h"

TCompareCriteria* TSessionFrame::Criteria() const {
    return session_ ? session_->CompareCriteria.get() : nullptr;
}

// The loading flag stays set until EndLoad, which each load must reach.
void TSessionFrame::BeginLoad(TSession* session) {
    session_ = session;
    loading_ = true;
    // The frame's font follows its parent's.
    setFont(QFont());
}

TZVCheckBox* MakeFrameCheckBox(QWidget* parent, const char* name, const QString& caption, int helpContext) {
    auto* box = new TZVCheckBox(caption, parent);
    box->setObjectName(name);
    box->setProperty("HelpContext", helpContext);
    return box;
}
