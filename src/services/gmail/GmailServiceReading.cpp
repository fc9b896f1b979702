// Gmail reading: mailbox, label and unread pages, search, threads, labels with counts,
// the two sidebar counts and the address check after a sign-in.
#include "services/gmail/GmailService.h"

#include "services/gmail/GmailMessageDecoder.h"
#include "services/gmail/GmailMissingResourceError.h"

#include <QCollator>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

namespace pelmar {

using namespace gmailwire;

// One batch of concurrent fetches: what they collected, in the order they finished, and
// the first failure, which stops the rest of the batch.
struct GmailService::BatchState
{
    // The batch has its own stop source, and its fetches get this token rather than the caller's.
    // One failed fetch can then halt its siblings without stopping anything else the caller is
    // running.
    StopSource stop;
    std::exception_ptr error;
    QList<MailMessage> messages;
    QList<GmailLabel> labels;

    void fail(std::exception_ptr failure)
    {
        // Siblings halted by the stop below may fail in turn and land here too. Keeping the first
        // failure means the caller sees the cause, not a consequence of it.
        if (error)
            return;
        // Stored before the stop is requested, so a sibling that fails because of that stop
        // already finds the slot taken.
        error = std::move(failure);
        stop.requestStop();
    }
};

namespace {

// An absent count stays absent and does not turn into 0. Values outside the int range are clamped,
// so 3000000000 becomes 2147483647 where a bare cast would give a negative number.
std::optional<int> narrowCount(const std::optional<qint64> &count)
{
    if (!count)
        return std::nullopt;
    return int(std::clamp<qint64>(*count, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Label names in the user's language, ignoring letter case.
void sortByName(QList<GmailLabel> &labels)
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that differ only in case, such as "Work" and "work", compare equal here; the stable
    // sort leaves them in the order they came in.
    std::stable_sort(labels.begin(), labels.end(), [&collator](const GmailLabel &a, const GmailLabel &b) {
        return collator.compare(a.name, b.name) < 0;
    });
}

// Runs every task of the batch to its end; the tasks record their own results.
// (Every await in these files goes through a named task: GCC 12 can destroy temporaries
// of a co_await expression twice.)
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>> tasks)
{
    // QCoro tasks start running when they are created, so the fetches are already under way
    // together and this loop only waits for them in turn. It holds the tasks by value, which keeps
    // them alive until the last has ended. A task that threw would end the loop early, so the
    // fetch coroutines catch their own failures.
    for (auto &task : tasks)
        co_await task;
}

} // namespace

MailMessage GmailService::decodeMessage(const MessageResponse &response, const QString &accountID) const
{
    return GmailMessageDecoder::decodeMessage(response, accountID, m_clock.now());
}

// The missingType argument is used only when the answer names no type. That choice matters in
// labels(), which picks the labels to fetch one by one by their type.
GmailLabel GmailService::labelFromResponse(const LabelResponse &response, const QString &missingType)
{
    return GmailLabel{response.id, response.name, response.type.value_or(missingType),
                      narrowCount(response.messagesTotal), narrowCount(response.messagesUnread)};
}

QCoro::Task<std::pair<QString, OAuthToken>> GmailService::profile(OAuthToken token, QString temporaryAccountID,
                                                                  StopToken stop)
{
    QCoro::Task<OAuthToken> validating = validToken(std::move(token), temporaryAccountID, false, stop);
    // Validation may hand back a different token from the one passed in. The request uses this
    // one, and it is returned beside the address so that the caller goes on with the token that
    // worked.
    const OAuthToken used = co_await validating;
    QCoro::Task<QByteArray> fetching = get(QStringLiteral("profile"), used, std::nullopt, false, stop);
    const QByteArray data = co_await fetching;
    const auto answer = decodeAnswer<ProfileResponse>(data);
    co_return std::pair<QString, OAuthToken>{answer.emailAddress, used};
}

QCoro::Task<MailPage> GmailService::mailboxPage(QString accountID, MailboxKind mailbox,
                                                std::optional<QString> pageToken, int maxResults, StopToken stop)
{
    // Answered before a token is obtained: such a mailbox gives an empty page without a call to
    // Gmail.
    if (isLocalOnly(mailbox))
        co_return MailPage{};
    std::optional<QString> query;
    // Archive is the one mailbox that adds a search query; the others depend on the label filter
    // alone.
    if (mailbox == MailboxKind::archive)
        query = archiveQuery;
    QCoro::Task<MailPage> paging = messagePage(std::move(accountID), gmailLabelID(mailbox), std::move(query),
                                               std::move(pageToken), maxResults, std::move(stop));
    MailPage page = co_await paging;
    co_return page;
}

QCoro::Task<MailPage> GmailService::labelPage(QString accountID, QString labelID, std::optional<QString> pageToken,
                                              int maxResults, StopToken stop)
{
    // This is a plain function, not a coroutine: it returns messagePage's task as it is. The
    // arguments are moved into that coroutine's own parameters, so the task refers to nothing in
    // this frame after the return.
    return messagePage(std::move(accountID), std::move(labelID), std::nullopt, std::move(pageToken), maxResults,
                       std::move(stop));
}

QCoro::Task<MailPage> GmailService::unreadInboxPage(QString accountID, std::optional<QString> pageToken,
                                                    StopToken stop)
{
    // Label and query narrow the list together: a message must be in the inbox and unread to be
    // listed.
    return messagePage(std::move(accountID), QStringLiteral("INBOX"), QStringLiteral("is:unread"),
                       std::move(pageToken), unreadInboxPageSize, std::move(stop));
}

QCoro::Task<QList<MailMessage>> GmailService::search(QString accountID, std::optional<QString> labelID,
                                                     QString query, int maxResults, StopToken stop)
{
    // Only the first page is asked for, and its next page token is dropped, so maxResults is the
    // upper limit for the whole search. Without a labelID the search is not limited to one label.
    QCoro::Task<MailPage> paging = messagePage(std::move(accountID), std::move(labelID), std::move(query),
                                               std::nullopt, maxResults, std::move(stop));
    MailPage page = co_await paging;
    co_return std::move(page.messages);
}

QCoro::Task<MailPage> GmailService::messagePage(QString accountID, std::optional<QString> labelID,
                                                std::optional<QString> query, std::optional<QString> pageToken,
                                                int maxResults, StopToken stop)
{
    QCoro::Task<OAuthToken> authorising = storedValidToken(accountID, stop);
    // One token serves the listing and the message fetches that follow; it is not renewed between
    // batches.
    const OAuthToken token = co_await authorising;

    QStringList items{QStringLiteral("maxResults=") + QString::number(maxResults)};
    // The values are encoded because they are joined with "&" below: a search for a&b would
    // otherwise split into two parameters.
    if (labelID)
        items.append(QStringLiteral("labelIds=") + percentEncoded(*labelID));
    if (query)
        items.append(QStringLiteral("q=") + percentEncoded(*query));
    if (pageToken)
        items.append(QStringLiteral("pageToken=") + percentEncoded(*pageToken));
    const QString listPath = QStringLiteral("messages?") + items.join(QLatin1Char('&'));
    QCoro::Task<QByteArray> listing = get(listPath, token, accountID, false, stop);
    const QByteArray listData = co_await listing;
    const auto list = decodeAnswer<MessageListResponse>(listData);

    MailPage page;
    // Taken from the listing, whatever the fetches bring. Messages that vanish meanwhile make a
    // page shorter than maxResults, or even empty, while more pages follow, so the end of the
    // mailbox shows in this token and not in the message count.
    page.nextPageToken = list.nextPageToken;
    // Batches of four, each finished before the next starts: a slow fetch holds the rest
    // back rather than letting a page open more requests than Gmail likes.
    for (qsizetype start = 0; start < list.messages.size(); start += batchWidth) {
        auto batch = std::make_shared<BatchState>();
        // The fetches listen to the batch's token only, so a stop by the caller reaches them
        // through this callback. The handle has to stay in scope until the batch has been awaited.
        const StopCallback forwardStop = stop.onStop([batch] { batch->stop.requestStop(); });
        std::vector<QCoro::Task<void>> fetches;
        // The last batch may be short: ten messages in batches of four run as 0 to 3, 4 to 7 and 8
        // to 9.
        const qsizetype end = std::min<qsizetype>(start + batchWidth, list.messages.size());
        for (qsizetype i = start; i < end; ++i)
            fetches.push_back(fetchListedMessage(list.messages.at(i).id, token, accountID, batch));
        QCoro::Task<void> finishing = awaitAll(std::move(fetches));
        co_await finishing;
        // Looked at only once the whole batch has ended, so no fetch is still running when the
        // exception leaves. The messages of earlier batches are dropped with the page.
        if (batch->error)
            std::rethrow_exception(batch->error);
        page.messages.append(std::move(batch->messages));
    }

    // Within a batch the messages lie in the order their fetches finished, which varies from run
    // to run. Sorting by time received puts the newest first.
    std::stable_sort(page.messages.begin(), page.messages.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.receivedAt > b.receivedAt; });
    co_return page;
}

// The parameters are taken by value because the coroutine goes on after the call that started it
// has returned. It reports through the batch and lets no exception out.
QCoro::Task<void> GmailService::fetchListedMessage(QString messageID, OAuthToken token, QString accountID,
                                                   std::shared_ptr<BatchState> batch)
{
    try {
        const QString path = QStringLiteral("messages/") + pathSegment(messageID) + QLatin1Char('?')
            + messageListQuery;
        QCoro::Task<QByteArray> fetching = get(path, token, accountID, false, batch->stop.token());
        const QByteArray data = co_await fetching;
        // Decoding happens inside the try, so a malformed answer fails the batch just as a failed
        // request does. The append takes no lock: the fetches of a batch must resume on the same
        // thread.
        batch->messages.append(decodeMessage(decodeAnswer<MessageResponse>(data), accountID));
    } catch (const GmailMissingResourceError &) {
        // Deleted between the listing and this fetch: the page goes on without it rather
        // than failing the whole refresh.
    } catch (...) {
        batch->fail(std::current_exception());
    }
}

QCoro::Task<QList<MailMessage>> GmailService::thread(QString accountID, QString threadID, StopToken stop)
{
    QCoro::Task<OAuthToken> authorising = storedValidToken(accountID, stop);
    const OAuthToken token = co_await authorising;
    const QString path = QStringLiteral("threads/") + pathSegment(threadID) + QStringLiteral("?format=full");
    // One request brings the whole conversation with its messages in full, so no batches are
    // needed. A thread that no longer exists is not skipped as a listed message would be; the
    // exception goes to the caller.
    QCoro::Task<QByteArray> fetching = get(path, token, accountID, true, stop);
    const QByteArray data = co_await fetching;
    const auto answer = decodeAnswer<ThreadResponse>(data);
    QList<MailMessage> messages;
    messages.reserve(answer.messages.size());
    for (const MessageResponse &response : answer.messages)
        messages.append(decodeMessage(response, accountID));
    // Oldest first, the reading order of a conversation and the reverse of messagePage.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.receivedAt < b.receivedAt; });
    co_return messages;
}

QCoro::Task<QList<GmailLabel>> GmailService::labels(QString accountID, bool includeCounts, StopToken stop)
{
    QCoro::Task<OAuthToken> authorising = storedValidToken(accountID, stop);
    const OAuthToken token = co_await authorising;
    QCoro::Task<QByteArray> fetching = get(QStringLiteral("labels"), token, accountID, false, stop);
    const QByteArray data = co_await fetching;
    const auto answer = decodeAnswer<LabelListResponse>(data);
    QList<GmailLabel> listed;
    listed.reserve(answer.labels.size());
    for (const LabelResponse &label : answer.labels)
        listed.append(labelFromResponse(label, QStringLiteral("SYSTEM")));
    sortByName(listed);
    // On this path a label listed twice stays twice, as duplicates are merged only below. Counts
    // that the list itself supplied are still in place.
    if (!includeCounts)
        co_return listed;

    // A label listed twice keeps its later entry; it is fetched once.
    QHash<QString, GmailLabel> byID;
    QStringList userLabelIDs;
    for (const GmailLabel &label : listed) {
        byID.insert(label.id, label);
        // The type is compared without regard to case, and a label whose type was missing counts
        // as a system label here, so it is not fetched.
        if (label.type.toUpper() == QLatin1String("USER") && !userLabelIDs.contains(label.id))
            userLabelIDs.append(label.id);
    }

    // System labels keep the counts the list gave them; user labels are fetched for theirs.
    for (qsizetype start = 0; start < userLabelIDs.size(); start += batchWidth) {
        auto batch = std::make_shared<BatchState>();
        const StopCallback forwardStop = stop.onStop([batch] { batch->stop.requestStop(); });
        std::vector<QCoro::Task<void>> fetches;
        const qsizetype end = std::min<qsizetype>(start + batchWidth, userLabelIDs.size());
        for (qsizetype i = start; i < end; ++i)
            fetches.push_back(fetchUserLabel(userLabelIDs.at(i), token, accountID, batch));
        QCoro::Task<void> finishing = awaitAll(std::move(fetches));
        co_await finishing;
        // One failed label fails the whole call. That includes a label deleted since the listing,
        // because fetchUserLabel has no exception for missing ones.
        if (batch->error)
            std::rethrow_exception(batch->error);
        // The fetched label replaces the listed one entirely, so a name changed in between is
        // taken over with the counts.
        for (const GmailLabel &label : std::as_const(batch->labels))
            byID.insert(label.id, label);
    }

    // A hash returns its values in no useful order, hence the second sort.
    QList<GmailLabel> result = byID.values();
    sortByName(result);
    co_return result;
}

QCoro::Task<void> GmailService::fetchUserLabel(QString labelID, OAuthToken token, QString accountID,
                                               std::shared_ptr<BatchState> batch)
{
    try {
        const QString path = QStringLiteral("labels/") + pathSegment(labelID);
        QCoro::Task<QByteArray> fetching = get(path, token, accountID, false, batch->stop.token());
        const QByteArray data = co_await fetching;
        batch->labels.append(labelFromResponse(decodeAnswer<LabelResponse>(data), QStringLiteral("USER")));
    } catch (...) {
        batch->fail(std::current_exception());
    }
}

QCoro::Task<MailboxCounts> GmailService::mailboxCounts(QString accountID, StopToken stop)
{
    QCoro::Task<OAuthToken> authorising = storedValidToken(accountID, stop);
    const OAuthToken token = co_await authorising;
    // One after the other: the sent count is not asked for when the inbox one fails.
    QCoro::Task<QByteArray> inboxFetch =
        get(QStringLiteral("labels/INBOX?fields=messagesUnread"), token, accountID, false, stop);
    const QByteArray inbox = co_await inboxFetch;
    QCoro::Task<QByteArray> sentFetch =
        get(QStringLiteral("labels/SENT?fields=messagesTotal"), token, accountID, false, stop);
    const QByteArray sent = co_await sentFetch;
    // Both answers are passed on as raw bytes of the same type, so the compiler would not notice
    // them swapped: inbox first for the unread count, sent second for the total.
    co_return MailboxCounts::gmail(inbox, sent);
}

} // namespace pelmar
