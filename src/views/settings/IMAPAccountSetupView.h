// The sheet in which a Yahoo Mail or other IMAP/SMTP account is added or reconnected: the
// form over IMAPAccountSetupModel, "Test & Add" through the store, Cancel.
#pragma once

#include "models/MailProvider.h"
#include "platform/Async.h"
#include "views/settings/IMAPAccountSetupModel.h"

#include <QDialog>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pelmar {

class MailStore;

class IMAPAccountSetupView : public QDialog
{
    Q_OBJECT
public:
    static constexpr int sheetWidth = 680, sheetHeight = 760;

    IMAPAccountSetupView(MailStore &store, MailProvider provider, std::optional<QString> existingAccountID,
                         std::optional<IMAPAccountConfiguration> stored, QWidget *parent = nullptr);
    ~IMAPAccountSetupView() override;

    // The sheet as the window opens it: for a reconnect, filled from the account's stored
    // server settings, or from its address when none are stored. Never reads a password.
    static QDialog *create(MailStore &store, MailProvider provider, std::optional<QString> existingAccountID,
                           QWidget *anchor);

    IMAPAccountSetupModel &model() const { return *m_model; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *statusLine() const { return m_status; }
    QLabel *folderNotice() const { return m_folderNotice; }
    // True while an attempt started here has not ended.
    bool isTesting() const { return m_attempt != nullptr; }

    void save();
    void cancel();
    void done(int result) override;
    void reject() override;

signals:
    // An attempt started by "Test & Add" ended; `saved` when the store added the account.
    void attemptFinished(bool saved);

private:
    void buildForm(QWidget *content);
    void refresh();
    void fillFromModel();
    void finishAttempt(bool saved);

    MailStore &m_store;
    IMAPAccountSetupModel *m_model;
    // The running attempt's stop source: Cancel or closing the sheet stops it, and the store
    // then adds nothing.
    std::shared_ptr<StopSource> m_attempt;
    bool m_saved = false;

    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
    QLineEdit *m_displayName = nullptr;
    QLineEdit *m_email = nullptr;
    QLineEdit *m_imapHost = nullptr;
    QLineEdit *m_imapPort = nullptr;
    QLineEdit *m_imapUsername = nullptr;
    QLineEdit *m_imapPassword = nullptr;
    QComboBox *m_imapSecurity = nullptr;
    QLineEdit *m_smtpHost = nullptr;
    QLineEdit *m_smtpPort = nullptr;
    QLineEdit *m_smtpUsername = nullptr;
    QCheckBox *m_samePassword = nullptr;
    QWidget *m_smtpPasswordRow = nullptr;
    QLineEdit *m_smtpPassword = nullptr;
    QComboBox *m_smtpSecurity = nullptr;
    QWidget *m_missing = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_folderNotice = nullptr;
};

} // namespace pelmar
