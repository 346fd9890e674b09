// The path header above each pane: an editable combo box that, while it is not
// being edited, shows the base path in the label colour followed by the extra
// part (the current row's folder below the base) in a second colour.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QString>

class TZVHeaderEdit : public QComboBox {
public:
    explicit TZVHeaderEdit(QWidget* parent = nullptr);

    // Setting a new base remembers the current text: the two colours last until
    // the text changes.
    void SetBase(const QString& base);
    QString Base() const { return base_; }
    void SetExtra(const QString& extra);
    QString Extra() const { return extra_; }
    void SetExtraColor(const QColor& color);
    QColor ExtraColor() const { return extraColor_; }
    // True when the next paint draws base and extra in their two colours.
    bool ShowsTwoColors() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PaintTwoColors();

    QString base_;
    QString baseText_;
    QString extra_;
    QColor extraColor_ = Qt::blue;
};
