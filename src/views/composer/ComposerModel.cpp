// The composer's fields, their initial values and setters, and the prefill that turns a
// compose mode into recipients, subject, body, sending identity and signature flag.
#include "views/composer/ComposerModel.h"

#include "platform/SystemClock.h"
#include "support/mime/MailContactParser.h"
#include "support/richtext/RtfReader.h"

#include <QLocale>
#include <QSet>
#include <QTextCursor>
#include <QTextDocument>
#include <QUuid>

namespace pelmar {

using namespace Qt::StringLiterals;

namespace {

// Holds the state of one compose window and fills it in from the compose mode. Views write through
// setters that emit changed(), and most of these go through the helper below, which reports
// whether the stored value differs. prefill() writes the members directly, picks the sending
// identity, takes the other fields from a saved draft, a contact or a source message, and emits
// its signals last. The sending identity is shared state: signature lookup and the Gmail test both
// read it, and an empty one means the account itself.
template <typename T>
bool assign(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

// The initializers run in the order the members are declared in the header. now() reads m_context,
// so m_context must stay declared before m_scheduledDate. The delivery ID is drawn once here and
// stays the same for the life of the model.
ComposerModel::ComposerModel(ComposeMode mode, ComposerContext context, QObject *parent)
    : QObject(parent),
      m_mode(std::move(mode)),
      m_context(std::move(context)),
      m_deliveryID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()),
      m_scheduledDate(now().addingSeconds(3600))
{
}

// An injected clock is borrowed, not owned, so it has to outlive the model.
Date ComposerModel::now() const
{
    return m_context.clock ? m_context.clock->now() : SystemClock::shared().now();
}

// --- Setters ---

#define PELMAR_COMPOSER_SETTER(name, field, type)                                                                      \
    void ComposerModel::name(type value)                                                                               \
    {                                                                                                                  \
        if (assign(field, value))                                                                                      \
            emit changed();                                                                                            \
    }

// Each of these setters stays silent when the value is unchanged. A view that answers changed() by
// writing the same value back therefore stops there instead of looping.
PELMAR_COMPOSER_SETTER(setTo, m_to, const QString &)
PELMAR_COMPOSER_SETTER(setCc, m_cc, const QString &)
PELMAR_COMPOSER_SETTER(setBcc, m_bcc, const QString &)
PELMAR_COMPOSER_SETTER(setShowsCcBcc, m_showsCcBcc, bool)
PELMAR_COMPOSER_SETTER(setSubject, m_subject, const QString &)
PELMAR_COMPOSER_SETTER(setIncludeSignature, m_includeSignature, bool)
PELMAR_COMPOSER_SETTER(setShowingLinkEditor, m_isShowingLinkEditor, bool)
PELMAR_COMPOSER_SETTER(setLinkText, m_linkText, const QString &)
PELMAR_COMPOSER_SETTER(setLinkURL, m_linkURL, const QString &)
PELMAR_COMPOSER_SETTER(setLinkError, m_linkError, const std::optional<QString> &)
PELMAR_COMPOSER_SETTER(setShowingSchedule, m_isShowingSchedule, bool)
PELMAR_COMPOSER_SETTER(setScheduledDate, m_scheduledDate, Date)
PELMAR_COMPOSER_SETTER(setShowingTemplateName, m_isShowingTemplateName, bool)
PELMAR_COMPOSER_SETTER(setTemplateName, m_templateName, const QString &)
PELMAR_COMPOSER_SETTER(setConfirmingDraftDeletion, m_isConfirmingDraftDeletion, bool)
PELMAR_COMPOSER_SETTER(setToFocused, m_isToFocused, bool)

#undef PELMAR_COMPOSER_SETTER

void ComposerModel::setRichBody(const RichText &value)
{
    // The editor compares before it takes a value back, so storing every edit is enough
    // here; comparing again would copy the body twice per keystroke.
    m_richBody = value;
    // Both signals go out even when the new body equals the old one, so a slot that writes the
    // body back without comparing would re-enter this setter endlessly.
    emit richBodyChanged();
    emit changed();
}

void ComposerModel::setSenderIdentity(const QString &identity)
{
    if (identity == m_senderIdentity)
        return;
    // The old identity is copied before the assignment because the signature rule needs both
    // values, and a reference to the member would already show the new one.
    const QString old = m_senderIdentity;
    m_senderIdentity = identity;
    // The signature flag is settled before either signal, so listeners see an identity and a flag
    // that belong together.
    senderIdentityDidChange(old, identity);
    emit senderIdentityChanged();
    emit changed();
}

// A reopened draft keeps its stored flag for its own identity; any other identity takes
// its signature's own setting.
void ComposerModel::senderIdentityDidChange(const QString &oldValue, const QString &newValue)
{
    const MailDraft *draft = m_mode.kind() == ComposeMode::Kind::draft ? m_mode.savedDraft() : nullptr;
    if (oldValue.isEmpty() && draft && draft->senderIdentity && *draft->senderIdentity == newValue)
        m_includeSignature = draft->includeSignature;
    else
        m_includeSignature = signaturePreference(newValue).isEnabled;
}

// --- Prefill ---

void ComposerModel::prefill()
{
    if (m_hasPrefilled)
        return;
    m_hasPrefilled = true;
    const QString identityBefore = m_senderIdentity;

    // This is only the starting choice: a draft replaces it with its own identity, and a reply may
    // replace it with the address the message was sent to.
    m_senderIdentity = m_context.selectedSendingIdentity ? m_context.selectedSendingIdentity->email : QString();
    if (m_mode.kind() == ComposeMode::Kind::draft && m_mode.savedDraft()) {
        prefillFromDraft(*m_mode.savedDraft());
    } else {
        // Needed for the case where the identity ends up unchanged, since the signature rule
        // further down runs only on a difference.
        m_includeSignature = signaturePreference(m_senderIdentity).isEnabled;
        if (m_mode.kind() == ComposeMode::Kind::newTo && m_mode.contact())
            m_to = m_mode.contact()->formattedAddress();
        if (const MailMessage *message = sourceMessage())
            prefillFromMessage(*message);
    }

    if (m_senderIdentity != identityBefore)
        senderIdentityDidChange(identityBefore, m_senderIdentity);
    // All three signals are emitted whether or not anything differs, and only after every field is
    // set, so no slot sees a half-filled composer.
    emit senderIdentityChanged();
    emit richBodyChanged();
    emit changed();
}

// Overwrites the fields the draft stores, including the identity chosen before the call. A draft
// without an identity goes back to the account itself.
void ComposerModel::prefillFromDraft(const MailDraft &draft)
{
    m_senderIdentity = draft.senderIdentity.value_or(QString());
    m_to = draft.to;
    m_cc = draft.cc.value_or(QString());
    m_bcc = draft.bcc.value_or(QString());
    // The Cc and Bcc rows open if either holds text, so stored recipients are not hidden from the
    // user.
    m_showsCcBcc = !m_cc.isEmpty() || !m_bcc.isEmpty();
    m_subject = draft.subject;
    m_richBody = attributedBody(draft);
    m_attachments = draft.attachments;
    // This assignment decides the flag when the draft's identity equals the one before prefill,
    // for example when both are empty, because the signature rule is then skipped.
    m_includeSignature = draft.includeSignature;
}

void ComposerModel::prefillFromMessage(const MailMessage &message)
{
    // Replies go out from the identity the message was addressed to, if one is found; a forward
    // keeps the selected identity.
    if (m_mode.kind() != ComposeMode::Kind::forward) {
        if (const std::optional<QString> identity = identityAddressedIn(message))
            m_senderIdentity = *identity;
    }
    switch (m_mode.kind()) {
    case ComposeMode::Kind::aiReply:
        m_to = message.senderEmail;
        m_subject = prefixedSubject(message.subject, u"Re:"_s);
        m_richBody = RichText::fromPlainText(m_mode.aiText());
        break;
    case ComposeMode::Kind::forward:
        m_to.clear();
        m_subject = prefixedSubject(message.subject, u"Fwd:"_s);
        m_richBody = RichText::fromPlainText(forwardedBody(message));
        break;
    case ComposeMode::Kind::replyAll: {
        m_to = message.senderEmail;
        // The sender is excluded from Cc because they already stand in To. The account's address
        // and its own identities are excluded so that users do not copy themselves; identities of
        // other accounts are not excluded here.
        QList<QString> excluding{m_context.account ? m_context.account->email : QString(), message.senderEmail};
        for (const SendingIdentity &identity : m_context.sendingIdentities) {
            if (m_context.account && identity.accountID == m_context.account->id)
                excluding.append(identity.email);
        }
        m_cc = replyAllRecipients(message, excluding);
        m_showsCcBcc = !m_cc.isEmpty();
        m_subject = prefixedSubject(message.subject, u"Re:"_s);
        break;
    }
    // As with reply all, the body is left untouched; only an AI reply and a forward put text into
    // it.
    case ComposeMode::Kind::reply:
        m_to = message.senderEmail;
        m_subject = prefixedSubject(message.subject, u"Re:"_s);
        break;
    default:
        break;
    }
}

// The first saved identity of this account to which the message was addressed (To only).
// Addresses are compared whole, after parsing: "ann@x.com" is not found in "joann@x.com".
std::optional<QString> ComposerModel::identityAddressedIn(const MailMessage &message) const
{
    if (!m_context.account)
        return std::nullopt;
    const Date date = now();
    for (const SendingIdentity &identity : m_context.sendingIdentities) {
        if (identity.accountID != m_context.account->id)
            continue;
        const QString wanted = identity.email.trimmed().toLower();
        // A blank saved address is skipped so that it cannot match a parsed contact that has no
        // address.
        if (wanted.isEmpty())
            continue;
        for (const QString &entry : message.recipients) {
            for (const MailContact &contact : MailContactParser::contacts(entry, QString(), std::nullopt, date)) {
                // Returns the address as saved, not the trimmed lower-case form used for the
                // comparison.
                if (contact.email == wanted)
                    return identity.email;
            }
        }
    }
    return std::nullopt;
}

// The test is case-sensitive: with "Re:", "Re: Lunch" stays as it is, while "re: Lunch" becomes
// "Re: re: Lunch".
QString ComposerModel::prefixedSubject(const QString &subject, const QString &prefix)
{
    if (subject.startsWith(prefix, Qt::CaseSensitive))
        return subject;
    return prefix + u' ' + subject;
}

// completeForwardedBody() builds this text again and searches for it character by character, so
// the same message must give the same text both times. The body has to stay last: with an empty
// body the result is exactly the header block and its blank line.
QString ComposerModel::forwardedBody(const MailMessage &message)
{
    const QString date = QLocale().toString(message.receivedAt.toQDateTime().toLocalTime(), QLocale::ShortFormat);
    return forwardedBlockMarker + u"\nFrom: "_s + message.sender + u" <"_s + message.senderEmail + u">\nDate: "_s
        + date + u"\nSubject: "_s + message.subject + u"\nTo: "_s + message.recipients.join(u", "_s) + u"\n\n"_s
        + message.body;
}

void ComposerModel::completeForwardedBody(const MailMessage &original)
{
    const MailMessage *source = sourceMessage();
    // Goes on only for a forward whose source has no body, and only with a non-empty body of that
    // same message.
    if (!isForward() || !source || original.id != source->id || original.body.isEmpty() || !source->body.isEmpty())
        return;
    const QString block = forwardedBody(*source);
    // The last occurrence is used if the block appears more than once. The search covers the whole
    // block, so a single edited character in it means no match and nothing is inserted.
    const qsizetype at = m_richBody.plainText().lastIndexOf(block);
    if (at < 0)
        return;
    // Working on a copy of the document keeps the formatting of what the user has already written,
    // and setRichBody() then announces the result.
    std::unique_ptr<QTextDocument> document = m_richBody.mutableCopy();
    QTextCursor cursor(document.get());
    // The insertion point is just past the block: a block of 80 characters found at 12 gives
    // position 92, ahead of anything typed below it.
    cursor.setPosition(int(at + block.size()));
    cursor.insertText(original.body);
    setRichBody(RichText::adopting(std::move(document)));
}

// Falls back to the plain preview when the RTF is unusable or reads back empty, so the preview
// text is still shown.
RichText ComposerModel::attributedBody(const MailDraft &draft)
{
    if (std::optional<RichText> read = richTextFromRTF(draft.bodyRTF))
        return *read;
    return RichText::fromPlainText(draft.bodyPreview);
}

std::optional<RichText> ComposerModel::richTextFromRTF(const QByteArray &rtf)
{
    // The reader forgives anything; data that does not even open an RTF group is not a
    // stored body, and its plain preview says more than its bytes would.
    if (!rtf.trimmed().startsWith("{\\rtf"))
        return std::nullopt;
    std::unique_ptr<QTextDocument> document = RtfReader::read(rtf);
    if (!document || document->isEmpty())
        return std::nullopt;
    return RichText::adopting(std::move(document));
}

QString ComposerModel::replyAllRecipients(const MailMessage &message, const QList<QString> &excluding)
{
    QSet<QString> excluded;
    for (const QString &address : excluding)
        excluded.insert(address.toLower());
    QSet<QString> taken;
    QList<QString> addresses;
    // The function is static and cannot reach the model's injected clock, so it takes the current
    // date directly.
    const Date date = Date::currentDate();
    for (const QList<QString> *list : {&message.recipients, &message.ccRecipients}) {
        for (const QString &entry : *list) {
            for (const MailContact &contact : MailContactParser::contacts(entry, message.accountID, std::nullopt, date)) {
                const QString email = contact.email.toLower();
                if (excluded.contains(email) || taken.contains(email))
                    continue;
                taken.insert(email);
                addresses.append(contact.formattedAddress());
            }
        }
    }
    return addresses.join(u", "_s);
}

// --- Derived values ---

const MailMessage *ComposerModel::sourceMessage() const
{
    // Other modes give null, which is how prefill() knows to skip the message step.
    switch (m_mode.kind()) {
    case ComposeMode::Kind::reply:
    case ComposeMode::Kind::replyAll:
    case ComposeMode::Kind::aiReply:
    case ComposeMode::Kind::forward:
        return m_mode.message();
    default:
        return nullptr;
    }
}

bool ComposerModel::isReply() const
{
    const auto kind = m_mode.kind();
    return kind == ComposeMode::Kind::reply || kind == ComposeMode::Kind::replyAll
        || kind == ComposeMode::Kind::aiReply;
}

bool ComposerModel::isForward() const { return m_mode.kind() == ComposeMode::Kind::forward; }

QString ComposerModel::composerTitle() const
{
    // Has to come before the isReply() test, which also accepts reply all and would title it
    // "Reply".
    if (m_mode.kind() == ComposeMode::Kind::replyAll)
        return u"Reply All"_s;
    // A saved draft is titled by its own kind; draft mode without one falls through to "New
    // Message".
    if (m_mode.kind() == ComposeMode::Kind::draft && m_mode.savedDraft()) {
        switch (m_mode.savedDraft()->kind) {
        case MailDraftKind::new_:
            return u"Draft"_s;
        case MailDraftKind::reply:
            return u"Reply Draft"_s;
        case MailDraftKind::forward:
            return u"Forward Draft"_s;
        }
    }
    if (isReply())
        return u"Reply"_s;
    if (isForward())
        return u"Forward"_s;
    return u"New Message"_s;
}

QString ComposerModel::signatureKey() const
{
    if (!m_senderIdentity.isEmpty())
        return m_senderIdentity.toLower();
    return m_context.account ? m_context.account->id : QString();
}

// Uses the same key rule as signatureKey(), but for a given identity, so a flag can be looked up
// for an identity being switched to. Without an account or a lookup function the result is a
// default preference.
SignaturePreference ComposerModel::signaturePreference(const QString &identity) const
{
    if (!m_context.account || !m_context.signaturePreference)
        return SignaturePreference{};
    return m_context.signaturePreference(identity.isEmpty() ? m_context.account->id : identity.toLower());
}

SignaturePreference ComposerModel::signaturePreference() const { return signaturePreference(m_senderIdentity); }

// A logo alone counts as content; text made only of blanks does not.
bool ComposerModel::hasSignatureContent() const
{
    const SignaturePreference preference = signaturePreference();
    return !preference.text.trimmed().isEmpty() || preference.logoData.has_value();
}

// A chosen identity turns this off even on a Google account, which moves attachmentLimit() from
// 25,000,000 to 52,428,800 bytes.
bool ComposerModel::usesGmail() const
{
    return m_senderIdentity.isEmpty() && m_context.account && m_context.account->provider == MailProvider::google;
}

// A stored width of 400 is shown as 260, 180 stays 180, and no stored width gives 140.
int ComposerModel::signaturePreviewLogoWidth() const
{
    const SignaturePreference preference = signaturePreference();
    return preference.logoWidth ? std::min(*preference.logoWidth, 260) : 140;
}

} // namespace pelmar
