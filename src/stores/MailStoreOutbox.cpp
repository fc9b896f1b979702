// Sending with an undo hold: the pending-send queue, its 0.25 s delivery loop, and taking a
// send back into a draft, retrying it or dropping it. Each send is delivered at most once.
#include "stores/MailStore.h"

#include "platform/UserDefaults.h"
#include "support/mime/MailContactParser.h"
#include "support/richtext/RtfWriter.h"

#include <QPointer>
#include <QTextDocument>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace pelmar {

namespace {

// Set between a successful delivery and the write of the queue without it, so that a
// failed write (or the end of the process) never lets the send go out a second time.
const QString deliveredMarkerPrefix = QStringLiteral("pendingSendDelivered-");

QString markerKey(const QUuid &id)
{
    return deliveredMarkerPrefix + id.toString(QUuid::WithoutBraces).toUpper();
}

qsizetype indexOfSend(const QList<PendingSend> &queue, const QUuid &id)
{
    for (qsizetype i = 0; i < queue.size(); ++i) {
        if (queue.at(i).id == id)
            return i;
    }
    return -1;
}

// Puts the removed elements back where they stood, into whatever the queue has become.
QList<PendingSend> reinserted(QList<PendingSend> queue, const QList<std::pair<qsizetype, PendingSend>> &removed)
{
    for (const auto &[index, send] : removed) {
        if (indexOfSend(queue, send.id) >= 0)
            continue;
        queue.insert(std::min(index, queue.size()), send);
    }
    return queue;
}

QList<std::pair<qsizetype, PendingSend>> removeSends(QList<PendingSend> &queue, const QUuid &id)
{
    QList<std::pair<qsizetype, PendingSend>> removed;
    for (qsizetype i = 0; i < queue.size();) {
        if (queue.at(i).id == id) {
            removed.append({i + removed.size(), queue.at(i)});
            queue.removeAt(i);
        } else {
            ++i;
        }
    }
    return removed;
}

QByteArray rtfBody(const OutgoingMessage &message)
{
    QTextDocument document;
    if (message.bodyHTML && !message.bodyHTML->isEmpty())
        document.setHtml(*message.bodyHTML);
    else
        document.setPlainText(message.body);
    try {
        return RtfWriter::write(document);
    } catch (...) {
        return QByteArray();
    }
}

QString notStartedText()
{
    return QStringLiteral("Pelmar could not record that this message is being sent, so it was not sent.");
}

} // namespace

QString MailStore::interruptedDeliveryText()
{
    return QStringLiteral("Pelmar was closed while this message was being sent. It may have been sent: check "
                          "with a recipient before sending it again.");
}

void MailStore::markInterruptedDeliveries(QList<PendingSend> &sends) const
{
    for (PendingSend &send : sends) {
        if (!send.deliveryStartedAt)
            continue;
        // One whose delivery was confirmed is dropped quietly by the next pass.
        if (isMarkedDelivered(send.id))
            continue;
        send.deliveryStartedAt.reset();
        if (!send.deliveryError)
            send.deliveryError = interruptedDeliveryText();
    }
}

bool MailStore::isMarkedDelivered(const QUuid &id) const
{
    return m_defaults.boolean(markerKey(id)).value_or(false);
}

void MailStore::markDelivered(const QUuid &id, bool delivered)
{
    if (delivered)
        m_defaults.setBoolean(markerKey(id), true);
    else
        m_defaults.remove(markerKey(id));
}

// ---- Queueing ---------------------------------------------------------------------------

QCoro::Task<bool> MailStore::send(OutgoingMessage message)
{
    // Steps 1 and 2.
    const std::optional<MailAccount> account = selectedAccount();
    if (!account)
        co_return false;
    if (account->isDemo) {
        setErrorMessage(QStringLiteral("Demo messages are read-only. Add an email account to send mail."));
        co_return false;
    }

    // Step 3.
    const Date now = m_clock.now();
    PendingSend pending;
    pending.id = QUuid::createUuid();
    pending.accountID = account->id;
    pending.message = message;
    pending.sendAt = now.addingSeconds(double(m_undoSendDelaySeconds));
    pending.createdAt = now;

    // Step 4.
    QList<PendingSend> queue = m_pendingSends;
    queue.append(pending);
    std::stable_sort(queue.begin(), queue.end(),
                     [](const PendingSend &a, const PendingSend &b) { return a.sendAt < b.sendAt; });
    setPendingSends(queue);

    // Step 5.
    QPointer<MailStore> self(this);
    auto writing = persistPendingSends();
    const bool written = co_await writing;
    if (!self)
        co_return false;
    if (!written) {
        QList<PendingSend> kept = m_pendingSends;
        removeSends(kept, pending.id);
        setPendingSends(kept);
        co_return false;
    }
    setComposeMode(std::nullopt);
    co_return true;
}

