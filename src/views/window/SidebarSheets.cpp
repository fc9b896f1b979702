/*
 * Builds the two small dialogs for renaming an account and for creating or renaming a Gmail label.
 * Both share the label and button helpers and keep Save disabled while the name is blank. The
 * account name is saved by a direct store call that answers at once. A label is saved by a
 * coroutine, so that sheet holds a saving flag until finishSave() receives the result. In both, a
 * refused or failed save leaves the sheet open with the typed text.
 */
#include "views/window/SidebarSheets.h"

#include "platform/Async.h"
#include "stores/MailStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelmar {

namespace {

QLabel *plainLabel(const QString &text, QWidget *parent, const QString &objectName = QString())
{
    auto *label = new QLabel(text, parent);
    // QLabel otherwise guesses the format, and an account name or address containing markup would
    // be rendered instead of shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QLabel *captionLabel(const QString &text, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    // A palette role rather than a fixed colour, so the caption follows a change of theme.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Cancel answers Escape (QDialog's reject), Save is the default button (Return).
QHBoxLayout *buttonRow(QDialog *dialog, QPushButton *&save)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a dialog are auto-default, so a focused Cancel would take over Return from
    // Save.
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(cancel);
    // Handed back through the reference parameter; the caller connects it, because each sheet
    // saves in its own way.
    save = new QPushButton(QStringLiteral("Save"), dialog);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setDefault(true);
    row->addWidget(save);
    return row;
}

// Holds copies of the editor and the name, so closing the sheet during the request does not
// disturb it. An editor with a label renames that label; one without creates a new label.
QCoro::Task<void> saveLabel(QPointer<LabelEditorSheet> sheet, MailStore *store, LabelEditor editor, QString name,
                            std::function<void(bool)> done)
{
    bool ok = false;
    if (editor.label) {
        auto task = store->renameUserLabel(*editor.label, name);
        ok = co_await task;
    } else {
        auto task = store->createUserLabel(name);
        ok = co_await task;
    }
    // The sheet may have been closed and destroyed while the store was working; the outcome then
    // has nobody to report to.
    if (sheet)
        done(ok);
}

} // namespace

AccountRenameSheet::AccountRenameSheet(MailStore &store, MailAccount account, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_account(std::move(account))
{
    setObjectName(QStringLiteral("accountRenameSheet"));
    setWindowTitle(QStringLiteral("Rename Account"));
    setFixedWidth(sheetWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    auto *heading = new QVBoxLayout;
    heading->setSpacing(6);
    QLabel *title = plainLabel(QStringLiteral("Rename Account"), this);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.4);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    heading->addWidget(title);
    QLabel *address = plainLabel(m_account.email, this, QStringLiteral("accountAddressLabel"));
    address->setForegroundRole(QPalette::PlaceholderText);
    heading->addWidget(address);
    column->addLayout(heading);

    m_name = new QLineEdit(m_account.displayName, this);
    m_name->setObjectName(QStringLiteral("accountNameField"));
    m_name->setPlaceholderText(QStringLiteral("Account name"));
    column->addWidget(m_name);
    column->addWidget(captionLabel(
        QStringLiteral("This changes only the name shown in Pelmar. Your email address and sender identity remain "
                       "unchanged."),
        this));
    // Assigns m_save, so it has to run before the connections and the update() call below use the
    // button.
    column->addLayout(buttonRow(this, m_save));

    auto update = [this] { m_save->setEnabled(!m_name->text().trimmed().isEmpty()); };
    connect(m_name, &QLineEdit::textChanged, this, update);
    connect(m_save, &QPushButton::clicked, this, &AccountRenameSheet::save);
    // Return in the field saves even when Save is disabled; the store refuses a blank name.
    connect(m_name, &QLineEdit::returnPressed, this, &AccountRenameSheet::save);
    // The field got its text before textChanged was connected, so the initial state of Save must
    // be set by hand.
    update();
}

void AccountRenameSheet::save()
{
    // The sheet closes only if the store accepts the name; otherwise it stays open for another
    // try.
    if (m_store.renameAccount(m_account.id, m_name->text().trimmed()))
        accept();
}

LabelEditorSheet::LabelEditorSheet(MailStore &store, LabelEditor editor, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_editor(std::move(editor))
{
    setObjectName(QStringLiteral("labelEditorSheet"));
    const QString heading =
        m_editor.isRename() ? QStringLiteral("Rename Gmail Label") : QStringLiteral("Create Gmail Label");
    setWindowTitle(heading);
    setFixedWidth(sheetWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    QLabel *title = plainLabel(heading, this, QStringLiteral("labelEditorTitle"));
    QFont f = title->font();
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    column->addWidget(title);
    // A rename starts from the full path, such as "Clients/Active", not the short title in the
    // sidebar, so the nesting can be edited too.
    m_name = new QLineEdit(m_editor.label ? m_editor.label->name : QString(), this);
    m_name->setObjectName(QStringLiteral("labelNameField"));
    m_name->setPlaceholderText(QStringLiteral("Label name"));
    column->addWidget(m_name);
    column->addWidget(captionLabel(QStringLiteral("Use a slash to create a nested label, such as Clients/Active."), this));
    column->addLayout(buttonRow(this, m_save));

    connect(m_name, &QLineEdit::textChanged, this, &LabelEditorSheet::updateSave);
    connect(m_save, &QPushButton::clicked, this, &LabelEditorSheet::save);
    updateSave();
}

void LabelEditorSheet::updateSave()
{
    m_save->setEnabled(!m_name->text().trimmed().isEmpty() && !m_isSaving);
}

void LabelEditorSheet::save()
{
    // Checked here as well as through the button state, so a second call during a running save
    // cannot start another request.
    if (m_isSaving || m_name->text().trimmed().isEmpty())
        return;
    // Set before the task starts: if the task finished immediately, finishSave() would clear the
    // flag first and a later assignment would leave Save disabled for good.
    m_isSaving = true;
    updateSave();
    QPointer<LabelEditorSheet> self(this);
    startTask(saveLabel(self, &m_store, m_editor, m_name->text(), [self](bool ok) {
        if (self)
            self->finishSave(ok);
    }));
}

void LabelEditorSheet::finishSave(bool succeeded)
{
    // Cleared before updateSave(), which reads it; after a failure this makes Save available again
    // for a retry.
    m_isSaving = false;
    updateSave();
    if (succeeded)
        accept();
}

} // namespace pelmar
