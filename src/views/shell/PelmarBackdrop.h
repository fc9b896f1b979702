// The tinted full-size background of the composer and the LinkedIn drafting view: the
// window colour, an accent-to-gold wash and two soft glows. It takes no pointer input.
#pragma once

#include <QWidget>

namespace pelmar {

class PelmarBackdrop : public QWidget
{
    Q_OBJECT
public:
    explicit PelmarBackdrop(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace pelmar
