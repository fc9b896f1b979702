// Plain-text alerts and the optional-text binding of the store's error alerts.
// Buttons are added with roles so Qt orders them the platform's way.
#include "views/shell/Alerts.h"

#include "views/shell/WindowSheet.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace pelmar {

// Builds window-modal message boxes and ties one to a changing optional text. showAlert() creates
// a box, maps each button's role to Qt's, and returns while the box is still open.
// AlertBinding::sync() uses it to open, update or close a single box, and the box's finished
// signal leads back to the source through `m_clear`. Object names come from titles by dropping
// everything but letters and digits and capitalising after each gap: "Don't Save" gives
// "donTSaveButton".
QString buttonObjectName(const QString &title)
{
    QString name;
    bool upperNext = false;
    for (QChar c : title) {
        if (c.isLetterOrNumber()) {
            // Only the first kept character is lowered; later capitals stay, so "OK" becomes
            // "oKButton". Leading punctuation has no effect, because this branch ignores
            // `upperNext`.
            if (name.isEmpty())
                name += c.toLower();
            else
                name += upperNext ? c.toUpper() : c;
            upperNext = false;
        } else {
            upperNext = true;
        }
    }
    return name + QStringLiteral("Button");
}

namespace {

// QMessageBox's text format covers its main text only: the informative text would still be
// read as markup when it looks like some, its links opening at one click. The label is made
// anew whenever the text goes from empty to shown, so it is set plain after every change.
void setPlainInformativeText(QMessageBox *box, const QString &text)
{
    box->setInformativeText(text);
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
}

} // namespace

QMessageBox *showAlert(QWidget *anchor, const QString &title, const QString &message,
                       std::vector<AlertButton> buttons)
{
    auto *box = new QMessageBox(anchor);
    box->setObjectName(QStringLiteral("alert"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(title);
    box->setText(title);
    setPlainInformativeText(box, message);
    box->setIcon(QMessageBox::NoIcon);
    if (buttons.empty())
        buttons.push_back({QStringLiteral("OK"), AlertButton::Role::confirm, {}, {}});
    bool hasCancel = false;
    for (const AlertButton &wanted : buttons) {
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
        switch (wanted.role) {
        case AlertButton::Role::confirm: role = QMessageBox::AcceptRole; break;
        case AlertButton::Role::cancel: role = QMessageBox::RejectRole; break;
        case AlertButton::Role::destructive: role = QMessageBox::DestructiveRole; break;
        case AlertButton::Role::other: role = QMessageBox::ActionRole; break;
        }
        QPushButton *button = box->addButton(wanted.title, role);
        button->setObjectName(wanted.objectName.isEmpty() ? buttonObjectName(wanted.title) : wanted.objectName);
        // The first confirming button becomes the default; later ones do not replace it.
        if (wanted.role == AlertButton::Role::confirm && !box->defaultButton())
            box->setDefaultButton(button);
        if (wanted.role == AlertButton::Role::cancel) {
            box->setEscapeButton(button);
            hasCancel = true;
        }
        // Copied into the connection because `buttons` is destroyed when this function returns,
        // while the box is still open.
        const auto action = wanted.action;
        QObject::connect(button, &QAbstractButton::clicked, box, [action] {
            if (action)
                action();
        });
    }
    // A single button of another role also answers Escape, so a plain notice can be dismissed from
    // the keyboard.
    if (!hasCancel && buttons.size() == 1)
        box->setEscapeButton(box->buttons().constFirst());
    prepareSheet(box);
    box->open();
    return box;
}

AlertBinding::AlertBinding(QWidget *anchor, QString title, Message message, std::function<void()> clear,
                           QString buttonTitle)
    : QObject(anchor)
    , m_anchor(anchor)
    , m_title(std::move(title))
    , m_message(std::move(message))
    , m_clear(std::move(clear))
    , m_buttonTitle(std::move(buttonTitle))
{
}

// Compares the source's text with the open box: no text closes it, new text is written into it,
// and text without a box opens one. Repeated calls never stack alerts.
void AlertBinding::sync()
{
    const std::optional<QString> text = m_message ? m_message() : std::nullopt;
    if (!text) {
        if (m_box) {
            // done() emits finished before it returns, which runs the handler connected below. The
            // flag keeps that handler from calling `m_clear` when the source itself has already
            // emptied.
            m_closingBySource = true;
            m_box->done(QMessageBox::Rejected);
            m_closingBySource = false;
            m_box = nullptr;
        }
        return;
    }
    if (m_box) {
        setPlainInformativeText(m_box, *text);
        return;
    }
    if (!m_anchor)
        return;
    // The button needs no action of its own, since finished covers the button and Escape alike.
    m_box = showAlert(m_anchor, m_title, *text, {{m_buttonTitle, AlertButton::Role::confirm, {}, {}}});
    QMessageBox *box = m_box;
    connect(box, &QDialog::finished, this, [this, box] {
        // Forgotten before `m_clear` runs, so a sync() triggered by the clearing sees no open box.
        // The comparison protects a newer box from an older one's late signal.
        if (m_box == box)
            m_box = nullptr;
        if (!m_closingBySource && m_clear)
            m_clear();
    });
}

} // namespace pelmar
