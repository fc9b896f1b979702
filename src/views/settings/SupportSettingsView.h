// The Support tab: a support request (category, subject, message) sent through the
// account store, with the service's answer or the failure under the button.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace pelmar {

class AccountStore;
struct SettingsPaneContext;

// The pane's rules without widgets.
class SupportRequestForm
{
public:
    static const QStringList &categories();
    static inline const QString defaultCategory = QStringLiteral("Bug report");
    static constexpr int minimumSubjectLength = 3;
    static constexpr int minimumMessageLength = 10;

    // Characters as the user sees them: grapheme clusters, not code units.
    static int perceivedLength(const QString &text);
    static bool canSend(const QString &subject, const QString &message);
    static bool isSuccessAnswer(const QString &result) { return result.startsWith(QStringLiteral("Message sent")); }
};

class SupportSettingsView : public QWidget
{
    Q_OBJECT
public:
    explicit SupportSettingsView(const SettingsPaneContext &context, QWidget *parent = nullptr);

signals:
    // After every redraw from the pane's state; the end of a pane task redraws too.
    void refreshed();

private:
    bool isSignedIn() const;
    void send();
    void setResult(const std::optional<QString> &text);
    void refresh();

    AccountStore *m_accountStore = nullptr;
    bool m_isSending = false;
    QComboBox *m_category = nullptr;
    QLineEdit *m_subject = nullptr;
    QPlainTextEdit *m_message = nullptr;
    QPushButton *m_send = nullptr;
    QLabel *m_signInNote = nullptr;
    QLabel *m_result = nullptr;
};

} // namespace pelmar
