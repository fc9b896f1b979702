// The reader's conversation: shown at once from memory, then fetched whole from the
// provider after a short pause, with a small cache of fetched threads.
#include "stores/MailStore.h"

#include "services/imap/IMAPAccountError.h"
#include "platform/Async.h"
#include "support/mailbox/PackedMessageBody.h"
#include "support/mailbox/PendingReadReconciliation.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace pelmar {

namespace {

// The most fetched threads kept at once. Storing a 31st drops the one fetched longest ago, not the
// one viewed longest ago, since showing a thread does not renew its time.
constexpr qsizetype threadCacheLimit = 30;
// Below this age a fetched thread is shown again without asking the provider: at 119 seconds it
// still counts as fresh, at 120 it is fetched anew.
constexpr double threadFreshSeconds = 120.0;
constexpr auto conversationDebounce = 100ms;
const QString conversationErrorPrefix = QStringLiteral("The complete conversation could not be loaded: ");

// Thread identifiers are only compared within an account, so the account is part of the key and
// equal identifiers in two accounts get separate cache entries.
QString conversationKey(const MailMessage &message) { return message.accountID + QLatin1Char('|') + message.threadID; }

// The IMAP provider's answer when the listed identifier no longer names that message
// (its folder was renumbered, or the message went).
bool isStaleIMAPIdentifier(const std::exception_ptr &error)
{
    // Rethrowing is how the type behind an exception_ptr can be examined. The pointer must not be
    // null, which loadConversation ensures by asking only after a failure.
    try {
        std::rethrow_exception(error);
    } catch (const IMAPAccountError &imap) {
        return imap.kind() == IMAPAccountError::Kind::invalidMessageIdentifier;
    } catch (...) {
        return false;
    }
}

} // namespace

// Walks the inbox, the sent list and then the keyed lists without copying them, and stops at the
// first message for which visit returns true. A message held in several lists can be visited more
// than once.
bool MailStore::visitCachedMessages(const QString &accountID, const std::function<bool(const MailMessage &)> &visit) const
{
    const auto visitList = [&](const QList<MailMessage> &list) {
        return std::any_of(list.cbegin(), list.cend(), visit);
    };
    if (const auto it = m_messagesByAccount.constFind(accountID); it != m_messagesByAccount.cend() && visitList(*it))
        return true;
    if (const auto it = m_sentMessagesByAccount.constFind(accountID);
        it != m_sentMessagesByAccount.cend() && visitList(*it))
        return true;
    const QString prefix = accountID + QLatin1Char('|');
    for (auto it = m_messagesByMailboxKey.cbegin(); it != m_messagesByMailboxKey.cend(); ++it) {
        if (it.key().startsWith(prefix) && visitList(it.value()))
            return true;
    }
    return false;
}

// Joins the lists in a fixed order: inbox, sent, then the keyed mailboxes. Copies of one message
// are not merged here; beginLoadingConversation does that and lets the later copy win.
QList<MailMessage> MailStore::allCachedMessages(const QString &accountID) const
{
    QList<MailMessage> all = m_messagesByAccount.value(accountID);
    all.append(m_sentMessagesByAccount.value(accountID));
    // The "|" keeps an id that is a prefix of another account's id from matching it.
    const QString prefix = accountID + QLatin1Char('|');
    for (auto it = m_messagesByMailboxKey.cbegin(); it != m_messagesByMailboxKey.cend(); ++it) {
        if (it.key().startsWith(prefix))
            all.append(it.value());
    }
    return all;
}

