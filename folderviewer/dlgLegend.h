// "Legend": what the folder listing's glyphs and colours mean, one fixed row
// for each, drawn in the listing's font.
#pragma once

#include <QDialog>
#include <QWidget>

class QPushButton;

// One row: a folder glyph (Glyph above 0) or a file mark (Glyph -1..-5 for a
// last row, -11..-15 for a row whose connector continues down).
struct TLegendRow {
    const char* Text;
    int Glyph;
    QColor Color; // invalid: window text
};
inline constexpr int kLegendRowCount = 22;
extern const TLegendRow kLegendRows[kLegendRowCount];

class TLegendList : public QWidget {
public:
    explicit TLegendList(QWidget* parent);
    int RowHeight() const;
    // Width of the widest text plus a glyph.
    int ContentWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TLegendDlg : public QDialog {
public:
    TLegendDlg(const QFont& listingFont, QWidget* parent);
    TLegendList* List;
    QPushButton* CloseBtn;
    static constexpr int BorderWidth = 8;
};

// The program's one legend: closed when visible, else shown (restored when
// minimised) without waiting. Returns the dialog.
TLegendDlg* ToggleLegend(const QFont& listingFont, QWidget* mainWindow);
// The legend while it is open; nullptr otherwise.
TLegendDlg* OpenLegend();
