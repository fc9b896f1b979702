// The LinkedIn companion sheet without pixels: its fields, the tone choice, and the
// generate, copy and open actions with the rules that enable them.
#include "views/ai/LinkedInCompanionModel.h"

#include "models/RawValueTable.h"
#include "platform/Async.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>

namespace pelmar {

namespace {
// Supplies the sheet's state and actions: the tone names through one lookup table, setters that
// announce only real changes, and a single asynchronous draft generation at a time. generateDraft
// sets the busy flag and starts runGeneration, which awaits the injected drafter and then stores
// the answer and clears the flag. State changes end in changed(), from which a view redraws.
// Clipboard, browser and error reporting are injected too.
constexpr RawValueTable<LinkedInMessageTone, 4> table{{{
    {LinkedInMessageTone::warm, u"warm"},
    {LinkedInMessageTone::concise, u"concise"},
    {LinkedInMessageTone::professional, u"professional"},
    {LinkedInMessageTone::conversational, u"conversational"},
}}};
} // namespace

QString rawValue(LinkedInMessageTone tone) { return table.rawValue(tone); }

template <>
std::optional<LinkedInMessageTone> fromRawValue<LinkedInMessageTone>(QStringView raw) { return table.fromRawValue(raw); }

template <>
QList<LinkedInMessageTone> allCases<LinkedInMessageTone>() { return table.allCases(); }

// For warm, the raw value "warm" becomes "Warm". The empty check guards text[0], which must not be
// touched in an empty string.
QString title(LinkedInMessageTone tone)
{
    QString text = rawValue(tone);
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

QUrl LinkedInCompanionModel::messagingUrl()
{
    return QUrl(QStringLiteral("https://www.linkedin.com/messaging/"));
}

// An empty pasteboard or openBrowser is replaced by the system clipboard or the default browser.
// reportError may stay empty, because openLinkedIn tests it before calling.
LinkedInCompanionModel::LinkedInCompanionModel(Drafter drafter, ErrorReporter reportError, Pasteboard pasteboard,
                                               BrowserOpener openBrowser, QObject *parent)
    : QObject(parent)
    , m_drafter(std::move(drafter))
    , m_reportError(std::move(reportError))
    , m_pasteboard(pasteboard ? std::move(pasteboard)
                              : Pasteboard([](const QString &text) {
                                    QClipboard *clipboard = QGuiApplication::clipboard();
                                    clipboard->clear();
                                    clipboard->setText(text);
                                }))
    , m_openBrowser(openBrowser ? std::move(openBrowser)
                                : BrowserOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); }))
{
}

void LinkedInCompanionModel::setRecipient(const QString &text)
{
    if (m_recipient == text)
        return;
    m_recipient = text;
    emit changed();
}

void LinkedInCompanionModel::setObjective(const QString &text)
{
    if (m_objective == text)
        return;
    m_objective = text;
    emit changed();
}

void LinkedInCompanionModel::setContext(const QString &text)
{
    if (m_context == text)
        return;
    m_context = text;
    emit changed();
}

void LinkedInCompanionModel::setTone(LinkedInMessageTone tone)
{
    if (m_tone == tone)
        return;
    m_tone = tone;
    emit changed();
}

// The comparison ends a loop: the view writes a new draft into its editor, the editor reports the
// change back here with the same text, and nothing more is emitted.
void LinkedInCompanionModel::setDraft(const QString &text)
{
    if (m_draft == text)
        return;
    m_draft = text;
    emit changed();
}

bool LinkedInCompanionModel::canGenerate() const
{
    return !m_isGenerating && !m_objective.trimmed().isEmpty();
}

bool LinkedInCompanionModel::canCopy() const
{
    return !m_draft.isEmpty();
}

// Checked here as well as on the button, so a second call during a generation starts nothing. The
// flag is set before the task starts, as the task clears it and may finish at once.
void LinkedInCompanionModel::generateDraft()
{
    if (!canGenerate())
        return;
    m_isGenerating = true;
    m_didCopy = false;
    emit changed();
    // The store trims the texts itself; they go as typed.
    startTask(runGeneration(m_recipient, m_objective, m_context, title(m_tone)));
}

QCoro::Task<void> LinkedInCompanionModel::runGeneration(QString recipient, QString objective, QString context,
                                                        QString tone)
{
    // Closing the sheet destroys the model while the store's request runs on.
    QPointer<LinkedInCompanionModel> self(this);
    std::optional<QString> draft;
    try {
        QCoro::Task<std::optional<QString>> drafting = m_drafter(recipient, objective, context, tone);
        draft = co_await drafting;
    } catch (...) {
        // The store reports its own failures; a sheet stays usable whatever happened.
    }
    // Members may be touched after the await only once this check has passed.
    if (!self)
        co_return;
    // A refusal or an exception leaves draft without a value, so the earlier draft stays; the busy
    // flag is cleared either way.
    if (draft)
        m_draft = *draft;
    m_isGenerating = false;
    emit changed();
}

void LinkedInCompanionModel::copyDraft()
{
    if (m_draft.isEmpty())
        return;
    m_pasteboard(m_draft);
    m_didCopy = true;
    emit changed();
}

// The browser is tried first; the error sentence goes out only when that returns false and a
// reporter exists.
void LinkedInCompanionModel::openLinkedIn()
{
    if (!m_openBrowser(messagingUrl()) && m_reportError)
        m_reportError(openFailureSentence);
}

// Copying comes first so the text is on the clipboard before the browser opens. With an empty
// draft the copy does nothing, yet the page still opens.
void LinkedInCompanionModel::copyAndOpenLinkedIn()
{
    copyDraft();
    openLinkedIn();
}

} // namespace pelmar
