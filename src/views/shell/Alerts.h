// Alerts as the whole program shows them: a window-modal QMessageBox with plain text, the
// confirming button the default (Return), Cancel answering Escape. Never a nested loop.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <QMessageBox>
class QWidget;

namespace pelmar {

struct AlertButton
{
    enum class Role { confirm, cancel, destructive, other };

    QString title;
    Role role = Role::confirm;
    std::function<void()> action; // may be empty
    QString objectName;           // for tests; derived from the title when empty
};

// Opens an alert over `anchor`'s window and returns at once; a button runs its action,
// then the box closes and deletes itself. Texts are shown verbatim (Qt::PlainText), so a
// server's error text can never turn into markup. With no buttons an "OK" is added.
QMessageBox *showAlert(QWidget *anchor, const QString &title, const QString &message,
                       std::vector<AlertButton> buttons = {});

// An alert bound to an optional text, like a sheet to its value: shown while `message`
// gives text, its message follows the text while open, closed when it empties, and any
// way of closing it calls `clear`. Call sync() whenever the source changes.
class AlertBinding : public QObject
{
    Q_OBJECT
public:
    using Message = std::function<std::optional<QString>()>;

    AlertBinding(QWidget *anchor, QString title, Message message, std::function<void()> clear,
                 QString buttonTitle = QStringLiteral("OK"));

    void sync();
    QMessageBox *box() const { return m_box; }

private:
    QPointer<QWidget> m_anchor;
    QString m_title;
    Message m_message;
    std::function<void()> m_clear;
    QString m_buttonTitle;
    QPointer<QMessageBox> m_box;
    bool m_closingBySource = false;
};

// "objectName" form of a button title: "Start Using Pelmar" -> "startUsingPelmarButton".
QString buttonObjectName(const QString &title);

} // namespace pelmar
