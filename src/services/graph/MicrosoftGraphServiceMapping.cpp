// Graph messages as the shared message record: display texts, recipients, plain body,
// date, read and flag state, categories and attachments; and the pages that carry them.
#include "services/graph/MicrosoftGraphService.h"

#include "support/mime/MailTextNormalizer.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace pelmar {

namespace {

QString normalized(const QString &text)
{
    return MailTextNormalizer::normalize(text);
}

// Every "<" followed by at least one character other than ">" and then a ">" becomes one
// space, as the expression "<[^>]+>" would replace it, in one linear pass: a body of
// unclosed "<" would make the expression scan to the end from each of them.
QString withTagsAsSpaces(const QString &text)
{
    QString result;
    result.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('<') && i + 1 < n && text.at(i + 1) != QLatin1Char('>')) {
            const qsizetype close = text.indexOf(QLatin1Char('>'), i + 1);
            if (close < 0) {
                // No ">" follows this "<", so none follows any later one either.
                result.append(QStringView(text).mid(i));
                break;
            }
            result.append(QLatin1Char(' '));
            i = close + 1;
            continue;
        }
        result.append(c);
        ++i;
    }
    return result;
}

// An internet date-time: full date, "T", time with optional fraction, and an explicit
// zone ("Z" or an offset); a text without a zone names no instant.
std::optional<Date> internetDate(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}[Tt]\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?([Zz]|[+-]\\d{2}:\\d{2})$"));
    const QRegularExpressionMatch match = shape.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QString canonical = text.toUpper();
    // Qt reads at most milliseconds; Graph may write seven fraction digits.
    const QString fraction = match.captured(1);
    if (fraction.size() > 4)
        canonical.replace(match.capturedStart(1), fraction.size(), fraction.left(4));
    const QDateTime parsed = QDateTime::fromString(canonical, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return Date::fromQDateTime(parsed);
}

QString recipientText(const graphwire::GraphRecipient &recipient)
{
    const QString address = recipient.emailAddress.address.value_or(QString());
    const QString name = recipient.emailAddress.name.value_or(QString()).trimmed();
    if (!name.isEmpty() && name.compare(address, Qt::CaseInsensitive) != 0)
        return name + QStringLiteral(" <") + address + QLatin1Char('>');
    return address;
}

QList<QString> recipientTexts(const std::optional<QList<graphwire::GraphRecipient>> &recipients)
{
    QList<QString> texts;
    if (!recipients)
        return texts;
    texts.reserve(recipients->size());
    for (const graphwire::GraphRecipient &recipient : *recipients)
        texts.append(recipientText(recipient));
    return texts;
}

std::optional<QByteArray> strictBase64(const QString &text)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns characters outside Latin-1 into "?", which the decoder refuses.
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

IncomingAttachment mappedAttachment(const graphwire::GraphAttachment &attachment)
{
    IncomingAttachment mapped;
    mapped.id = attachment.id;
    mapped.attachmentID = attachment.id;
    mapped.fileName = normalized(attachment.name.value_or(QString()));
    mapped.mimeType = attachment.contentType.value_or(QStringLiteral("application/octet-stream"));
    mapped.size = attachment.size.value_or(0);
    if (attachment.contentBytes)
        mapped.embeddedData = strictBase64(*attachment.contentBytes);
    mapped.contentID = attachment.contentId;
    return mapped;
}

} // namespace

MailMessage MicrosoftGraphService::decodeMessage(const graphwire::GraphMessage &message, const QString &accountID,
                                                 Date now)
{
    MailMessage mapped;
    mapped.id = message.id;
    mapped.threadID = message.conversationId.value_or(message.id);
    mapped.accountID = accountID;

    if (message.from) {
        const QString address = message.from->emailAddress.address.value_or(QString());
        const QString name = message.from->emailAddress.name.value_or(QString()).trimmed();
        mapped.sender = normalized(name.isEmpty() ? address : name);
        mapped.senderEmail = address;
    }
    mapped.recipients = recipientTexts(message.toRecipients);
    mapped.ccRecipients = recipientTexts(message.ccRecipients);
    mapped.subject = normalized(message.subject.value_or(QStringLiteral("(No subject)")));
    mapped.preview = normalized(message.bodyPreview.value_or(QString()));

    const std::optional<QString> content = message.body ? message.body->content : std::nullopt;
    mapped.body = normalized(withTagsAsSpaces(content ? *content : message.bodyPreview.value_or(QString())));
    mapped.bodyHTML = content;

    mapped.receivedAt = now;
    if (message.receivedDateTime) {
        if (const std::optional<Date> received = internetDate(*message.receivedDateTime))
            mapped.receivedAt = *received;
    }
    mapped.isUnread = message.isRead.has_value() && !*message.isRead;
    mapped.isStarred = message.flag && message.flag->flagStatus == QStringLiteral("flagged");
    mapped.labelIDs = message.categories.value_or(QList<QString>());
    mapped.messageIDHeader = message.internetMessageId;

    if (message.attachments) {
        for (const graphwire::GraphAttachment &attachment : *message.attachments) {
            if (attachment.name.value_or(QString()).isEmpty())
                continue;
            mapped.attachments.append(mappedAttachment(attachment));
        }
    }
    return mapped;
}

MailPage MicrosoftGraphService::decodePage(const QByteArray &answer, const QString &accountID, Date now)
{
    const auto page = graphwire::decodeAnswer<graphwire::GraphMessagePage>(answer);
    MailPage result;
    result.messages.reserve(page.value.size());
    for (const graphwire::GraphMessage &message : page.value)
        result.messages.append(decodeMessage(message, accountID, now));
    std::stable_sort(result.messages.begin(), result.messages.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.receivedAt > b.receivedAt; });
    result.nextPageToken = page.nextLink;
    return result;
}

} // namespace pelmar
