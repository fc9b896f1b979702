// What the composer's header and address block decide without widgets: when a draft can be
// saved or a message sent, the draft and template it makes, templates applied, recipients.
#include "views/composer/ComposerModel.h"

#include "support/richtext/RtfReader.h"
#include "support/richtext/RtfWriter.h"

#include <QCollator>
#include <QStringList>
#include <QTextDocument>
#include <QUuid>

#include <algorithm>

namespace pelmar {

using namespace Qt::StringLiterals;

// Works on the model's fields alone and leaves storing to the caller. The const methods build a
// draft, a template, a list or an answer; the others set their fields first and emit changed()
// last, so listeners read a finished state. Drafts and templates both pass the body through
// rtfDocument(), and a body it cannot write yields no value at all instead of one that has lost
// its formatting. The window reports the first text when no account is set, before it asks for a
// draft, and the second when draftForSaving() or templateForSaving() comes back empty.
const QString ComposerModel::noAccountForDraftText = u"Choose an email account before saving this draft."_s;
const QString ComposerModel::formattingNotPreservedText = u"Pelmar could not preserve this message's formatting."_s;

namespace {

std::optional<QByteArray> rtfDocument(const RichText &text)
{
    try {
        // An exception and an empty result both end as nullopt, so callers have one failure to
        // check.
        QByteArray rtf = RtfWriter::write(text.document());
        if (rtf.isEmpty())
            return std::nullopt;
        return rtf;
    } catch (...) {
        return std::nullopt;
    }
}

// Only blanks and tabs: a To text of a line break still counts as typed.
QString trimmedOfBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // For " \tann " begin stops at 2 and end at 5, which leaves "ann". For blanks alone begin
    // reaches end, the second loop does not run and the result is empty.
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

bool ComposerModel::hasDraftContent() const
{
    // One filled field is enough, Cc or Bcc included. trimmed() also drops line breaks, so a To
    // text of a line break counts as typed in canSend() but not here.
    for (const QString *field : {&m_to, &m_cc, &m_bcc, &m_subject}) {
        if (!field->trimmed().isEmpty())
            return true;
    }
    return !m_richBody.plainText().trimmed().isEmpty() || !m_attachments.isEmpty();
}

bool ComposerModel::canSend() const
{
    // Cc or Bcc alone does not do: To must be filled. An empty subject does not hold the message
    // back.
    return !trimmedOfBlanks(m_to).isEmpty() && !isOverAttachmentLimit()
        && !m_richBody.plainText().trimmed().isEmpty();
}

void ComposerModel::apply(const MailTemplate &mailTemplate)
{
    m_subject = mailTemplate.subject;
    // Replaces the whole body, not just the selection. When the RTF cannot be read, the template's
    // plain preview becomes the body.
    m_richBody = richTextFromRTF(mailTemplate.bodyRTF).value_or(RichText::fromPlainText(mailTemplate.bodyPreview));
    // The editor reloads its text on this signal, not on changed(), so both are needed.
    emit richBodyChanged();
    emit changed();
}

void ComposerModel::openSchedule()
{
    // One hour from now, proposed afresh at each opening; a moment picked earlier is overwritten.
    m_scheduledDate = now().addingSeconds(3600);
    m_isShowingSchedule = true;
    emit changed();
}

void ComposerModel::openTemplateNameEditor()
{
    // Only a truly empty subject gets the stock name; one made of blanks is proposed as it is.
    m_templateName = m_subject.isEmpty() ? u"New Template"_s : m_subject;
    m_isShowingTemplateName = true;
    emit changed();
}

std::optional<MailDraft> ComposerModel::draftForSaving(const QString &accountID, Date date) const
{
    const std::optional<QByteArray> rtf = rtfDocument(m_richBody);
    if (!rtf)
        return std::nullopt;
    const MailDraft *opened = openedDraft();
    const MailMessage *source = sourceMessage();

    MailDraft draft;
    if (!m_senderIdentity.isEmpty())
        draft.senderIdentity = m_senderIdentity;
    // A reopened draft keeps its id here and its creation date below, and only updatedAt moves.
    // Without an opened draft, each call makes a new id.
    draft.id = opened ? opened->id : QUuid::createUuid();
    draft.accountID = accountID;
    if (opened)
        draft.kind = opened->kind;
    else
        draft.kind = isReply() ? MailDraftKind::reply : isForward() ? MailDraftKind::forward : MailDraftKind::new_;
    draft.to = m_to;
    if (!m_cc.isEmpty())
        draft.cc = m_cc;
    if (!m_bcc.isEmpty())
        draft.bcc = m_bcc;
    draft.subject = m_subject;
    draft.bodyRTF = *rtf;
    draft.bodyPreview = m_richBody.plainText().trimmed();
    draft.includeSignature = m_includeSignature;
    // A reply with its source at hand takes the thread from that message. Otherwise an opened
    // draft passes on the threading it was saved with, so saving it again does not cut it off from
    // its conversation.
    if (isReply() && source) {
        draft.threadID = source->threadID;
        if (source->messageIDHeader && !source->messageIDHeader->isEmpty())
            draft.inReplyTo = source->messageIDHeader;
    } else if (opened) {
        draft.threadID = opened->threadID;
        draft.inReplyTo = opened->inReplyTo;
    }
    draft.attachments = m_attachments;
    draft.createdAt = opened ? opened->createdAt : date;
    draft.updatedAt = date;
    return draft;
}

std::optional<MailTemplate> ComposerModel::templateForSaving(Date date) const
{
    const std::optional<QByteArray> rtf = rtfDocument(m_richBody);
    if (!rtf)
        return std::nullopt;
    MailTemplate made;
    made.id = QUuid::createUuid();
    made.name = m_templateName;
    made.subject = m_subject;
    made.bodyRTF = *rtf;
    // Untrimmed, unlike a draft's preview: apply() may have to use this text as the whole body.
    made.bodyPreview = m_richBody.plainText();
    made.updatedAt = date;
    return made;
}

QList<MailTemplate> ComposerModel::sortedByName(QList<MailTemplate> templates)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names the collator finds equal keep their incoming order, so a template appended just before
    // sorting lands after its namesakes.
    std::stable_sort(templates.begin(), templates.end(), [&collator](const MailTemplate &a, const MailTemplate &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return templates;
}

QString ComposerModel::activeRecipientQuery() const
{
    // split() returns at least one piece, even for an empty text, so constLast() has something to
    // read. "Ann, bo" gives "bo", and "Ann, " gives an empty query.
    return m_to.split(u',').constLast().trimmed();
}

void ComposerModel::selectRecipient(const MailContact &contact)
{
    QStringList pieces = m_to.split(u',');
    // The piece being typed gives way to the chosen contact. "Ann, , bo" becomes "Ann", a blank
    // and the contact's address; the blank is dropped below and the rest joined with ", ".
    pieces.last() = contact.formattedAddress();
    QStringList kept;
    for (const QString &piece : std::as_const(pieces)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            kept.append(trimmed);
    }
    m_to = kept.join(u", "_s);
    m_isToFocused = true;
    emit changed();
}

QList<QString> ComposerModel::senderIdentityOptions() const
{
    // The empty entry comes first and is the whole list when there is no account. An empty sender
    // identity is what drafts and outgoing messages leave unset.
    QList<QString> options{QString()};
    if (!m_context.account)
        return options;
    for (const SendingIdentity &identity : m_context.sendingIdentities) {
        if (identity.accountID == m_context.account->id)
            options.append(identity.email);
    }
    return options;
}

} // namespace pelmar
