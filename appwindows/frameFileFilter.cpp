/*
 * Shows four lists of name masks as text boxes, one mask per line, and turns the text back into
 * lists on saving. LinesOf and TextOf convert between the two forms, and AddMaskBox builds each
 * box the same way. Edits are only reported through Changed; the criteria's lists stay as they are
 * until SaveToCriteria compares and replaces them.
 */
#include "frameFileFilter.h"

#include "sesSessions.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// A box's lines as a list: CR, LF and CR LF all end a line, and a line break
// at the very end starts no further line.
TStringList LinesOf(const QString& text) {
    TStringList lines;
    // The text is scanned as UTF-8 bytes. That cannot split a character, since CR and LF bytes
    // never occur inside a multi-byte one.
    const std::string s = text.toStdString();
    std::string line;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // Steps over the LF of a CR LF pair, which would otherwise add an empty line.
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    // Adds a last line that has no break after it. "a\n\nb" gives "a", an empty line and "b";
    // "a\n" gives just "a", and empty text gives an empty list.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Puts breaks between lines and none after the last, so an empty list gives an empty box.
QString TextOf(const TStringList& lines) {
    QStringList out;
    for (const std::string& line : lines)
        out << QString::fromStdString(line);
    return out.join('\n');
}

// The grid must already be set on its group box, because the new widgets take their parent from
// it. Wrapping is off so that one visible row is one mask, and Tab moves to the next control so
// that it cannot end up inside a mask.
QPlainTextEdit* AddMaskBox(QGridLayout* grid, int column, const QString& caption, const char* name,
                           int help) {
    auto* box = new QPlainTextEdit(grid->parentWidget());
    box->setObjectName(name);
    box->setProperty("HelpContext", help);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setTabChangesFocus(true);
    auto* label = new QLabel(caption, grid->parentWidget());
    label->setBuddy(box);
    grid->addWidget(label, 0, column);
    grid->addWidget(box, 1, column);
    return box;
}

} // namespace

TFileFilterFrame::TFileFilterFrame(QWidget* parent) : TSessionFrame(parent) {
    setObjectName("FileFilterFrame");
    auto* layout = new QVBoxLayout(this);
    auto* files = new QGroupBox(tr("Files"), this);
    auto* fileGrid = new QGridLayout(files);
    IncludeFilesEdit = AddMaskBox(fileGrid, 0, tr("&Include files:"), "IncludeFilesEdit", 7101);
    ExcludeFilesEdit = AddMaskBox(fileGrid, 1, tr("E&xclude files:"), "ExcludeFilesEdit", 7102);
    auto* folders = new QGroupBox(tr("Folders"), this);
    auto* folderGrid = new QGridLayout(folders);
    IncludeFoldersEdit = AddMaskBox(folderGrid, 0, tr("Include folders:"), "IncludeFoldersEdit", 7103);
    ExcludeFoldersEdit = AddMaskBox(folderGrid, 1, tr("Exclude folders:"), "ExcludeFoldersEdit", 7104);
    layout->addWidget(files, 1);
    layout->addWidget(folders, 1);
    // The default masks are set before the signals are connected, so they do not count as edits.
    IncludeFilesEdit->setPlainText("*.*");
    IncludeFoldersEdit->setPlainText("*");
    for (QPlainTextEdit* box : {IncludeFilesEdit, ExcludeFilesEdit, IncludeFoldersEdit, ExcludeFoldersEdit})
        connect(box, &QPlainTextEdit::textChanged, this, [this, box] { Changed(box); });
}

void TFileFilterFrame::LoadFromSession(TSession* session) {
    BeginLoad(session);
    TCompareCriteria* c = Criteria();
    const std::pair<QPlainTextEdit*, const TStringList*> boxes[] = {{IncludeFilesEdit, &c->IncludeFiles},
                                                                    {ExcludeFilesEdit, &c->ExcludeFiles},
                                                                    {IncludeFoldersEdit, &c->IncludeFolders},
                                                                    {ExcludeFoldersEdit, &c->ExcludeFolders}};
    for (const auto& [box, list] : boxes) {
        box->clear();
        box->setPlainText(TextOf(*list));
    }
    EndLoad();
}

void TFileFilterFrame::SaveToCriteria() {
    TCompareCriteria* c = Criteria();
    if (!c) return;
    const std::pair<QPlainTextEdit*, TStringList*> boxes[] = {{IncludeFilesEdit, &c->IncludeFiles},
                                                              {ExcludeFilesEdit, &c->ExcludeFiles},
                                                              {IncludeFoldersEdit, &c->IncludeFolders},
                                                              {ExcludeFoldersEdit, &c->ExcludeFolders}};
    // The comparison has to finish before the lists are overwritten, since afterwards box and list
    // would agree. It looks no further after the first difference.
    bool changed = false;
    for (const auto& [box, list] : boxes)
        changed = changed || LinesOf(box->toPlainText()) != *list;
    c->MarkModified(changed);
    for (const auto& [box, list] : boxes)
        *list = LinesOf(box->toPlainText());
}

// Restores the masks the constructor starts with. The boxes' textChanged signals are live here, so
// the edits are reported through Changed.
void TFileFilterFrame::IncludeAll() {
    IncludeFilesEdit->setPlainText("*.*");
    ExcludeFilesEdit->clear();
    IncludeFoldersEdit->setPlainText("*");
    ExcludeFoldersEdit->clear();
}
