// A small spinning arc that says "working" (the reader's loading line, busy attachments,
// the list's search and paging, the sign-in sheets); it animates only while shown.
#pragma once

#include <QWidget>

class QVariantAnimation;

namespace pelmar {

class BusyIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation *m_spin = nullptr;
    qreal m_angle = 0;
};

} // namespace pelmar
