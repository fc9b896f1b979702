// The store's AI features: the OpenAI key, the request gate and usage, triage into insights,
// reply and LinkedIn drafts and the connection test, all through the one Responses client.
#include "stores/MailStore.h"

#include "services/ai/AIRequestText.h"
#include "services/ai/AIUsageAccounting.h"
#include "services/ai/OpenAIService.h"

#include <QPointer>

namespace pelmar {

namespace {

// Shared by analyzeMessage, which shows it only when reportsErrors is set, and generateDraftReply,
// which shows it whenever it refuses.
const QString demoAccountSentence = QStringLiteral("Pelmar AI is not available for demo accounts.");

// The shown messages of the message's conversation in its own account; the message alone
// when none is shown.
QList<MailMessage> shownConversation(const QList<MailMessage> &shown, const MailMessage &message)
{
    // Thread and account must both match, since two accounts may carry the same thread ID. With
    // t1/A, t1/A and t1/B shown and a message of t1/A, the first two are taken, in the order
    // shown.
    QList<MailMessage> messages;
    for (const MailMessage &candidate : shown) {
        if (candidate.threadID == message.threadID && candidate.accountID == message.accountID)
            messages.append(candidate);
    }
    // Guarantees a list with at least one message, for instance when the user has a different
    // conversation open than the one asked about.
    if (messages.isEmpty())
        messages = {message};
    return messages;
}

// Adds or removes the mark that keeps a conversation to one request at a time. It is a set and not
// a counter, so only the call that placed a mark may lift it; a second call lifting it would open
// the conversation to another request too early.
void setProcessing(MailStore &store, const QString &conversationKey, bool processing)
{
    QSet<QString> ids = store.aiProcessingConversationIDs();
    if (processing)
        ids.insert(conversationKey);
    else
        ids.remove(conversationKey);
    store.setAiProcessingConversationIDs(ids);
}

// Outcome of one request, with exactly one field filled: answer on success, failure when something
// was thrown. Callers test failure first and may then dereference answer.
struct AIReply
{
    std::optional<AITextResult> answer;
    std::exception_ptr failure;
};

// One request at the current model. A failure is handed back, not thrown: the caller first
// re-checks that the store still exists.
QCoro::Task<AIReply> ask(MailStore &store, QString instructions, QString input, qint64 maxOutputTokens,
                         bool structuredInsights)
{
    // The strings are taken by value because they must outlive the suspension below. After the
    // co_await only the local reply is touched, never the store, which may be gone by then.
    AIReply reply;
    try {
        auto asking = store.openAI().respond(instructions, input, store.aiModel(), maxOutputTokens, structuredInsights);
        reply.answer = co_await asking;
    } catch (...) {
        reply.failure = std::current_exception();
    }
    co_return reply;
}

} // namespace

OpenAIService &MailStore::openAI()
{
    // A service already set in m_openAI wins. Otherwise one is built on first use and kept, so
    // later requests share the same instance.
    if (m_openAI)
        return *m_openAI;
    if (!m_ownedOpenAI)
        m_ownedOpenAI = std::make_shared<OpenAIService>(m_network, m_openAIKeyStore);
    return *m_ownedOpenAI;
}

// ---- Key -------------------------------------------------------------------------------

QCoro::Task<bool> MailStore::saveOpenAIKey(QString key)
{
    // Turns null if the store is destroyed while the key is being written. Each use of a member
    // after the co_await, including the error report, therefore depends on it.
    QPointer<MailStore> self(this);
    try {
        auto saving = m_openAIKeyStore.save(key);
        co_await saving;
    } catch (...) {
        if (self)
            reportOperationError(std::current_exception(), QStringLiteral("Could not save the OpenAI key: "));
        co_return false;
    }
    if (!self)
        co_return false;
    // Reached only after the write succeeded; a failed save leaves the flag as it was.
    // prepareAIRequest reads this flag, so it decides whether requests go out.
    setAiKeyIsConfigured(true);
    co_return true;
}

// Deletes the key first and changes the store's state only if that worked. A failure leaves the
// flag, automatic triage and the insights untouched.
QCoro::Task<bool> MailStore::removeOpenAIKey()
{
    QPointer<MailStore> self(this);
    try {
        auto removing = m_openAIKeyStore.remove();
        co_await removing;
    } catch (...) {
        if (self)
            reportOperationError(std::current_exception(), QStringLiteral("Could not remove the OpenAI key: "));
        co_return false;
    }
    if (!self)
        co_return false;
    setAiKeyIsConfigured(false);
    // Without a key automatic triage could only run into the gate, so it is switched off together
    // with the key.
    setAiAutomaticTriage(false);
    // The stored insights go with the key, and the save after it makes the now empty map the
    // persisted one. The usage record is not touched here.
    setAiInsightsByConversation({});
    saveAIInsights();
    co_return true;
}

// ---- Gate and usage ----------------------------------------------------------------------

bool MailStore::prepareAIRequest()
{
    // Must come before the refusal check, which reads m_aiUsage: the limit has to be compared with
    // usage that has already been rolled over.
    rolloverAIUsageIfNeeded();
    // Shown whatever the caller's reportsErrors says: the user must learn why AI stopped.
    if (const std::optional<QString> refusal =
            AIUsageAccounting::refusal(m_aiKeyIsConfigured, m_aiUsage, m_aiMonthlyRequestLimit)) {
        setErrorMessage(*refusal);
        return false;
    }
    return true;
}

// Turns an answer into a usage record for the current model and hands it to the other overload.
// Callers use it only once an answer has arrived.
void MailStore::recordAIUsage(const AITextResult &result)
{
    recordAIUsage(AIUsageAccounting::requestUsage(result, m_aiModel));
}

// ---- Requests ----------------------------------------------------------------------------

std::optional<AIMessageInsights> MailStore::insights(const MailMessage &message) const
{
    // Looked up by conversation and not by message, so every message with the same conversation
    // key gets the same insights.
    const auto found = m_aiInsightsByConversation.constFind(AIRequestText::conversationKey(message));
    if (found == m_aiInsightsByConversation.constEnd())
        return std::nullopt;
    return *found;
}

// Also true while generateDraftReply works on the conversation, because both requests use the same
// set of marks.
bool MailStore::isAnalyzing(const MailMessage &message) const
{
    return m_aiProcessingConversationIDs.contains(AIRequestText::conversationKey(message));
}

// Triage of one message or its shown conversation: gate, mark, cached bodies, request, count,
// decode, store. From the moment the mark is set, each exit with a living store has to lift it
// again, or the conversation would stay refused.
QCoro::Task<std::optional<AIMessageInsights>> MailStore::analyzeMessage(MailMessage message, bool includeConversation,
                                                                        bool reportsErrors)
{
    // Step 1: the gate.
    if (!prepareAIRequest())
        co_return std::nullopt;
    // Demo mail is sample text the user never received: nothing of it goes out.
    if (const std::optional<MailAccount> owner = account(message); owner && owner->isDemo) {
        if (reportsErrors)
            setErrorMessage(demoAccountSentence);
        co_return std::nullopt;
    }

    // Steps 2 and 3: one request per conversation at a time.
    const QString key = AIRequestText::conversationKey(message);
    // A second call sends nothing. It gets the insights stored so far, which may be from an
    // earlier run or absent altogether.
    if (m_aiProcessingConversationIDs.contains(key)) {
        const std::optional<AIMessageInsights> stored = insights(message);
        co_return stored;
    }
    // No co_await lies between the check above and this line, so a call arriving during the waits
    // below already finds the mark.
    setProcessing(*this, key, true);

    // Step 4: the messages, fixed now.
    QList<MailMessage> messages =
        includeConversation ? shownConversation(m_conversationMessages, message) : QList<MailMessage>{message};
    // A list copy's body is read from the cache: the request is about the message's text.
    QPointer<MailStore> self(this);
    {
        auto reading = withCachedBodies(messages);
        messages = co_await reading;
        // With the store gone there is no mark left to lift and no member that may be touched, so
        // the coroutine just ends.
        if (!self)
            co_return std::nullopt;
    }

    // Step 5.
    auto asking = ask(*this, AIRequestText::triageInstructions, AIRequestText::conversationText(messages),
                      AIRequestText::triageTokens, true);
    const AIReply reply = co_await asking;
    if (!self)
        co_return std::nullopt;

    // Step 7: nothing is counted for a failed request.
    if (reply.failure) {
        if (reportsErrors)
            reportOperationError(reply.failure, QString());
        setProcessing(*this, key, false);
        co_return std::nullopt;
    }

    // Step 6: counted before the answer is used, so an unreadable answer still counts.
    recordAIUsage(*reply.answer);
    std::optional<AIMessageInsights> decoded;
    try {
        decoded = AIRequestText::decodeInsights(reply.answer->text);
    } catch (...) {
        if (reportsErrors)
            reportOperationError(std::current_exception(), QString());
        setProcessing(*this, key, false);
        co_return std::nullopt;
    }
    // Replaces earlier insights for the same conversation. The map is copied from the member after
    // the wait, so results that other conversations stored meanwhile are kept.
    QMap<QString, AIMessageInsights> stored = m_aiInsightsByConversation;
    stored.insert(key, *decoded);
    setAiInsightsByConversation(stored);
    saveAIInsights();
    // Lifted last, so that whoever sees the conversation leave the processing set already finds
    // the new insights.
    setProcessing(*this, key, false);
    co_return decoded;
}

// Drafts a reply from the shown conversation along the same path as analyzeMessage, but returns
// the answer's text as it came and stores nothing. Errors are shown in every case, as there is no
// reportsErrors switch.
QCoro::Task<std::optional<QString>> MailStore::generateDraftReply(MailMessage message)
{
    if (!prepareAIRequest())
        co_return std::nullopt;
    if (const std::optional<MailAccount> owner = account(message); owner && owner->isDemo) {
        setErrorMessage(demoAccountSentence);
        co_return std::nullopt;
    }
    const QString key = AIRequestText::conversationKey(message);
    // A running triage of the same conversation blocks a draft as well. Unlike analyzeMessage
    // there is no stored result to fall back on, so the caller gets nothing.
    if (m_aiProcessingConversationIDs.contains(key))
        co_return std::nullopt;
    setProcessing(*this, key, true);
    QList<MailMessage> messages = shownConversation(m_conversationMessages, message);

    QPointer<MailStore> self(this);
    {
        auto reading = withCachedBodies(messages);
        messages = co_await reading;
        if (!self)
            co_return std::nullopt;
    }
    auto asking = ask(*this, AIRequestText::replyInstructions, AIRequestText::conversationText(messages),
                      AIRequestText::replyTokens, false);
    const AIReply reply = co_await asking;
    if (!self)
        co_return std::nullopt;

    if (reply.failure)
        reportOperationError(reply.failure, QString());
    else
        recordAIUsage(*reply.answer);
    // Placed after both branches so the mark is lifted on success and on failure alike; only then
    // is the missing answer turned into an empty result.
    setProcessing(*this, key, false);
    if (!reply.answer)
        co_return std::nullopt;
    const QString text = reply.answer->text;
    co_return text;
}

// Belongs to no conversation, so it neither checks nor sets a processing mark.
QCoro::Task<std::optional<QString>> MailStore::generateLinkedInDraft(QString recipient, QString objective,
                                                                     QString context, QString tone)
{
    if (!prepareAIRequest())
        co_return std::nullopt;
    // Checked after the gate, so a missing key or reached limit is reported first. An objective of
    // "   " is refused here before anything is sent; trimming serves the test only, and the text
    // itself is passed on unchanged.
    if (objective.trimmed().isEmpty()) {
        setErrorMessage(AIRequestText::blankObjectiveSentence);
        co_return std::nullopt;
    }

    QPointer<MailStore> self(this);
    auto asking = ask(*this, AIRequestText::linkedInInstructions,
                      AIRequestText::linkedInInput(recipient, objective, tone, context), AIRequestText::linkedInTokens,
                      false);
    const AIReply reply = co_await asking;
    if (!self)
        co_return std::nullopt;
    if (reply.failure) {
        reportOperationError(reply.failure, QString());
        co_return std::nullopt;
    }
    recordAIUsage(*reply.answer);
    const QString text = reply.answer->text;
    co_return text;
}

// Sends a real request through the same gate as the others. It is refused at the monthly limit,
// and a successful test counts towards usage.
QCoro::Task<bool> MailStore::testOpenAIConnection()
{
    if (!prepareAIRequest())
        co_return false;

    QPointer<MailStore> self(this);
    auto asking = ask(*this, AIRequestText::connectionTestInstructions, AIRequestText::connectionTestInput,
                      AIRequestText::connectionTestTokens, false);
    const AIReply reply = co_await asking;
    if (!self)
        co_return false;
    if (reply.failure) {
        reportOperationError(reply.failure, QString());
        co_return false;
    }
    // The wording of the answer is not examined: any answer proves the key works.
    recordAIUsage(*reply.answer);
    co_return true;
}

} // namespace pelmar
