// The provider operations of Microsoft 365 accounts over the request core: mailbox pages,
// search, conversations, sending, moves, read and flag changes, deletion and attachments.
#include "services/graph/MicrosoftGraphService.h"

#include "platform/JsonCodec.h"
#include "services/signin/MicrosoftOAuthError.h"
#include "support/mime/MIMEBuilder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace pelmar {

namespace {

// Turns mailbox actions into REST calls against Microsoft Graph and the answers into messages,
// bytes or ids. Page reads build a path and query, pass through messagePage and accountRequest,
// and end in decodePage. Writes either obtain the token and call request themselves or let
// accountRequest do both steps. Trash, archive, spam and restore are all moves to a folder, and a
// move can yield a new id that replaces the old one. Ids placed in a path go through pathSegment
// first. Label changes are refused with a fixed sentence, while label listings come back empty.
const QByteArray jsonType = QByteArrayLiteral("application/json");

QString selectList(const QStringList &fields)
{
    return fields.join(QLatin1Char(','));
}

// Compact output keeps indentation and line breaks out of the PATCH bodies that update and
// setStarred send.
QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Throws through pathSegment when the id is empty or all dots, so no request is made for such an
// id.
QString messagePath(const QString &messageID)
{
    return QStringLiteral("me/messages/") + MicrosoftGraphService::pathSegment(messageID);
}

// The one folder a mailbox kind lists, by its well-known name; kinds that span folders
// (all mail, starred) have none.
std::optional<QString> wellKnownFolder(MailboxKind mailbox)
{
    // The names serve both as path segments in messagesPath and as move destinations in
    // restoreFromTrash. The default also covers the primary kind, which messagesPath narrows by a
    // filter instead of a folder.
    switch (mailbox) {
    case MailboxKind::inbox: return QStringLiteral("inbox");
    case MailboxKind::archive: return QStringLiteral("archive");
    case MailboxKind::spam: return QStringLiteral("junkemail");
    case MailboxKind::trash: return QStringLiteral("deleteditems");
    case MailboxKind::sent: return QStringLiteral("sentitems");
    default: return std::nullopt;
    }
}

// The builder keeps the body texts' own line breaks; Graph takes the message as it
// stands, and mail on the wire ends every line with CR LF.
QByteArray withCRLFLineEnds(const QByteArray &mime)
{
    QByteArray out;
    // Only an estimate of the growth, to avoid most reallocations; append still grows the buffer
    // when every line end is a bare LF.
    out.reserve(mime.size() + mime.count('\n') / 8 + 16);
    for (qsizetype i = 0; i < mime.size(); ++i) {
        const char c = mime.at(i);
        if (c == '\r') {
            out.append("\r\n");
            // A CR LF pair is consumed as one line end, so text that is already correct is not
            // doubled. "a\r\nb\nc\rd" becomes "a\r\nb\r\nc\r\nd": the pair stays, the lone LF and
            // the lone CR each become a pair.
            if (i + 1 < mime.size() && mime.at(i + 1) == '\n')
                ++i;
        } else if (c == '\n') {
            out.append("\r\n");
        } else {
            out.append(c);
        }
    }
    return out;
}

} // namespace

// The fields lists and searches ask for. decodeMessage reads most of them, and one dropped here
// fails silently: without isRead no message counts as unread, and without receivedDateTime each is
// dated with the current time. The body is left out, so decodeMessage falls back to bodyPreview
// for the plain text and leaves bodyHTML unset.
const QStringList MicrosoftGraphService::messageListSelect{
    QStringLiteral("id"),         QStringLiteral("conversationId"), QStringLiteral("internetMessageId"),
    QStringLiteral("subject"),    QStringLiteral("bodyPreview"),    QStringLiteral("receivedDateTime"),
    QStringLiteral("isRead"),     QStringLiteral("flag"),           QStringLiteral("categories"),
    QStringLiteral("from"),       QStringLiteral("toRecipients"),   QStringLiteral("ccRecipients"),
    QStringLiteral("hasAttachments"), QStringLiteral("inferenceClassification"),
};