void MailStore::beginLoadingConversation(const std::optional<MailMessage> &requested)
{
    const std::optional<MailMessage> message = requested; // may refer into our own lists

    // Step 1.
    if (m_conversationTask) {
        // Stopping ends the pause before a fetch, but not a fetch already sent, which runs on the
        // store's lifetime token. Clearing the request identifier below is what makes its late
        // answer ignored.
        m_conversationTask->requestStop();
        m_conversationTask.reset();
    }
    m_conversationRequestID.reset();
    // A superseded load no longer matches the request identifier and so will not switch the
    // indicator off itself. It has to be done here, also for the paths below that return without a
    // new fetch.
    setIsLoadingConversation(false);

    // Step 2.
    if (!message) {
        setConversationMessages({});
        return;
    }

    // Steps 3 to 7.
    const QString key = conversationKey(*message);
    const auto cached = m_fullConversationCache.constFind(key);
    const bool hasEntry = cached != m_fullConversationCache.cend();
    // A fetched thread is used alone and not mixed with the lists, even when it is no longer
    // fresh. Only without one is the thread pieced together from every list of the account.
    const QList<MailMessage> candidates = hasEntry ? cachedConversationMessages(key) : allCachedMessages(message->accountID);
    QList<MailMessage> thread;
    QHash<QString, qsizetype> positions;
    for (const MailMessage &candidate : candidates) {
        if (candidate.threadID != message->threadID)
            continue;
        const auto at = positions.constFind(candidate.id);
        if (at != positions.cend()) {
            // A later copy replaces the earlier one in its place. If the inbox and a keyed mailbox
            // both hold m1, the thread shows m1 once, with the keyed mailbox's data.
            thread[at.value()] = candidate;
        } else {
            positions.insert(candidate.id, thread.size());
            thread.append(candidate);
        }
    }
    // The requested message may be in none of the candidates, for example when it arrived after
    // the cached thread was fetched. Adding it guarantees that the reader shows at least the
    // message asked for.
    if (!positions.contains(message->id))
        thread.append(*message);
    std::stable_sort(thread.begin(), thread.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.receivedAt < b.receivedAt; });
    setConversationMessages(thread);
    // Copies from the lists carry no body: the cache has it, well before the provider.
    QList<MailMessage> deferred;
    for (const MailMessage &shown : std::as_const(thread)) {
        if (shown.bodyDeferred)
            deferred.append(shown);
    }
    if (!deferred.isEmpty() && m_mailCache)
        startTask(completeConversationBodies(std::move(deferred)));

    // Step 8.
    const std::optional<MailAccount> owner = account(*message);
    if (!owner || owner->isDemo)
        return;

    // Step 9.
    if (hasEntry && m_clock.now().secondsSince(cached.value().second) < threadFreshSeconds) {
        // Freshness alone is not enough. A reply that arrives 30 seconds after the fetch is
        // missing from the entry, so selecting it starts a new fetch despite the entry's age.
        const QList<MailMessage> &fetched = cached.value().first;
        if (std::any_of(fetched.cbegin(), fetched.cend(), [&](const MailMessage &m) { return m.id == message->id; }))
            return;
    }

    // Step 10.
    const QUuid requestID = QUuid::createUuid();
    // The identifier and the stop source are stored before the task starts, because
    // loadConversation compares the identifier to tell whether its answer is still wanted.
    m_conversationRequestID = requestID;
    setIsLoadingConversation(true);
    auto source = std::make_shared<StopSource>();
    m_conversationTask = source;
    startTask(debouncedConversationLoad(QPointer<MailStore>(this), *message, requestID, source->token()));
}

// Holds the store through a QPointer and the message by value, since the store may be destroyed
// and the lists may change during the pause.
QCoro::Task<void> MailStore::debouncedConversationLoad(QPointer<MailStore> store, MailMessage message,
                                                       QUuid requestID, StopToken stop)
{
    if (!store)
        co_return;
    // Moving quickly through the list cancels each pause before it fetches anything.
    try {
        auto pausing = store->m_clock.sleep(conversationDebounce, stop);
        co_await pausing;
    } catch (const CancelledError &) {
        co_return;
    }
    // A stop can be requested just as the pause ends, without the sleep throwing, so it is checked
    // again before anything is fetched.
    if (!store || stop.stopRequested())
        co_return;
    auto loading = store->loadConversation(message, requestID, stop);
    co_await loading;
}

