/*
 * Carries out the viewer manager's calls on text comparison windows by turning the handle back
 * into its form and forwarding the call to it. Apart from Create, the methods reach the form
 * through FileViewerOf, which throws when the handle is not such a form. A handle comes from
 * Create and must not be used after Free.
 */
#include "fvViewerWindows.h"

#include "entEntries.h"
#include "frmFileViewer.h"
#include "zvExceptions.h"

TFileViewerForm& FileViewerOf(TViewerWindow window) {
    // The cast to QWidget comes first because dynamic_cast needs a polymorphic type to check the
    // real class.
    auto* form = dynamic_cast<TFileViewerForm*>(static_cast<QWidget*>(window));
    if (!form) throw EZVException("Unable to find viewer");
    return *form;
}

TViewerWindow TFileViewerWindows::Create(IViewerOwner* owner) {
    return ViewerWindowOf(CreateFileViewer("", "", owner));
}

void TFileViewerWindows::Show(TViewerWindow window) {
    FileViewerOf(window).show();
}

bool TFileViewerWindows::Close(TViewerWindow window) {
    TFileViewerForm& form = FileViewerOf(window);
    // A close can be refused, so the answer is read from the form, which still exists until Free.
    form.close();
    return form.IsClosed();
}

void TFileViewerWindows::Free(TViewerWindow window) {
    delete &FileViewerOf(window);
}

bool TFileViewerWindows::CloseCurrentPair(TViewerWindow window) {
    return FileViewerOf(window).CloseFiles();
}

void TFileViewerWindows::OpenFiles(TViewerWindow window, const std::string& left, const std::string& right,
                                   bool toFirstDiff) {
    // No preset rules: the window picks them by the file names.
    FileViewerOf(window).OpenFiles(left, right, toFirstDiff, nullptr);
}

void TFileViewerWindows::CheckForChanges(TViewerWindow window) {
    FileViewerOf(window).CheckForChanges();
}

void TFileViewerWindows::SetReadOnly(TViewerWindow window, int32_t side, bool readOnly) {
    FileViewerOf(window).SetReadOnly(side, readOnly);
}

void TFileViewerWindows::GetFiles(TViewerWindow window, std::string& left, std::string& right) {
    const TFileViewerForm& form = FileViewerOf(window);
    // Side 1 is the left and side 2 the right; a side without an entry gives an empty path.
    TEntry* l = form.GetEntry(1);
    TEntry* r = form.GetEntry(2);
    left = l ? l->GetFullPath() : "";
    right = r ? r->GetFullPath() : "";
}

intptr_t TFileViewerWindows::OwnerMessage(TViewerWindow window, int32_t message, uintptr_t wParam, intptr_t) {
    if (message == MsgSettingsImported) FileViewerOf(window).SettingsImported(wParam);
    return 0;
}
