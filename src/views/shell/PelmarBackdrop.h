// The tinted full-size background of the composer, the welcome tour and the account sign-in
// form: the window colour, an accent-to-gold wash and two soft glows. It may hold the content
// drawn over it; it takes no pointer input itself and passes what reaches it to its parent.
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
