// The small pieces the owner's delegation sheets share: titles, body and secondary texts
// (always plain text, since addresses and service sentences come from outside), link and
// primary buttons, the red error line, and a help button with its popover.
#pragma once

#include <QFrame>
#include <QPushButton>
#include <QString>

#include <functional>

class QLabel;

namespace pelmar {

namespace AdminSheetText {
QLabel *title(const QString &text, qreal factor, QWidget *parent, const QString &objectName = {});
QLabel *body(const QString &text, QWidget *parent, const QString &objectName = {});
QLabel *secondary(const QString &text, qreal factor, QWidget *parent, const QString &objectName = {});
QLabel *errorLine(QWidget *parent, const QString &objectName);
QPushButton *link(const QString &title, QWidget *parent, const QString &objectName = {});
QPushButton *primary(const QString &title, QWidget *parent, const QString &objectName = {});
// A label with a symbol in front, as one row.
QWidget *symbolLabel(const QString &symbol, const QString &text, qreal factor, QWidget *parent,
                     const QString &objectName = {});
} // namespace AdminSheetText

// The text of a help button, 320 points wide, closing on any click outside it.
class AdminHelpPopover : public QFrame
{
    Q_OBJECT
public:
    AdminHelpPopover(const QString &text, QWidget *anchor, std::function<void()> closed);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    std::function<void()> m_closed;
};

} // namespace pelmar
