// The AI tab: the user's own OpenAI key (save, remove, test), the model, the monthly
// request limit and automatic triage, this month's usage, and what is sent.
#pragma once

#include <QLocale>
#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace pelmar {

class MailStore;
struct SettingsPaneContext;

// The pane's rules without widgets.
class AISettingsModel
{
public:
    static constexpr qint64 minimumLimit = 10;
    static constexpr qint64 maximumLimit = 5000;
    static constexpr qint64 limitStep = 10;

    // The stepper's moves; the stored value is never changed until one of them is made.
    static qint64 limitAfterIncrement(qint64 limit);
    static qint64 limitAfterDecrement(qint64 limit);
    static bool canIncrement(qint64 limit) { return limit < maximumLimit; }
    static bool canDecrement(qint64 limit) { return limit > minimumLimit; }
    static QString limitTitle(qint64 limit);
    // US dollars in the locale's own currency format, marked "US$" unless the locale's
    // currency is the US dollar.
    static QString costText(double dollars, const QLocale &locale);
    static bool canSaveKey(const QString &key) { return !key.trimmed().isEmpty(); }
};

class AISettingsView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString apiKeysPage = QStringLiteral("https://platform.openai.com/api-keys");

    explicit AISettingsView(const SettingsPaneContext &context, QWidget *parent = nullptr);

signals:
    // After every redraw from the pane's state; the end of a pane task redraws too.
    void refreshed();

protected:
    void changeEvent(QEvent *event) override;

private:
    void saveKey();
    void removeKey();
    void testConnection();
    void setStatus(const std::optional<QString> &text);
    void refresh();

    MailStore &m_store;
    bool m_isTesting = false;
    bool m_keyringBusy = false;
    QLabel *m_savedLabel = nullptr;
    QWidget *m_keyEntry = nullptr;
    QLineEdit *m_key = nullptr;
    QPushButton *m_saveKey = nullptr;
    QPushButton *m_test = nullptr;
    QPushButton *m_remove = nullptr;
    QLabel *m_status = nullptr;
    QComboBox *m_model = nullptr;
    QLabel *m_limitTitle = nullptr;
    QToolButton *m_limitDown = nullptr;
    QToolButton *m_limitUp = nullptr;
    QCheckBox *m_triage = nullptr;
    QLabel *m_requests = nullptr;
    QLabel *m_tokens = nullptr;
    QLabel *m_cost = nullptr;
};

} // namespace pelmar