QCoro::Task<void> MailStore::loadConversation(MailMessage message, QUuid requestID, StopToken stop)
{
    QPointer<MailStore> self(this);
    const QString accountID = message.accountID;
    // A fetch already on its way is not aborted by a newer focus: its answer is dropped
    // by identifier. Only the store's end cancels it.
    QList<MailMessage> fetched;
    std::exception_ptr failure;
    try {
        auto fetching = m_gmail->thread(accountID, message.threadID, m_lifetime.token());
        fetched = co_await fetching;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (!failure) {
        // The answer counts only if no newer request was made, the same message is still selected
        // and the account still exists. Otherwise it is neither shown nor cached.
        const bool current = m_conversationRequestID == requestID && m_selectedMessageID == MessageKey::of(message)
                             && accountWithID(accountID).has_value();
        if (current) {
            const QList<MailMessage> published =
                UnreadStateReconciler::applyingPendingReads(fetched, accountID, m_pendingReadMessageKeys);
            setConversationMessages(published);
            const QString key = conversationKey(message);
            m_fullConversationCache.insert(key, {published, m_clock.now()});
            // Packed bodies belong to the entry just replaced. Left in place, they would be
            // unpacked over the new texts, and adoptPackedBodies would refuse to pack the new
            // entry because the key is taken.
            m_packedConversationBodies.remove(key);
            if (m_fullConversationCache.size() > threadCacheLimit) {
                auto oldest = m_fullConversationCache.begin();
                for (auto it = m_fullConversationCache.begin(); it != m_fullConversationCache.end(); ++it) {
                    if (it.value().second < oldest.value().second)
                        oldest = it;
                }
                // The packed bodies go first, because their key is read through the iterator that
                // the next line invalidates.
                m_packedConversationBodies.remove(oldest.key());
                m_fullConversationCache.erase(oldest);
            }
            // The reader shows `published`, which keeps its own bodies; the entry's go
            // compressed for the return to this conversation.
            packConversationBodies(key);
        }
    } else if (!stop.stopRequested() && !isCancellation(failure) && m_conversationRequestID == requestID) {
        // A true result means the failure was dealt with as a sign-in problem, so the general
        // report is skipped.
        if (!handleAuthenticationError(failure, accountID))
            reportOperationError(failure, conversationErrorPrefix);
        // The list shows identifiers the server no longer honours: list it again, so the
        // rows name the messages the folder holds now.
        if (isStaleIMAPIdentifier(failure))
            startTask(refreshMailbox(accountID, m_selectedMailbox, false));
    }

    // Step 4.
    if (m_conversationRequestID == requestID)
        setIsLoadingConversation(false);
}

// Gives back the messages it was passed when there is no cache, nothing is deferred or the read
// fails. Callers get no error and must look at bodyDeferred to see whether a body came.
QCoro::Task<QList<MailMessage>> MailStore::withCachedBodies(QList<MailMessage> messages)
{
    MailCacheStore *cache = m_mailCache.get();
    if (!cache || std::none_of(messages.cbegin(), messages.cend(), [](const MailMessage &m) { return m.bodyDeferred; }))
        co_return messages;
    try {
        auto reading = cache->completingBodies(messages);
        QList<MailMessage> completed = co_await reading;
        co_return completed;
    } catch (...) {
        co_return messages;
    }
}

QCoro::Task<void> MailStore::completeConversationBodies(QList<MailMessage> deferred)
{
    QPointer<MailStore> self(this);
    auto reading = withCachedBodies(std::move(deferred));
    const QList<MailMessage> completed = co_await reading;
    if (!self)
        co_return;
    // The conversation may have moved on, or the provider's copies have come meanwhile:
    // only a copy still without its body takes the cached one, and keeps its flags.
    QList<MailMessage> shown = m_conversationMessages;
    bool changed = false;
    for (MailMessage &message : shown) {
        if (!message.bodyDeferred)
            continue;
        for (const MailMessage &full : completed) {
            // A copy still marked deferred brought no body. Skipping it leaves the shown message
            // marked too, so that its missing text is not taken for an empty one.
            if (!full.bodyDeferred && full.id == message.id && full.accountID == message.accountID) {
                message.body = full.body;
                message.bodyHTML = full.bodyHTML;
                message.bodyDeferred = false;
                changed = true;
                break;
            }
        }
    }
    if (changed)
        setConversationMessages(shown);
}

// Tries the nearest source first: the message itself, the conversation shown, the fetched threads,
// the mail cache and at last the provider. When none has a body, the caller gets the message back
// as it was and must check for that.
QCoro::Task<MailMessage> MailStore::messageWithBody(MailMessage message)
{
    if (!message.body.isEmpty())
        co_return message;
    const auto withBody = [&message](const QList<MailMessage> &list) -> std::optional<MailMessage> {
        for (const MailMessage &candidate : list) {
            if (candidate.id == message.id && candidate.accountID == message.accountID && !candidate.body.isEmpty())
                return candidate;
        }
        return std::nullopt;
    };
    if (std::optional<MailMessage> shown = withBody(m_conversationMessages))
        co_return *shown;
    if (std::optional<MailMessage> fetched = withBody(cachedConversationMessages(conversationKey(message))))
        co_return *fetched;
    QPointer<MailStore> self(this);
    if (message.bodyDeferred) {
        auto reading = withCachedBodies({message});
        const QList<MailMessage> completed = co_await reading;
        if (!self)
            co_return message;
        if (!completed.isEmpty() && !completed.first().bodyDeferred && !completed.first().body.isEmpty())
            co_return completed.first();
    }
    const std::optional<MailAccount> owner = account(message);
    if (!owner || owner->isDemo)
        co_return message;

    const QString accountID = message.accountID;
    QList<MailMessage> fetched;
    std::exception_ptr failure;
    try {
        // The provider is asked for the whole thread, although one message is wanted. The result
        // is neither shown nor added to the thread cache.
        auto fetching = m_gmail->thread(accountID, message.threadID, m_lifetime.token());
        fetched = co_await fetching;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return message;
    if (failure) {
        // The failure is reported only while the account still exists, so removing an account
        // during the fetch raises no error for it.
        if (!isCancellation(failure) && accountWithID(accountID) && !handleAuthenticationError(failure, accountID))
            reportOperationError(failure, conversationErrorPrefix);
        co_return message;
    }
    if (std::optional<MailMessage> full = withBody(fetched))
        co_return *full;
    co_return message;
}

// Returns a copy with the packed bodies put back, while the entry itself stays packed. Code that
// needs texts must come through here, since reading m_fullConversationCache directly can give
// messages with empty bodies.
QList<MailMessage> MailStore::cachedConversationMessages(const QString &key) const
{
    const auto entry = m_fullConversationCache.constFind(key);
    if (entry == m_fullConversationCache.cend())
        return {};
    QList<MailMessage> messages = entry.value().first;
    const auto packed = m_packedConversationBodies.constFind(key);
    if (packed == m_packedConversationBodies.cend())
        return messages;
    for (MailMessage &message : messages) {
        if (const auto body = packed->constFind(message.id); body != packed->cend())
            PackedMessageBody::unpack(body.value(), message);
    }
    return messages;
}

void MailStore::packConversationBodies(const QString &key)
{
    const auto entry = m_fullConversationCache.constFind(key);
    if (entry == m_fullConversationCache.cend())
        return;
    // Shares the entry's strings: nothing is copied for the pooled thread.
    startTask(packingConversationBodies(QPointer<MailStore>(this), key, entry.value().first));
}

QCoro::Task<void> MailStore::packingConversationBodies(QPointer<MailStore> store, QString key,
                                                       QList<MailMessage> source)
{
    // The pooled thread works on its own captured list and touches no member of the store. The
    // result is handed over after the await, and only if the store still exists.
    auto packing = QtConcurrent::run([source] {
        QList<std::optional<QByteArray>> packed;
        packed.reserve(source.size());
        for (const MailMessage &message : source)
            packed.append(PackedMessageBody::pack(message));
        return packed;
    });
    const QList<std::optional<QByteArray>> packed = co_await packing;
    if (store)
        store->adoptPackedBodies(key, source, packed);
}

// Swaps the entry's plain texts for the packed ones, message by message. The entry may have been
// evicted, replaced or packed while the pooled thread worked, so each condition is checked again
// here.
void MailStore::adoptPackedBodies(const QString &key, const QList<MailMessage> &source,
                                  const QList<std::optional<QByteArray>> &packed)
{
    const auto entry = m_fullConversationCache.find(key);
    if (entry == m_fullConversationCache.end() || m_packedConversationBodies.contains(key))
        return;
    // Packed bodies are keyed by message identifier alone, so an identifier that occurs twice
    // could not say which message its body belongs to.
    QHash<QString, qsizetype> occurrences;
    for (const MailMessage &message : std::as_const(entry.value().first))
        ++occurrences[message.id];
    const auto sameText = [](const std::optional<QString> &a, const std::optional<QString> &b) {
        // Compares addresses, not characters: QString copies share one buffer, and source keeps it
        // alive, so an equal address means the same text. The same words fetched again sit in
        // another buffer and stay unpacked.
        return a.has_value() == b.has_value() && (!a || a->constData() == b->constData());
    };
    QHash<QString, QByteArray> bodies;
    QList<MailMessage> &messages = entry.value().first;
    for (qsizetype i = 0; i < source.size() && i < packed.size(); ++i) {
        if (!packed.at(i))
            continue;
        const MailMessage &original = source.at(i);
        // A body is only dropped when the entry still holds the very text that was
        // packed (flags may have changed since, the text not), and only for an
        // identifier the entry holds once.
        if (occurrences.value(original.id) != 1)
            continue;
        for (MailMessage &message : messages) {
            if (message.id != original.id || message.accountID != original.accountID)
                continue;
            if (message.body.constData() == original.body.constData() && sameText(message.bodyHTML, original.bodyHTML)) {
                // Clears only the entry's hold on the text. The list shown in the reader is a
                // separate copy and keeps its bodies.
                message.body = QString();
                message.bodyHTML.reset();
                bodies.insert(message.id, *packed.at(i));
            }
            break;
        }
    }
    // When nothing was packed no key is stored, so a later attempt for this entry is not turned
    // away at the top.
    if (!bodies.isEmpty())
        m_packedConversationBodies.insert(key, std::move(bodies));
}

} // namespace pelmar
