// The LinkedIn companion sheet without pixels: its fields, the tone choice, and the
// generate, copy and open actions with the rules that enable them.
#pragma once

#include "platform/JsonCodec.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace pelmar {

enum class LinkedInMessageTone {
    warm,
    concise,
    professional,
    conversational,
};

QString rawValue(LinkedInMessageTone tone);
template <>
std::optional<LinkedInMessageTone> fromRawValue<LinkedInMessageTone>(QStringView raw);
template <>
QList<LinkedInMessageTone> allCases<LinkedInMessageTone>();
// The raw value with its first letter in upper case: shown on the picker and sent as the tone.
QString title(LinkedInMessageTone tone);

// Lives as long as one presentation of the sheet; nothing of it is stored.
class LinkedInCompanionModel : public QObject
{
    Q_OBJECT
public:
    // The store's draft request: recipient, objective, context and tone title, as typed.
    // Nothing back when the store refused or failed (it reports why itself).
    using Drafter = std::function<QCoro::Task<std::optional<QString>>(QString recipient, QString objective,
                                                                     QString context, QString tone)>;
    // Puts a text on the clipboard.
    using Pasteboard = std::function<void(const QString &)>;
    // Opens an address in the default browser; false when that failed.
    using BrowserOpener = std::function<bool(const QUrl &)>;
    // Hands a failure sentence to the store's error message.
    using ErrorReporter = std::function<void(const QString &)>;

    static inline const QString openFailureSentence =
        QStringLiteral("Pelmar could not open LinkedIn Messaging in your browser.");
    static QUrl messagingUrl();

    LinkedInCompanionModel(Drafter drafter, ErrorReporter reportError, Pasteboard pasteboard = {},
                           BrowserOpener openBrowser = {}, QObject *parent = nullptr);

    const QString &recipient() const { return m_recipient; }
    const QString &objective() const { return m_objective; }
    const QString &context() const { return m_context; }
    LinkedInMessageTone tone() const { return m_tone; }
    const QString &draft() const { return m_draft; }
    bool isGenerating() const { return m_isGenerating; }
    bool didCopy() const { return m_didCopy; }

    void setRecipient(const QString &text);
    void setObjective(const QString &text);
    void setContext(const QString &text);
    void setTone(LinkedInMessageTone tone);
    void setDraft(const QString &text);

    // Generate Draft: not while a generation runs, nor while the trimmed goal is empty.
    bool canGenerate() const;
    // Copy and Copy & Open LinkedIn: whenever the draft is not empty (blanks count).
    bool canCopy() const;

    // Starts one generation and returns; the draft is replaced when the store answers.
    void generateDraft();
    void copyDraft();
    void openLinkedIn();
    void copyAndOpenLinkedIn();

signals:
    void changed();

private:
    QCoro::Task<void> runGeneration(QString recipient, QString objective, QString context, QString tone);

    Drafter m_drafter;
    ErrorReporter m_reportError;
    Pasteboard m_pasteboard;
    BrowserOpener m_openBrowser;

    QString m_recipient;
    QString m_objective;
    QString m_context;
    LinkedInMessageTone m_tone = LinkedInMessageTone::warm;
    QString m_draft;
    bool m_isGenerating = false;
    bool m_didCopy = false;
};

} // namespace pelmar
