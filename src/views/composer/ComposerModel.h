// The composer's state without its widgets: the fields a compose window edits, the prefill
// of every compose mode, and the values derived from them for sending and for the limits.
#pragma once

#include "models/ComposeMode.h"
#include "models/MailAccount.h"
#include "models/MailAttachment.h"
#include "models/MailContact.h"
#include "models/MailDraft.h"
#include "models/MailTemplate.h"
#include "models/OutgoingMessage.h"
#include "models/SendingIdentity.h"
#include "models/SignaturePreference.h"
#include "platform/Date.h"
#include "views/composer/RichText.h"
#include "views/composer/RichTextEditorController.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace pelmar {

class Clock;
class SerialWorker;

// What the composer reads of the store. The account is taken when the composer opens and
// never follows a later selection change, so a window always sends from where it began.
struct ComposerContext
{
    std::optional<MailAccount> account;
    std::optional<SendingIdentity> selectedSendingIdentity;
    // The saved sending identities, in saved order.
    QList<SendingIdentity> sendingIdentities;
    // The signature of a signature key (an account id, or an identity's address in lower
    // case); asked on every read so an edit in the settings reaches an open composer.
    std::function<SignaturePreference(const QString &key)> signaturePreference;
    // The system clock when empty.
    const Clock *clock = nullptr;
};

class ComposerModel : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 gmailAttachmentLimit = 25'000'000;
    static constexpr qint64 otherAttachmentLimit = 52'428'800;
    static const QString signatureSeparator;
    static const QString forwardedBlockMarker;
    static const QString signatureLogoContentID;

    ComposerModel(ComposeMode mode, ComposerContext context, QObject *parent = nullptr);

    // Fills the fields from the mode and the context; the view calls it when first shown.
    // Runs once: later calls do nothing.
    void prefill();

    // --- Fields ---
    const ComposeMode &mode() const { return m_mode; }
    const std::optional<MailAccount> &account() const { return m_context.account; }
    const QString &senderIdentity() const { return m_senderIdentity; }
    // Runs the signature rule for a new identity.
    void setSenderIdentity(const QString &identity);
    const QString &deliveryID() const { return m_deliveryID; }
    const QString &to() const { return m_to; }
    void setTo(const QString &value);
    const QString &cc() const { return m_cc; }
    void setCc(const QString &value);
    const QString &bcc() const { return m_bcc; }
    void setBcc(const QString &value);
    bool showsCcBcc() const { return m_showsCcBcc; }
    void setShowsCcBcc(bool value);
    const QString &subject() const { return m_subject; }
    void setSubject(const QString &value);
    const RichText &richBody() const { return m_richBody; }
    void setRichBody(const RichText &value);
    RichTextEditorController &editorController() { return m_editorController; }
    const QList<MailAttachment> &attachments() const { return m_attachments; }
    const std::optional<QString> &attachmentError() const { return m_attachmentError; }
    bool includeSignature() const { return m_includeSignature; }
    void setIncludeSignature(bool value);
    bool isShowingLinkEditor() const { return m_isShowingLinkEditor; }
    void setShowingLinkEditor(bool value);
    const QString &linkText() const { return m_linkText; }
    void setLinkText(const QString &value);
    const QString &linkURL() const { return m_linkURL; }
    void setLinkURL(const QString &value);
    const std::optional<QString> &linkError() const { return m_linkError; }
    void setLinkError(const std::optional<QString> &value);
    bool isShowingSchedule() const { return m_isShowingSchedule; }
    void setShowingSchedule(bool value);
    Date scheduledDate() const { return m_scheduledDate; }
    void setScheduledDate(Date value);
    bool isShowingTemplateName() const { return m_isShowingTemplateName; }
    void setShowingTemplateName(bool value);
    const QString &templateName() const { return m_templateName; }
    void setTemplateName(const QString &value);
    bool isConfirmingDraftDeletion() const { return m_isConfirmingDraftDeletion; }
    void setConfirmingDraftDeletion(bool value);
    bool isToFocused() const { return m_isToFocused; }
    void setToFocused(bool value);

    // --- Derived from the mode and the fields ---
    // The message of reply, reply all, AI reply and forward.
    const MailMessage *sourceMessage() const;
    bool isReply() const;
    bool isForward() const;
    QString composerTitle() const;
    // The identity in lower case when one is chosen, else the account's id; empty without
    // an account.
    QString signatureKey() const;
    SignaturePreference signaturePreference() const;
    bool hasSignatureContent() const;
    bool usesGmail() const;
    // The width of the signature preview's logo frame, in points.
    int signaturePreviewLogoWidth() const;

    static RichText attributedBody(const MailDraft &draft);
    // A stored RTF body read back; none when the data is no RTF document or holds no text.
    static std::optional<RichText> richTextFromRTF(const QByteArray &rtf);
    static QString replyAllRecipients(const MailMessage &message, const QList<QString> &excluding);
    // The subject as received when it already begins with `prefix` (exactly, "Re:" or
    // "Fwd:"), else `prefix`, a blank and the subject.
    static QString prefixedSubject(const QString &subject, const QString &prefix);
    // The plain text a forward starts with: two empty lines, the block, the body.
    static QString forwardedBody(const MailMessage &message);
    // A forward opened from a copy without its body: `original`'s plain body follows the
    // forward block once it has arrived, wherever the user's own text stands by then. A
    // block the user has changed is left as it is.
    void completeForwardedBody(const MailMessage &original);

    // --- What is sent ---
    OutgoingMessage outgoingMessage() const;
    RichText attributedBodyForSending() const;
    std::optional<QString> htmlBodyForSending() const;
    std::optional<QString> signatureLogoHTML() const;
    static std::optional<QUrl> validatedSignatureURL(const QString &text);
    // Zero or one inline part; each read draws a new id.
    QList<MailAttachment> signatureLogoAttachments() const;

    // --- Formatting toolbar and link sheet ---
    // Opens the link sheet with the selected text to show and an empty address.
    void openLinkEditor();
    // Insert is possible once an address is typed.
    bool canInsertLink() const;
    // Inserts the sheet's link into the editor and closes the sheet, or shows the error.
    void insertLink();
    // The address a typed link text stands for: "https://" added when it names no scheme;
    // only web and mail links.
    static std::optional<QUrl> linkURLForInsertion(const QString &text);
    static const QString linkErrorText;

    // --- Attachments and their limits ---
    // What the message would carry: the attachments and the inline logo part.
    qint64 attachmentBytes() const;
    qint64 attachmentLimit() const;
    QString attachmentLimitMessage() const;
    bool isOverAttachmentLimit() const;
    // The red line under the chips: the limit message while over the limit, else the
    // last import error, else nothing.
    std::optional<QString> attachmentMessageLine() const;
    // The panel shows while there are files or an import error.
    bool showsAttachmentPanel() const { return !m_attachments.isEmpty() || m_attachmentError.has_value(); }
    // Whether `additionalBytes` more still fit, so a file can be refused before it is read.
    bool admitsAdditionalBytes(qint64 additionalBytes) const;
    // A whole choice: all added, or none when the total would pass the limit.
    bool addAttachments(const QList<MailAttachment> &chosen);
    // A choice that could not be read: nothing is added.
    void failAttachmentImport(const QString &description);
    void removeAttachment(const QUuid &id);
    // Reads the chosen files on `worker` and adds them as one choice. Each file is measured
    // before it is read, so a choice over the limit is refused without reading it; the
    // total is checked again against the state found when the reading is done.
    QCoro::Task<void> importAttachments(QList<QString> filePaths, SerialWorker &worker);
    // True while a choice of files is being read.
    bool isImportingAttachments() const { return m_importsInProgress > 0; }
    // The MIME type of a file name's extension, "application/octet-stream" when unknown.
    static QString mimeTypeForFileName(const QString &fileName);

    // --- Header: drafts, templates, schedule and send ---
    // The draft the composer was opened with, in draft mode.
    const MailDraft *openedDraft() const { return m_mode.savedDraft(); }
    // Save Draft is offered once anything is typed or attached.
    bool hasDraftContent() const;
    // Send and Schedule: a To text, a body, and attachments within the limit.
    bool canSend() const;
    // "Save as Template…" needs a body of at least one character, blanks included.
    bool canSaveAsTemplate() const { return !m_richBody.isEmpty(); }
    // Subject and body become the template's; the rest stays.
    void apply(const MailTemplate &mailTemplate);
    // Opens the schedule sheet one hour from now, whatever an earlier opening chose.
    void openSchedule();
    // Opens the template-name sheet with the subject (or "New Template") as the name.
    void openTemplateNameEditor();
    bool canSaveTemplate() const { return !m_templateName.trimmed().isEmpty(); }
    // The composition as a draft of `accountID`, stamped `now`; none when the body cannot
    // be written as RTF, so nothing is saved without its formatting.
    std::optional<MailDraft> draftForSaving(const QString &accountID, Date now) const;
    // The composition as a new template named as typed; none when the body cannot be
    // written as RTF.
    std::optional<MailTemplate> templateForSaving(Date now) const;
    // By name in the user's locale without regard to case; equal names keep their order.
    static QList<MailTemplate> sortedByName(QList<MailTemplate> templates);
    static const QString noAccountForDraftText;
    static const QString formattingNotPreservedText;

    // --- Recipients ---
    // The To entry being typed: the text after the last comma, trimmed.
    QString activeRecipientQuery() const;
    // Puts the contact's address in place of the entry being typed; the To field keeps
    // the focus for the next entry.
    void selectRecipient(const MailContact &contact);
    static constexpr qsizetype suggestionLimit = 6;

    // The composer's present moment (the injected clock).
    Date currentDate() const { return now(); }
    // The From picker's values in order: "" (the account itself), then the addresses of
    // the account's sending identities; none of them without an account.
    QList<QString> senderIdentityOptions() const;

