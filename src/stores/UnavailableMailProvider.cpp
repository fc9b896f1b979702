// Every call of the placeholder provider and relay fails with one sentence.
// The reconnect notices, which never fail, do nothing.
#include "stores/UnavailableMailProvider.h"

namespace pelmar {

// Stands in for a mail provider and a relay by turning each mail operation into the same kind of
// failure. The provider's operations all go through one helper, which builds the sentence from the
// name given at construction, while the relay throws a fixed sentence of its own. The three
// reconnect notices complete normally. No call touches the network or changes any state, so calls
// may come in any order.
UnavailableMailProvider::UnavailableMailProvider(QString kindName) : m_kindName(std::move(kindName)) {}

void UnavailableMailProvider::fail() const
{
    // The name fills the placeholder at the start of the sentence: "IMAP" gives "IMAP accounts
    // cannot be reached in this version of Pelmar."
    throw Error(QStringLiteral("%1 accounts cannot be reached in this version of Pelmar.").arg(m_kindName));
}

// The co_return after the throwing call is never reached, but it makes the function a coroutine.
// The exception is therefore kept in the returned task and rethrown where the caller awaits it;
// without the co_return it would leave the call itself, before any task exists. The operations
// below follow the same pattern.
QCoro::Task<std::pair<QString, OAuthToken>> UnavailableMailProvider::profile(OAuthToken, QString, StopToken)
{
    fail();
    co_return {};
}
QCoro::Task<MailPage> UnavailableMailProvider::mailboxPage(QString, MailboxKind, std::optional<QString>, int, StopToken)
{
    fail();
    co_return {};
}
QCoro::Task<MailPage> UnavailableMailProvider::labelPage(QString, QString, std::optional<QString>, int, StopToken)
{
    fail();
    co_return {};
}
QCoro::Task<QList<GmailLabel>> UnavailableMailProvider::labels(QString, bool, StopToken)
{
    fail();
    co_return {};
}
QCoro::Task<QList<MailMessage>> UnavailableMailProvider::search(QString, std::optional<QString>, QString, int,
                                                                StopToken)
{
    fail();
    co_return {};
}
QCoro::Task<QList<MailMessage>> UnavailableMailProvider::thread(QString, QString, StopToken)
{
    fail();
    co_return {};
}
QCoro::Task<DeliveryReport> UnavailableMailProvider::send(OutgoingMessage, MailAccount, StopToken)
{
    fail();
    co_return {};
}
QCoro::Task<void> UnavailableMailProvider::moveToTrash(QString, QString, StopToken)
{
    fail();
    // A task without a result still needs the bare co_return, for the same reason as those that
    // return a value.
    co_return;
}
QCoro::Task<QString> UnavailableMailProvider::restoreFromTrash(QString, QString, std::optional<MessageOrigin>, StopToken)
{
    fail();
    co_return {};
}
QCoro::Task<void> UnavailableMailProvider::permanentlyDelete(QString, QString, StopToken)
{
    fail();
    co_return;
}
QCoro::Task<void> UnavailableMailProvider::markAsRead(QString, QString, StopToken)
{
    fail();
    co_return;
}
QCoro::Task<void> UnavailableMailProvider::markAsUnread(QString, QString, StopToken)
{
    fail();
    co_return;
}
QCoro::Task<void> UnavailableMailProvider::archive(QString, QString, StopToken)
{
    fail();
    co_return;
}
QCoro::Task<QString> UnavailableMailProvider::restoreToInbox(QString, QString, StopToken)
{
    fail();
    co_return {};
}
QCoro::Task<void> UnavailableMailProvider::setStarred(bool, QString, QString, StopToken)
{
    fail();
    co_return;
}
QCoro::Task<void> UnavailableMailProvider::applyLabel(QString, QString, QString, StopToken)
{
    fail();
    co_return;
}
QCoro::Task<void> UnavailableMailProvider::removeLabel(QString, QString, QString, StopToken)
{
    fail();
    co_return;
}
QCoro::Task<GmailLabel> UnavailableMailProvider::createLabel(QString, QString, StopToken)
{
    fail();
    co_return {};
}
QCoro::Task<GmailLabel> UnavailableMailProvider::renameLabel(QString, QString, QString, StopToken)
{
    fail();
    co_return {};
}
QCoro::Task<void> UnavailableMailProvider::deleteLabel(QString, QString, StopToken)
{
    fail();
    co_return;
}
QCoro::Task<void> UnavailableMailProvider::moveToLabel(QString, QString, QString, StopToken)
{
    fail();
    co_return;
}
QCoro::Task<void> UnavailableMailProvider::reportSpam(QString, QString, StopToken)
{
    fail();
    co_return;
}
QCoro::Task<QString> UnavailableMailProvider::restoreFromSpam(QString, QString, StopToken)
{
    fail();
    co_return {};
}
QCoro::Task<QByteArray> UnavailableMailProvider::attachmentData(QString, IncomingAttachment, QString, StopToken)
{
    fail();
    co_return {};
}
// The reconnect notices complete without an error, so a caller can await them around a reconnect
// without handling a failure from this provider.
QCoro::Task<void> UnavailableMailProvider::willReconnect(QString) { co_return; }
QCoro::Task<void> UnavailableMailProvider::didReconnect(QString) { co_return; }
QCoro::Task<void> UnavailableMailProvider::didCancelReconnect(QString) { co_return; }

QCoro::Task<void> UnavailableMailRelay::send(OutgoingMessage, MailAccount, StopToken)
{
    // The relay has no account kind to name, so its sentence is fixed and does not pass through
    // the provider's helper.
    throw Error(QStringLiteral("Sending identities cannot deliver mail in this version of Pelmar."));
    // Unreachable, but needed to make this a coroutine whose failure arrives through the task.
    co_return;
}

} // namespace pelmar
