// Sheet presentation bound to an optional value, the Qt form of a value-driven sheet.
// The dialog is opened with open(), never exec(): no nested event loop runs under a view.
#include "views/shell/WindowSheet.h"

#include <QDialog>
#include <QWidget>

namespace pelmar {

WindowSheet::WindowSheet(QWidget *window, Identity identity, Factory make, Clear clear)
    : QObject(window)
    , m_window(window)
    , m_identity(std::move(identity))
    , m_make(std::move(make))
    , m_clear(std::move(clear))
{
}

WindowSheet::~WindowSheet()
{
    if (m_dialog) {
        m_closingByValue = true;
        delete m_dialog.data();
    }
}

void WindowSheet::sync()
{
    const std::optional<QString> wanted = m_identity ? m_identity() : std::nullopt;
    if (m_dialog && wanted == m_shownIdentity)
        return;
    if (m_dialog)
        closeDialog();
    if (!wanted || !m_window)
        return;
    QDialog *dialog = m_make ? m_make(m_window) : nullptr;
    if (!dialog)
        return;
    prepareSheet(dialog);
    m_dialog = dialog;
    m_shownIdentity = wanted;
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (m_dialog != dialog)
            return;
        m_dialog = nullptr;
        const std::optional<QString> shown = std::exchange(m_shownIdentity, std::nullopt);
        // Closed by the user or by the dialog itself: the value empties, unless it already
        // moved on to another identity (then the new value gets its own sheet).
        if (!m_closingByValue && m_clear && m_identity && m_identity() == shown)
            m_clear();
        emit presentedChanged(false);
        if (!m_closingByValue)
            sync();
    });
    dialog->open();
    emit presentedChanged(true);
}

void WindowSheet::closeDialog()
{
    QPointer<QDialog> dialog = m_dialog;
    m_closingByValue = true;
    if (dialog) {
        dialog->done(QDialog::Rejected);
        if (dialog)
            dialog->deleteLater();
    }
    m_closingByValue = false;
    m_dialog = nullptr;
    m_shownIdentity.reset();
}

void prepareSheet(QDialog *dialog)
{
    if (!dialog)
        return;
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Windows do not inherit palette and font by default; sheets belong to their window's
    // look, so they take the accent and the text size with them.
    dialog->setAttribute(Qt::WA_WindowPropagation);
    if (QWidget *parent = dialog->parentWidget()) {
        dialog->setPalette(parent->palette());
        dialog->setFont(parent->font());
    }
}

} // namespace pelmar