// ---- The queue loop -----------------------------------------------------------------------

QCoro::Task<void> MailStore::runPendingSendQueue(StopToken stop)
{
    QPointer<MailStore> self(this);
    Clock &clock = m_clock;
    StopSource loopStop;
    StopCallback byCaller = stop.onStop([&loopStop] { loopStop.requestStop(); });
    StopCallback byStore = m_lifetime.token().onStop([&loopStop] { loopStop.requestStop(); });

    auto first = deliverDuePendingSends(clock.now());
    co_await first;
    while (true) {
        if (loopStop.stopRequested() || !self)
            co_return;
        try {
            auto sleeping = clock.sleep(250ms, loopStop.token());
            co_await sleeping;
        } catch (const CancelledError &) {
            co_return;
        }
        if (!self)
            co_return;
        auto pass = self->deliverDuePendingSends(clock.now());
        co_await pass;
    }
}

QCoro::Task<void> MailStore::deliverDuePendingSends(Date now)
{
    // Step 1: the due list, taken once.
    QList<PendingSend> due;
    for (const PendingSend &pending : std::as_const(m_pendingSends)) {
        if (pending.sendAt <= now && !pending.deliveryError && !m_deliveringPendingSendIDs.contains(pending.id))
            due.append(pending);
    }
    if (due.isEmpty())
        co_return;

    QPointer<MailStore> self(this);
    for (const PendingSend &taken : std::as_const(due)) {
        // Looked at again at its turn: a send taken back, discarded, failed or picked up by
        // another loop while an earlier send was with the provider is not delivered.
        const qsizetype index = indexOfSend(m_pendingSends, taken.id);
        if (index < 0 || m_pendingSends.at(index).deliveryError || m_deliveringPendingSendIDs.contains(taken.id))
            continue;
        const PendingSend pending = m_pendingSends.at(index);

        // A send that went out before but whose removal was never written: drop it.
        if (isMarkedDelivered(pending.id)) {
            QList<PendingSend> kept = m_pendingSends;
            removeSends(kept, pending.id);
            setPendingSends(kept);
            auto writing = persistPendingSends();
            if (co_await writing && self)
                markDelivered(pending.id, false);
            if (!self)
                co_return;
            continue;
        }

        // Steps 2.1 and 2.2.
        std::optional<MailAccount> account;
        for (const MailAccount &candidate : std::as_const(m_accounts)) {
            if (candidate.id == pending.accountID) {
                account = candidate;
                break;
            }
        }
        if (!account || account->isDemo) {
            QList<PendingSend> queue = m_pendingSends;
            queue[index].deliveryError = QStringLiteral("The email account for this message is unavailable.");
            setPendingSends(queue);
            auto writing = persistPendingSends();
            co_await writing;
            if (!self)
                co_return;
            continue;
        }

        // Step 2.3, with the send marked in flight on disk first: a process that ends
        // while the server holds its reply must not send it again by itself at the next start.
        m_deliveringPendingSendIDs.insert(pending.id);
        {
            QList<PendingSend> queue = m_pendingSends;
            queue[index].deliveryStartedAt = m_clock.now();
            setPendingSends(queue);
            auto marking = persistPendingSends();
            const bool marked = co_await marking;
            if (!self)
                co_return;
            if (!marked) {
                // Not recorded as begun, so not begun: the user retries once the file can be written.
                QList<PendingSend> current = m_pendingSends;
                const qsizetype at = indexOfSend(current, pending.id);
                if (at >= 0) {
                    current[at].deliveryStartedAt.reset();
                    current[at].deliveryError = notStartedText();
                    setPendingSends(current);
                }
                m_deliveringPendingSendIDs.remove(pending.id);
                continue;
            }
            // Discarded while the mark was written: not started, so not sent.
            if (indexOfSend(m_pendingSends, pending.id) < 0) {
                m_deliveringPendingSendIDs.remove(pending.id);
                continue;
            }
        }
        std::exception_ptr failure;
        DeliveryReport report;
        try {
            auto delivering = m_gmail->send(pending.message, *account);
            report = co_await delivering;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;

        if (!failure) {
            // Step 2.4, with the delivery remembered before the queue loses it.
            markDelivered(pending.id, true);
            QList<PendingSend> kept = m_pendingSends;
            removeSends(kept, pending.id);
            setPendingSends(kept);
            // Delivered all the same: said once, never kept on the send for a retry.
            if (report.notice)
                setErrorMessage(*report.notice);
            // The account may have been removed while the provider worked: nothing of it
            // (contact book, sent count, Sent refresh) may come back.
            if (const std::optional<MailAccount> stillThere = accountWithID(account->id)) {
                mergeContacts(MailContactParser::contacts(pending.message.to, stillThere->id, std::nullopt,
                                                          m_clock.now()),
                              stillThere->id);
                afterDelivery(*stillThere);
            }
            auto writing = persistPendingSends();
            const bool written = co_await writing;
            if (!self)
                co_return;
            if (written)
                markDelivered(pending.id, false);
            m_deliveringPendingSendIDs.remove(pending.id);
            continue;
        }

        // Step 2.5.
        const QString description = userMessage(failure);
        QList<PendingSend> queue = m_pendingSends;
        const qsizetype current = indexOfSend(queue, pending.id);
        if (current >= 0) {
            queue[current].deliveryError = description;
            queue[current].deliveryStartedAt.reset();
            setPendingSends(queue);
        }
        setErrorMessage(QStringLiteral("A message could not be sent: ") + description);
        auto writing = persistPendingSends();
        co_await writing;
        if (!self)
            co_return;
        m_deliveringPendingSendIDs.remove(pending.id);
    }
}

void MailStore::afterDelivery(const MailAccount &account)
{
    // No Sent count is kept by hand: counting sends from nothing gives no mailbox total, and
    // the providers that have one report it through the count refresh.
    scheduleCountRefresh(account.id);
    refreshSentMailboxAfterDelivery(account.id);
}

// ---- Undo, retry, discard ----------------------------------------------------------------

QCoro::Task<void> MailStore::undoPendingSend(PendingSend pending)
{
    // Steps 1 and 2.
    if (indexOfSend(m_pendingSends, pending.id) < 0 || m_deliveringPendingSendIDs.contains(pending.id))
        co_return;

    // Step 3.
    QList<PendingSend> queue = m_pendingSends;
    const auto removed = removeSends(queue, pending.id);
    setPendingSends(queue);
    QPointer<MailStore> self(this);
    auto writing = persistPendingSends();
    const bool written = co_await writing;
    if (!self)
        co_return;
    if (!written) {
        setPendingSends(reinserted(m_pendingSends, removed));
        co_return;
    }

    // Steps 4 and 5.
    const OutgoingMessage &message = pending.message;
    const Date now = m_clock.now();
    MailDraft draft;
    draft.senderIdentity = message.senderIdentity;
    draft.id = QUuid::createUuid();
    draft.accountID = pending.accountID;
    draft.kind = message.threadID ? MailDraftKind::reply : MailDraftKind::new_;
    draft.to = message.to;
    if (!message.cc.isEmpty())
        draft.cc = message.cc;
    if (!message.bcc.isEmpty())
        draft.bcc = message.bcc;
    draft.subject = message.subject;
    draft.bodyRTF = rtfBody(message);
    draft.bodyPreview = message.body;
    draft.includeSignature = false;
    draft.threadID = message.threadID;
    draft.inReplyTo = message.inReplyTo;
    draft.attachments = message.attachments;
    draft.createdAt = now;
    draft.updatedAt = now;

    // Steps 6 to 8.
    setSelectedAccountID(pending.accountID);
    auto saving = saveDraft(draft);
    co_await saving;
    if (!self)
        co_return;
    setComposeMode(ComposeMode::draft(draft));
}

QCoro::Task<void> MailStore::retryPendingSend(PendingSend pending)
{
    const qsizetype index = indexOfSend(m_pendingSends, pending.id);
    if (index < 0)
        co_return;
    const PendingSend before = m_pendingSends.at(index);
    QList<PendingSend> queue = m_pendingSends;
    queue[index].deliveryError.reset();
    queue[index].deliveryStartedAt.reset();
    queue[index].sendAt = m_clock.now();
    setPendingSends(queue);

    QPointer<MailStore> self(this);
    auto writing = persistPendingSends();
    const bool written = co_await writing;
    if (!self || written)
        co_return;
    QList<PendingSend> current = m_pendingSends;
    const qsizetype now = indexOfSend(current, pending.id);
    if (now >= 0) {
        current[now] = before;
        setPendingSends(current);
    }
}

QCoro::Task<void> MailStore::discardPendingSend(PendingSend pending)
{
    QList<PendingSend> queue = m_pendingSends;
    const auto removed = removeSends(queue, pending.id);
    setPendingSends(queue);
    QPointer<MailStore> self(this);
    auto writing = persistPendingSends();
    const bool written = co_await writing;
    if (!self || written)
        co_return;
    setPendingSends(reinserted(m_pendingSends, removed));
}

} // namespace pelmar