signals:
    // Any field changed.
    void changed();
    void richBodyChanged();
    void senderIdentityChanged();

private:
    Date now() const;
    void prefillFromDraft(const MailDraft &draft);
    void prefillFromMessage(const MailMessage &message);
    std::optional<QString> identityAddressedIn(const MailMessage &message) const;
    void senderIdentityDidChange(const QString &oldValue, const QString &newValue);
    SignaturePreference signaturePreference(const QString &identity) const;

    ComposeMode m_mode;
    ComposerContext m_context;
    bool m_hasPrefilled = false;

    QString m_senderIdentity;
    QString m_deliveryID;
    QString m_to;
    QString m_cc;
    QString m_bcc;
    bool m_showsCcBcc = false;
    QString m_subject;
    RichText m_richBody;
    RichTextEditorController m_editorController;
    QList<MailAttachment> m_attachments;
    std::optional<QString> m_attachmentError;
    bool m_includeSignature = false;
    bool m_isShowingLinkEditor = false;
    QString m_linkText;
    QString m_linkURL;
    std::optional<QString> m_linkError;
    bool m_isShowingSchedule = false;
    Date m_scheduledDate;
    bool m_isShowingTemplateName = false;
    QString m_templateName;
    bool m_isConfirmingDraftDeletion = false;
    bool m_isToFocused = false;
    int m_importsInProgress = 0;
};

} // namespace pelmar
