// The sidebar's two small edit sheets and its request values: renaming an account and
// creating or renaming a Gmail label. Both save through the store and close only when the
// store reports success; Save is disabled while the trimmed name is empty.
#pragma once

#include "models/GmailLabel.h"
#include "models/MailAccount.h"
#include "models/MailProvider.h"

#include <QDialog>

#include <optional>

class QLineEdit;
class QPushButton;

namespace pelmar {

class MailStore;

// The label sheet's request: renaming one label, or creating one.
struct LabelEditor
{
    std::optional<GmailLabel> label; // rename when set
    bool isRename() const { return label.has_value(); }
    QString id() const { return label ? QStringLiteral("rename-") + label->id : QStringLiteral("create"); }
};

// The IMAP set-up sheet's request for a new account.
struct AccountSetupRequest
{
    MailProvider provider = MailProvider::imap;
    QString id() const { return rawValue(provider); }
};

class AccountRenameSheet : public QDialog
{
    Q_OBJECT
public:
    static constexpr int sheetWidth = 420;

    AccountRenameSheet(MailStore &store, MailAccount account, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return m_name; }
    QPushButton *saveButton() const { return m_save; }
    void save();

private:
    MailStore &m_store;
    MailAccount m_account;
    QLineEdit *m_name;
    QPushButton *m_save;
};

class LabelEditorSheet : public QDialog
{
    Q_OBJECT
public:
    static constexpr int sheetWidth = 420;

    LabelEditorSheet(MailStore &store, LabelEditor editor, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return m_name; }
    QPushButton *saveButton() const { return m_save; }
    bool isSaving() const { return m_isSaving; }
    void save();

private:
    void updateSave();
    void finishSave(bool succeeded);

    MailStore &m_store;
    LabelEditor m_editor;
    QLineEdit *m_name;
    QPushButton *m_save;
    bool m_isSaving = false;
};

} // namespace pelmar