// Built from messageListSelect during static initialization, which runs in order of definition
// within one source file, so this has to stay below it. "bodyPreview" is at index 4, so "body"
// goes in at 5; were it absent, indexOf would give -1 and "body" would come first.
const QStringList MicrosoftGraphService::messageDetailSelect = [] {
    QStringList fields = messageListSelect;
    fields.insert(fields.indexOf(QStringLiteral("bodyPreview")) + 1, QStringLiteral("body"));
    return fields;
}();

// Bounds the JSON answer that carries one attachment as base64, from the size stated in the
// message. The clamp turns a negative size into 0 and keeps a huge one from raising the bound past
// what maxAttachmentBytes allows.
qint64 MicrosoftGraphService::maxAttachmentAnswerBytes(qint64 statedSize)
{
    const qint64 size = std::clamp<qint64>(statedSize, 0, maxAttachmentBytes);
    // Base64 writes 4 characters for every started group of 3 bytes, and 64 KiB is left for the
    // other JSON members. A size of 10 gives 12 / 3 * 4 = 16, plus 65536, so 65552; a stated size
    // of 0 still allows 65536.
    return (size + 2) / 3 * 4 + 64 * 1024;
}

// Makes an id a single path segment: "a/b" becomes "a%2Fb", so the slash cannot start a new
// segment.
QString MicrosoftGraphService::pathSegment(const QString &id)
{
    // Percent-encoding leaves dots as they are, and "." or ".." as a segment would be resolved as
    // a step within the path, leading to another resource. An empty id has 0 dots and size 0, so
    // it is refused here too; otherwise "me/messages/" would name the whole collection.
    if (id.count(QLatin1Char('.')) == id.size())
        throw MicrosoftOAuthError::server(invalidRequestSentence);
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// Encodes names as well as values, so "$top" with "25" becomes "%24top=25", and an "&", "=" or
// quote inside a search text cannot end its item. The items keep their order, and the caller adds
// the "?".
QString MicrosoftGraphService::queryString(const QList<std::pair<QString, QString>> &items)
{
    QStringList parts;
    parts.reserve(items.size());
    for (const auto &[name, value] : items) {
        parts.append(QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=')
                     + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    return parts.join(QLatin1Char('&'));
}

// Joins the two steps of an account call: obtain a token, then send the request with it. The
// parameters are taken by value because the coroutine still needs them after it has been
// suspended.
QCoro::Task<QByteArray> MicrosoftGraphService::accountRequest(QString accountID, QString path, QByteArray method,
                                                              std::optional<QByteArray> body, QByteArray contentType,
                                                              StopToken stop, qint64 maxAnswerBytes)
{
    // The stop token is copied here and moved only into the request below, so one stop reaches
    // both steps.
    QCoro::Task<OAuthToken> obtaining = storedValidToken(accountID, stop);
    const OAuthToken token = co_await obtaining;
    QCoro::Task<QByteArray> asking = request(std::move(path), std::move(method), std::move(body),
                                             std::move(contentType), token, accountID, 0, 0, std::move(stop),
                                             maxAnswerBytes);
    QByteArray answer = co_await asking;
    co_return answer;
}

// ---- Reading ---------------------------------------------------------------------------

QCoro::Task<MailPage> MicrosoftGraphService::messagePage(QString accountID, QString path, qint64 maxAnswerBytes,
                                                         StopToken stop)
{
    QCoro::Task<QByteArray> asking = accountRequest(accountID, std::move(path), QByteArrayLiteral("GET"),
                                                    std::nullopt, jsonType, stop, maxAnswerBytes);
    const QByteArray answer = co_await asking;
    // The clock is read after the answer has arrived; decodeMessage uses that time for messages
    // without a readable received date. decodePage returns the messages newest first.
    co_return decodePage(answer, accountID, m_clock.now());
}

// Builds the path of a first page; later pages use the link the service gave. With a folder the
// path lists that folder, otherwise the whole mailbox, narrowed below for the primary and starred
// kinds.
QString MicrosoftGraphService::messagesPath(MailboxKind mailbox, int maxResults)
{
    const std::optional<QString> folder = wellKnownFolder(mailbox);
    const QString path = folder ? QStringLiteral("me/mailFolders/") + *folder + QStringLiteral("/messages")
                                : QStringLiteral("me/messages");
    QList<std::pair<QString, QString>> items{
        {QStringLiteral("$top"), QString::number(std::min(maxResults, maxPageSize))},
        {QStringLiteral("$orderby"), QStringLiteral("receivedDateTime desc")},
        {QStringLiteral("$select"), selectList(messageListSelect)},
    };
    if (mailbox == MailboxKind::primary)
        items.append({QStringLiteral("$filter"), QStringLiteral("inferenceClassification eq 'focused'")});
    else if (mailbox == MailboxKind::starred)
        items.append({QStringLiteral("$filter"), QStringLiteral("flag/flagStatus eq 'flagged'")});
    return path + QLatin1Char('?') + queryString(items);
}

QCoro::Task<MailPage> MicrosoftGraphService::mailboxPage(QString accountID, MailboxKind mailbox,
                                                         std::optional<QString> pageToken, int maxResults,
                                                         StopToken stop)
{
    // These kinds are answered with an empty page and no next token, before any token is obtained
    // or request sent. A kind left out of this list and unknown to wellKnownFolder would list the
    // whole mailbox instead.
    switch (mailbox) {
    case MailboxKind::promotions:
    case MailboxKind::social:
    case MailboxKind::updates:
    case MailboxKind::forums:
    case MailboxKind::snoozed:
    case MailboxKind::drafts:
    case MailboxKind::scheduled:
    case MailboxKind::contacts:
        co_return MailPage{};
    default:
        break;
    }
    // The page token is the next link decodePage took from the previous answer. It already carries
    // the query, so mailbox and maxResults have no effect on the path once a token is given.
    const QString path = pageToken ? *pageToken : messagesPath(mailbox, maxResults);
    QCoro::Task<MailPage> paging = messagePage(accountID, path, maxListAnswerBytes, std::move(stop));
    MailPage page = co_await paging;
    co_return page;
}

// Gives an empty page without a request, so callers need no special case for accounts of this
// kind.
QCoro::Task<MailPage> MicrosoftGraphService::labelPage(QString, QString, std::optional<QString>, int, StopToken)
{
    co_return MailPage{};
}

// An empty list, in line with the label operations below, which all refuse.
QCoro::Task<QList<GmailLabel>> MicrosoftGraphService::labels(QString, bool, StopToken)
{
    co_return QList<GmailLabel>{};
}

// Searches one folder when labelID is given, else the whole mailbox. Only the messages of the
// first page are returned; its next page token is dropped, so a result never exceeds one page.
QCoro::Task<QList<MailMessage>> MicrosoftGraphService::search(QString accountID, std::optional<QString> labelID,
                                                              QString query, int maxResults, StopToken stop)
{
    const QString path = labelID
        ? QStringLiteral("me/mailFolders/") + pathSegment(*labelID) + QStringLiteral("/messages")
        : QStringLiteral("me/messages");
    // The phrase is sent inside double quotes, so quotes of its own would end it early. The query
    // say "hi" is sent as "say hi" with one outer pair.
    QString phrase = query;
    phrase.remove(QLatin1Char('"'));
    const QString items = queryString({
        {QStringLiteral("$search"), QLatin1Char('"') + phrase + QLatin1Char('"')},
        {QStringLiteral("$top"), QString::number(std::min(maxResults, maxPageSize))},
        {QStringLiteral("$select"), selectList(messageListSelect)},
    });
    // No $orderby is sent, as Graph does not accept it together with $search; decodePage puts the
    // messages in date order.
    QCoro::Task<MailPage> paging =
        messagePage(accountID, path + QLatin1Char('?') + items, maxListAnswerBytes, std::move(stop));
    const MailPage page = co_await paging;
    co_return page.messages;
}

QCoro::Task<QList<MailMessage>> MicrosoftGraphService::thread(QString accountID, QString threadID, StopToken stop)
{
    // Within an OData string literal a single quote is written twice: a'b is sent as 'a''b'. Left
    // single, it would end the literal and change the filter.
    QString quoted = threadID;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    const QString items = queryString({
        {QStringLiteral("$filter"), QStringLiteral("conversationId eq '") + quoted + QLatin1Char('\'')},
        {QStringLiteral("$orderby"), QStringLiteral("receivedDateTime asc")},
        {QStringLiteral("$top"), QString::number(maxPageSize)},
        {QStringLiteral("$select"), selectList(messageDetailSelect)},
        {QStringLiteral("$expand"), QStringLiteral("attachments($select=id,name,contentType,size,isInline,contentId)")},
    });
    // These messages carry full bodies, so the answer has a bound of its own. The expanded
    // attachments are asked for without contentBytes, which leaves embeddedData unset and makes
    // attachmentData fetch the bytes when they are wanted.
    QCoro::Task<MailPage> paging = messagePage(accountID, QStringLiteral("me/messages?") + items,
                                               maxConversationAnswerBytes, std::move(stop));
    const MailPage page = co_await paging;
    QList<MailMessage> messages = page.messages;
    // decodePage has sorted newest first, while a conversation is read oldest first, so the order
    // is turned round here. Messages with equal dates keep their relative order.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.receivedAt < b.receivedAt; });
    co_return messages;
}

// Returns the attachment's bytes, from memory when the message already brought them, else by a
// request of its own. Fails with a sentence naming the file when no decodable content arrives.
QCoro::Task<QByteArray> MicrosoftGraphService::attachmentData(QString messageID, IncomingAttachment attachment,
                                                              QString accountID, StopToken stop)
{
    if (attachment.embeddedData)
        co_return *attachment.embeddedData;
    const QString path = messagePath(messageID) + QStringLiteral("/attachments/") + pathSegment(attachment.id);
    QByteArray answer;
    {
        // The request is let go here, so the answer's buffer is ours alone.
        QCoro::Task<QByteArray> asking = accountRequest(accountID, path, QByteArrayLiteral("GET"), std::nullopt,
                                                        jsonType, std::move(stop),
                                                        maxAttachmentAnswerBytes(attachment.size));
        answer = co_await asking;
    }
    // The base64 text is taken out of the answer and decoded where it lies, and only the
    // rest goes through the JSON reader: a large attachment is held about once over, not
    // as the answer, its parsed form, UTF-16 text, Latin-1 text and the bytes in turn.
    std::optional<QByteArray> base64 = json::takeStringMember(answer, QLatin1StringView("contentBytes"));
    // Parses what is left of the answer; the buffer is then released, as only the parsed form is
    // still needed.
    QJsonValue parsed = json::parseDocument(answer);
    answer = QByteArray();
    std::optional<QString> contentBytes =
        json::Codec<graphwire::GraphAttachment>::fromJson(parsed, QString()).contentBytes;
    parsed = QJsonValue();
    // Used when the direct extraction found nothing but the parsed attachment does have the text.
    if (!base64 && contentBytes)
        base64 = contentBytes->toLatin1();
    contentBytes.reset();
    if (base64) {
        // Decoding aborts at the first invalid character, so damaged text leads to the error below
        // instead of shortened data. An empty text decodes to empty bytes and counts as success.
        auto bytes = QByteArray::fromBase64Encoding(std::move(*base64), QByteArray::AbortOnBase64DecodingErrors);
        if (bytes) {
            QByteArray decoded = std::move(bytes.decoded);
            // The decoded bytes take about three quarters of the base64 length, so 400 characters
            // leave 300 bytes; squeeze gives back the spare capacity before the caller keeps the
            // array.
            decoded.squeeze();
            co_return decoded;
        }
    }
    // Reached when the answer has no contentBytes, as with attachments that are links or Outlook
    // items, or when its base64 is invalid.
    throw MicrosoftOAuthError::server(QStringLiteral("Microsoft did not provide downloadable data for ")
                                      + attachment.fileName + QLatin1Char('.'));
}

// ---- Sending ---------------------------------------------------------------------------

QCoro::Task<DeliveryReport> MicrosoftGraphService::send(OutgoingMessage message, MailAccount from, StopToken stop)
{
    // The token comes first, so an account that cannot sign in fails before the message is built.
    QCoro::Task<OAuthToken> obtaining = storedValidToken(from.id, stop);
    const OAuthToken token = co_await obtaining;
    // Graph takes its recipients from the headers, Bcc included, and strips Bcc itself.
    const QByteArray mime =
        withCRLFLineEnds(MIMEBuilder::mimeMessageData(from.email, message, MIMEBuilder::BccHeader::Include));
    // Graph accepts a whole MIME message as base64 text under the type text/plain; with a JSON
    // type it would expect a message object. The line ends have to be settled before the encoding,
    // which fixes the bytes.
    QCoro::Task<QByteArray> sending = request(sendPath, QByteArrayLiteral("POST"), mime.toBase64(),
                                              QByteArrayLiteral("text/plain"), token, from.id, 0, 0, std::move(stop));
    // Failure shows only as an exception from here; reaching the next line means the request was
    // accepted, and the report has nothing to add.
    co_await sending;
    co_return DeliveryReport{};
}

// ---- Message actions -------------------------------------------------------------------

QCoro::Task<QString> MicrosoftGraphService::move(QString messageID, QString destination, QString accountID,
                                                 StopToken stop)
{
    QCoro::Task<OAuthToken> obtaining = storedValidToken(accountID, stop);
    const OAuthToken token = co_await obtaining;
    const QByteArray body = json::encode(graphwire::GraphMoveRequest{destination});
    QCoro::Task<QByteArray> moving = request(messagePath(messageID) + QStringLiteral("/move"),
                                             QByteArrayLiteral("POST"), body, jsonType, token, accountID, 0, 0,
                                             std::move(stop));
    const QByteArray answer = co_await moving;
    // The answer is the moved message. Immutable identifiers keep its id; should the
    // service hand out another one all the same, that is the one that finds it now.
    const QString moved = QJsonDocument::fromJson(answer).object().value(QStringLiteral("id")).toString();
    // An answer that is not a JSON object, or has no id, gives an empty string here, and the old
    // id is kept. messageID must therefore not be moved from above.
    co_return moved.isEmpty() ? messageID : moved;
}

// Changes only the properties named in the payload, as PATCH leaves the others alone. It takes
// plain true or false values; the flag is a nested object and goes through setStarred.
QCoro::Task<void> MicrosoftGraphService::update(QString messageID, QMap<QString, bool> payload, QString accountID,
                                                StopToken stop)
{
    QCoro::Task<OAuthToken> obtaining = storedValidToken(accountID, stop);
    const OAuthToken token = co_await obtaining;
    QJsonObject object;
    for (auto it = payload.cbegin(); it != payload.cend(); ++it)
        object.insert(it.key(), it.value());
    QCoro::Task<QByteArray> updating = request(messagePath(messageID), QByteArrayLiteral("PATCH"),
                                               compactJson(object), jsonType, token, accountID, 0, 0,
                                               std::move(stop));
    co_await updating;
}

// A move to the deleted items folder, from which restoreFromTrash can bring the message back;
// permanentlyDelete is the one that removes it. The id returned by move is not passed on.
QCoro::Task<void> MicrosoftGraphService::moveToTrash(QString messageID, QString accountID, StopToken stop)
{
    QCoro::Task<QString> moving =
        move(std::move(messageID), QStringLiteral("deleteditems"), std::move(accountID), std::move(stop));
    co_await moving;
}

QCoro::Task<void> MicrosoftGraphService::archive(QString messageID, QString accountID, StopToken stop)
{
    QCoro::Task<QString> moving =
        move(std::move(messageID), QStringLiteral("archive"), std::move(accountID), std::move(stop));
    co_await moving;
}

QCoro::Task<void> MicrosoftGraphService::reportSpam(QString messageID, QString accountID, StopToken stop)
{
    QCoro::Task<QString> moving =
        move(std::move(messageID), QStringLiteral("junkemail"), std::move(accountID), std::move(stop));
    co_await moving;
}

// Back into the folder it was trashed from; a list that spans folders (starred, all mail)
// does not say which one it was, so that message goes to the inbox, as without an origin.
QCoro::Task<QString> MicrosoftGraphService::restoreFromTrash(QString messageID, QString accountID,
                                                             std::optional<MessageOrigin> origin, StopToken stop)
{
    // A label id, when present, wins over the mailbox kind. An origin of sent gives "sentitems",
    // while primary gives no folder and so ends in the inbox.
    std::optional<QString> destination;
    if (origin)
        destination = origin->labelID ? origin->labelID : wellKnownFolder(origin->mailbox);
    // A message opened from the trash list has the trash as its origin; without this check it
    // would be moved to where it already is.
    if (!destination || destination == QStringLiteral("deleteditems"))
        destination = QStringLiteral("inbox");
    // Not a coroutine: move's task is handed straight to the caller, and move takes its arguments
    // by value, so nothing refers to the locals of this function.
    return move(std::move(messageID), *destination, std::move(accountID), std::move(stop));
}

QCoro::Task<QString> MicrosoftGraphService::restoreToInbox(QString messageID, QString accountID, StopToken stop)
{
    return move(std::move(messageID), QStringLiteral("inbox"), std::move(accountID), std::move(stop));
}

QCoro::Task<QString> MicrosoftGraphService::restoreFromSpam(QString messageID, QString accountID, StopToken stop)
{
    return move(std::move(messageID), QStringLiteral("inbox"), std::move(accountID), std::move(stop));
}

QCoro::Task<void> MicrosoftGraphService::markAsRead(QString messageID, QString accountID, StopToken stop)
{
    return update(std::move(messageID), {{QStringLiteral("isRead"), true}}, std::move(accountID), std::move(stop));
}

QCoro::Task<void> MicrosoftGraphService::markAsUnread(QString messageID, QString accountID, StopToken stop)
{
    return update(std::move(messageID), {{QStringLiteral("isRead"), false}}, std::move(accountID), std::move(stop));
}

// Writes the same flagStatus value that decodeMessage compares with "flagged", so a message
// starred here is read back as starred.
QCoro::Task<void> MicrosoftGraphService::setStarred(bool starred, QString messageID, QString accountID,
                                                    StopToken stop)
{
    const QJsonObject flag{{QStringLiteral("flagStatus"),
                            starred ? QStringLiteral("flagged") : QStringLiteral("notFlagged")}};
    const QByteArray body = compactJson(QJsonObject{{QStringLiteral("flag"), flag}});
    QCoro::Task<QByteArray> flagging =
        accountRequest(accountID, messagePath(messageID), QByteArrayLiteral("PATCH"), body, jsonType,
                       std::move(stop));
    co_await flagging;
}

// Sends DELETE on the message itself, without a move to the trash first.
QCoro::Task<void> MicrosoftGraphService::permanentlyDelete(QString messageID, QString accountID, StopToken stop)
{
    QCoro::Task<QByteArray> deleting = accountRequest(accountID, messagePath(messageID),
                                                      QByteArrayLiteral("DELETE"), std::nullopt, jsonType,
                                                      std::move(stop));
    co_await deleting;
}

// ---- Labels ----------------------------------------------------------------------------

QCoro::Task<void> MicrosoftGraphService::applyLabel(QString, QString, QString, StopToken)
{
    throw MicrosoftOAuthError::server(categoriesUnavailableSentence);
    co_return;
}

QCoro::Task<void> MicrosoftGraphService::removeLabel(QString, QString, QString, StopToken)
{
    throw MicrosoftOAuthError::server(categoriesUnavailableSentence);
    co_return;
}

// The value in the unreachable co_return only has to match the task's type; no label is ever
// handed out.
QCoro::Task<GmailLabel> MicrosoftGraphService::createLabel(QString, QString, StopToken)
{
    throw MicrosoftOAuthError::server(categoriesUnavailableSentence);
    co_return GmailLabel{};
}

QCoro::Task<GmailLabel> MicrosoftGraphService::renameLabel(QString, QString, QString, StopToken)
{
    throw MicrosoftOAuthError::server(categoriesUnavailableSentence);
    co_return GmailLabel{};
}

QCoro::Task<void> MicrosoftGraphService::deleteLabel(QString, QString, StopToken)
{
    throw MicrosoftOAuthError::server(categoriesUnavailableSentence);
    co_return;
}

// Refused like the others, although move could take a folder id; messages change folder only
// through the operations above.
QCoro::Task<void> MicrosoftGraphService::moveToLabel(QString, QString, QString, StopToken)
{
    throw MicrosoftOAuthError::server(categoriesUnavailableSentence);
    co_return;
}

} // namespace pelmar
