// Local drafts: the list written whole to "Drafts.json" after every change, opening a
// draft in the composer, and recovering a fetched message as an editable draft.
#include "stores/MailStore.h"

#include "support/richtext/RtfWriter.h"

#include <QPointer>
#include <QTextDocument>

#include <algorithm>

namespace pelmar {

namespace {

void sortByLastChange(QList<MailDraft> &drafts)
{
    std::stable_sort(drafts.begin(), drafts.end(),
                     [](const MailDraft &a, const MailDraft &b) { return a.updatedAt > b.updatedAt; });
}

} // namespace

QCoro::Task<bool> MailStore::persistDrafts()
{
    auto writing = m_fileWorker.run([persistence = m_draftPersistence, drafts = m_drafts] {
        try {
            persistence.save(drafts);
            return std::optional<QString>();
        } catch (...) {
            return std::optional<QString>(userMessage(std::current_exception()));
        }
    });
    QPointer<MailStore> self(this);
    const std::optional<QString> failure = co_await writing;
    if (!failure)
        co_return true;
    if (self)
        setErrorMessage(QStringLiteral("Could not save the draft: ") + *failure);
    co_return false;
}

QList<MailDraft> MailStore::drafts(const QString &accountID) const
{
    QList<MailDraft> result;
    for (const MailDraft &draft : m_drafts) {
        if (draft.accountID == accountID)
            result.append(draft);
    }
    sortByLastChange(result);
    return result;
}

QCoro::Task<bool> MailStore::saveDraft(MailDraft draft)
{
    QList<MailDraft> list = m_drafts;
    const auto found = std::find_if(list.begin(), list.end(), [&draft](const MailDraft &d) { return d.id == draft.id; });
    if (found != list.end())
        *found = draft;
    else
        list.append(draft);
    sortByLastChange(list);
    setDrafts(list);
    auto writing = persistDrafts();
    const bool written = co_await writing;
    co_return written;
}

QCoro::Task<bool> MailStore::deleteDraft(MailDraft draft)
{
    QList<std::pair<qsizetype, MailDraft>> removed;
    QList<MailDraft> list = m_drafts;
    for (qsizetype i = 0; i < list.size();) {
        if (list.at(i).id == draft.id) {
            removed.append({i + removed.size(), list.at(i)});
            list.removeAt(i);
        } else {
            ++i;
        }
    }
    setDrafts(list);
    QPointer<MailStore> self(this);
    auto writing = persistDrafts();
    const bool written = co_await writing;
    if (!self || written)
        co_return written;
    // Back where it was, into whatever the list has become meanwhile.
    QList<MailDraft> current = m_drafts;
    for (const auto &entry : std::as_const(removed)) {
        // Named apart: clang cannot capture a structured binding in a lambda.
        const MailDraft &kept = entry.second;
        const bool present = std::any_of(current.cbegin(), current.cend(),
                                         [&kept](const MailDraft &d) { return d.id == kept.id; });
        if (!present)
            current.insert(std::min(entry.first, current.size()), kept);
    }
    setDrafts(current);
    co_return false;
}

void MailStore::openDraft(const MailDraft &draft)
{
    const bool accountExists = std::any_of(m_accounts.cbegin(), m_accounts.cend(),
                                           [&draft](const MailAccount &a) { return a.id == draft.accountID; });
    if (!accountExists) {
        setErrorMessage(QStringLiteral("The email account for this draft is no longer available."));
        return;
    }
    setSelectedAccountID(draft.accountID);
    setSelectedMailbox(MailboxKind::drafts);
    setSelectedMessageID(std::nullopt);
    setSelectedMessageIDs({});
    setComposeMode(ComposeMode::draft(draft));
}

QCoro::Task<void> MailStore::recoverAsDraft(MailMessage message)
{
    // Steps 1 to 3.
    if (m_isLoading || m_composeMode)
        co_return;
    const std::optional<MailAccount> owner = account(message);
    if (!owner)
        co_return;
    setIsLoading(true);

    QPointer<MailStore> self(this);
    const auto fail = [&](const QString &description) {
        setErrorMessage(QStringLiteral("Could not recover the complete draft: ") + description);
        setIsLoading(false);
    };

    // Steps 4 and 5.
    std::optional<MailMessage> full;
    try {
        auto loading = m_gmail->thread(owner->id, message.threadID);
        const QList<MailMessage> thread = co_await loading;
        for (const MailMessage &candidate : thread) {
            if (candidate.id == message.id) {
                full = candidate;
                break;
            }
        }
    } catch (...) {
        if (self)
            fail(userMessage(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    if (!full) {
        fail(QStringLiteral("The original message could not be loaded."));
        co_return;
    }

    // Step 6: one at a time, in order.
    QList<MailAttachment> attachments;
    for (const IncomingAttachment &incoming : std::as_const(full->attachments)) {
        QByteArray data;
        try {
            auto fetching = m_gmail->attachmentData(full->id, incoming, owner->id);
            data = co_await fetching;
        } catch (...) {
            if (self)
                fail(userMessage(std::current_exception()));
            co_return;
        }
        if (!self)
            co_return;
        attachments.append(MailAttachment{QUuid::createUuid(), incoming.fileName, incoming.mimeType, data,
                                          incoming.contentID});
    }

    // Step 7.
    QByteArray rtf;
    try {
        QTextDocument document;
        document.setPlainText(full->body);
        rtf = RtfWriter::write(document);
    } catch (...) {
        fail(userMessage(std::current_exception()));
        co_return;
    }

    // Step 8.
    std::optional<QString> identity;
    for (const SendingIdentity &candidate : SendingIdentity::all(m_defaults)) {
        if (candidate.accountID == owner->id && candidate.email.compare(full->senderEmail, Qt::CaseInsensitive) == 0) {
            identity = candidate.email;
            break;
        }
    }

    // Step 9.
    const Date now = m_clock.now();
    MailDraft draft;
    draft.senderIdentity = identity;
    draft.id = QUuid::createUuid();
    draft.accountID = owner->id;
    draft.kind = MailDraftKind::new_;
    draft.to = full->recipients.join(QStringLiteral(", "));
    draft.cc = full->ccRecipients.join(QStringLiteral(", "));
    draft.subject = full->subject;
    draft.bodyRTF = rtf;
    draft.bodyPreview = full->body;
    draft.includeSignature = false;
    draft.attachments = attachments;
    draft.createdAt = now;
    draft.updatedAt = now;

    // Steps 10 and 11.
    auto saving = saveDraft(draft);
    const bool saved = co_await saving;
    if (!self)
        co_return;
    if (saved)
        openDraft(draft);
    setIsLoading(false);
}

} // namespace pelmar
