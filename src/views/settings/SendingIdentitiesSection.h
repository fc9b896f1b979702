// The Sending pane's "Send from another address" section: the saved sending identities,
// and a form that saves another one with its relay key (typed or read from a key file).
#pragma once

#include "models/SendingIdentity.h"

#include <QGroupBox>
#include <QList>
#include <QString>

#include <optional>

class QComboBox;
class QFileDialog;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pelmar {

class MailStore;
struct SettingsPaneContext;

// The key-file rules without widgets.
class SendingIdentityKeyFile
{
public:
    // Key files are a line or two; anything larger is not one.
    static constexpr qint64 maximumBytes = 64 * 1024;

    // The key in a file's bytes: the first line that begins "RESEND_API_KEY=", its rest
    // stripped of quotes, spaces and line ends at both ends; else the whole trimmed text when
    // it begins with the key prefix; else nothing (also for bytes that are not UTF-8).
    static std::optional<QString> parse(const QByteArray &bytes);
};

class SendingIdentitiesSection : public QGroupBox
{
    Q_OBJECT
public:
    explicit SendingIdentitiesSection(const SettingsPaneContext &context, QWidget *parent = nullptr);

    QFileDialog *keyDialog() const;

signals:
    // After every redraw from the pane's state; the end of a pane task redraws too.
    void refreshed();

private:
    void rebuildRows();
    void rebuildInboxes();
    void updateButtons();
    void save();
    void importKey();
    void keyFilePicked(const QString &path);
    void setStatus(const QString &text);

    MailStore &m_store;
    QList<SendingIdentity> m_identities;
    QFormLayout *m_rows = nullptr;
    QLineEdit *m_email = nullptr;
    QComboBox *m_inbox = nullptr;
    QLineEdit *m_key = nullptr;
    QPushButton *m_import = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_status = nullptr;
    bool m_saving = false;
    bool m_importing = false;
};

} // namespace pelmar
