#include "frameSession.h"

#include "sesSessions.h"

TCompareCriteria* TSessionFrame::Criteria() const {
    return session_ ? session_->CompareCriteria.get() : nullptr;
}

void TSessionFrame::BeginLoad(TSession* session) {
    session_ = session;
    loading_ = true;
    // The frame's font follows its parent's.
    setFont(QFont());
}
