// What the composer hands to the store: the outgoing message with its signature block,
// HTML body, inline logo part and the checked logo link.
#include "views/composer/ComposerModel.h"

#include "support/html/RichMessageRenderer.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QUuid>

namespace pelmar {

using namespace Qt::StringLiterals;

// Assembles the message to send without changing the model. outgoingMessage() takes its plain text
// from attributedBodyForSending() and its HTML from htmlBodyForSending(), which renders that same
// body and then adds the logo. The logo's markup and its attachment are built apart and meet only
// in signatureLogoContentID, so both must keep using that constant. The signature preference is
// not handed along: each step asks for it again.
const QString ComposerModel::signatureSeparator = u"\n\n-- \n"_s;
// Searched for literally in the body's plain text, its two leading line breaks included. A
// forwarded block that begins in another way is not found, and the signature then goes to the very
// end.
const QString ComposerModel::forwardedBlockMarker = u"\n\n---------- Forwarded message ----------"_s;
const QString ComposerModel::signatureLogoContentID = u"pelmar-signature-logo"_s;

OutgoingMessage ComposerModel::outgoingMessage() const
{
    OutgoingMessage message;
    if (!m_senderIdentity.isEmpty())
        message.senderIdentity = m_senderIdentity;
    // Taken from the model, not made here, so building the message again does not by itself give
    // it a new id.
    message.deliveryID = m_deliveryID;
    message.to = m_to;
    message.cc = m_cc;
    message.bcc = m_bcc;
    message.subject = m_subject;
    const RichText body = attributedBodyForSending();
    message.body = body.plainText();
    message.bodyHTML = htmlBodyForSending();
    // A reply is threaded to its source and a saved draft by what it was saved with. A forward or
    // a new message gets no thread.
    if (isReply()) {
        const MailMessage *source = sourceMessage();
        if (source) {
            message.threadID = source->threadID;
            message.inReplyTo = source->messageIDHeader;
        }
    } else if (m_mode.kind() == ComposeMode::Kind::draft && m_mode.savedDraft()) {
        message.threadID = m_mode.savedDraft()->threadID;
        message.inReplyTo = m_mode.savedDraft()->inReplyTo;
    }
    message.attachments = m_attachments + signatureLogoAttachments();
    // Set for any mode that has a source message, not only for forwards; forwardsOriginal tells
    // them apart.
    if (const MailMessage *source = sourceMessage()) {
        message.originalMessageID = source->id;
        message.originalAccountID = source->accountID;
        message.forwardsOriginal = isForward();
    }
    return message;
}

RichText ComposerModel::attributedBodyForSending() const
{
    if (!m_includeSignature)
        return m_richBody;
    const SignaturePreference preference = signaturePreference();
    // A blank signature text adds nothing, not even the separator. The logo does not depend on
    // this check and can still go out.
    if (preference.text.trimmed().isEmpty())
        return m_richBody;
    const QString block = signatureSeparator + preference.text;

    // For "Hi" followed by the marker this is 2, so the block lands right after "Hi". The offset
    // is used as a cursor position below, which holds only while plainText() gives one character
    // for each position in the document.
    const qsizetype marker = m_richBody.plainText().indexOf(forwardedBlockMarker);
    if (marker < 0)
        return RichText::adopting(RichMessageRenderer::appendingPlainText(block, m_richBody.document()));
    // Between the user's own text and the forwarded message, in a run of its own.
    std::unique_ptr<QTextDocument> document = m_richBody.mutableCopy();
    QTextCursor cursor(document.get());
    cursor.setPosition(int(marker));
    // The empty format keeps the signature from taking on the bold or colour of the text at the
    // cursor.
    cursor.insertText(block, QTextCharFormat());
    return RichText::adopting(std::move(document));
}

std::optional<QString> ComposerModel::htmlBodyForSending() const
{
    std::optional<QString> html = RichMessageRenderer::html(attributedBodyForSending().document());
    if (!html)
        return std::nullopt;
    if (m_includeSignature) {
        if (const std::optional<QString> logo = signatureLogoHTML()) {
            // The logo goes inside the body element, after everything else; HTML without a closing
            // tag gets it at the end.
            const qsizetype end = html->indexOf(u"</body>"_s, 0, Qt::CaseInsensitive);
            if (end >= 0)
                html->insert(end, *logo);
            else
                html->append(*logo);
        }
    }
    return html;
}

std::optional<QString> ComposerModel::signatureLogoHTML() const
{
    const SignaturePreference preference = signaturePreference();
    if (!preference.logoData)
        return std::nullopt;
    // A stored width of 40 becomes 60, 500 becomes 300, and no width gives 140.
    const int width = preference.logoWidth ? std::clamp(*preference.logoWidth, 60, 300) : 140;
    const QString image = u"<img src=\"cid:"_s + signatureLogoContentID + u"\" width=\""_s + QString::number(width)
        + u"\" alt=\"Signature logo\" style=\"display:block;max-width:100%;height:auto;border:0;\">"_s;

    // A link that fails the check costs only the link: the image is still sent, without an anchor
    // around it.
    std::optional<QUrl> link;
    if (preference.logoLinkURL)
        link = validatedSignatureURL(*preference.logoLinkURL);
    if (!link)
        return u"<div style=\"margin-top:8px;\">"_s + image + u"</div>"_s;

    QString href = link->toString(QUrl::FullyEncoded);
    // The ampersand must go first, or the ones brought in by the later replacements would be
    // escaped again and a quote would end as &amp;quot;. A query of a=1&b=2 becomes a=1&amp;b=2.
    href.replace(u'&', u"&amp;"_s).replace(u'"', u"&quot;"_s).replace(u'<', u"&lt;"_s).replace(u'>', u"&gt;"_s);
    return u"<div style=\"margin-top:8px;\"><a href=\""_s + href + u"\">"_s + image + u"</a></div>"_s;
}

// Only web links with a host: the address is written into mail that others open, so no
// script, data or local-file address may ride along, and no scheme is guessed.
std::optional<QUrl> ComposerModel::validatedSignatureURL(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    // An address typed without a scheme is relative and is refused here, whereas
    // linkURLForInsertion() puts https in front of it.
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return std::nullopt;
    // A web scheme does not yet prove a host: the URL may hold nothing but a path after it.
    if (url.host().isEmpty())
        return std::nullopt;
    return url;
}

QList<MailAttachment> ComposerModel::signatureLogoAttachments() const
{
    if (!m_includeSignature)
        return {};
    const SignaturePreference preference = signaturePreference();
    if (!preference.logoData || preference.logoData->isEmpty())
        return {};
    MailAttachment part;
    // New for each call, unlike the content id, which stays the same so that the image tag finds
    // its part.
    part.id = QUuid::createUuid();
    part.fileName = preference.logoFileName.value_or(u"signature-logo.png"_s);
    part.mimeType = preference.logoMimeType.value_or(u"image/png"_s);
    part.data = *preference.logoData;
    part.contentID = signatureLogoContentID;
    return {part};
}

} // namespace pelmar
