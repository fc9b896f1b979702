// A capsule-shaped selectable label: accent-filled and white when selected, clear with
// secondary text otherwise; the whole capsule takes clicks either way.
#pragma once

#include <QAbstractButton>

namespace pelmar {

class PelmarPill : public QAbstractButton
{
    Q_OBJECT
public:
    // `symbol` may be empty: the title then stands alone, with no leading gap.
    PelmarPill(const QString &title, const QString &symbol, bool isSelected, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected) { setChecked(selected); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont titleFont() const;
    QString m_symbol;
};

} // namespace pelmar
