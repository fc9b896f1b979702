// Turns a Gmail message resource into the program's MailMessage: sender, recipients,
// subject, dates and flags from the top part, bodies and attachments from the part tree.
#pragma once

#include "models/IncomingAttachment.h"
#include "models/MailMessage.h"
#include "platform/Date.h"
#include "services/gmail/GmailWireRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace pelmar::GmailMessageDecoder {

// Never fails. `decodingTime` stands in for an "internalDate" that is not a number.
MailMessage decodeMessage(const gmailwire::MessageResponse &response, const QString &accountID, Date decodingTime);

// The first part in pre-order whose mimeType is exactly `mimeType` and whose body data
// decodes to valid UTF-8.
std::optional<QString> decodedBody(const gmailwire::Payload &part, const QString &mimeType);

// The part's own attachment, if it is one, then its children's, in pre-order.
QList<IncomingAttachment> decodedAttachments(const gmailwire::Payload &part, const QString &path);

// "Inline image root-1-0.jpg" for an image part without a file name.
QString inlineFileName(const std::optional<QString> &mimeType, const QString &path);

// Gmail's URL-safe base64 without padding; any character outside the alphabet, a line
// break included, makes it fail.
std::optional<QByteArray> decodeBase64Url(const QString &data);

} // namespace pelmar::GmailMessageDecoder
