// What the composer is opened for. The identifier binds the composer presentation, so
// two modes with the same identifier are the same composer even when not equal.
#pragma once

#include "models/MailContact.h"
#include "models/MailDraft.h"
#include "models/MailMessage.h"

namespace pelmar {

class ComposeMode
{
public:
    // `new` is spelled new_ because the word is reserved.
    enum class Kind {
        new_,
        newTo,
        reply,
        replyAll,
        aiReply,
        forward,
        draft,
    };

    ComposeMode() = default;

    static ComposeMode new_();
    static ComposeMode newTo(const MailContact &contact);
    static ComposeMode reply(const MailMessage &message);
    static ComposeMode replyAll(const MailMessage &message);
    static ComposeMode aiReply(const MailMessage &message, const QString &text);
    static ComposeMode forward(const MailMessage &message);
    static ComposeMode draft(const MailDraft &draft);

    Kind kind() const { return m_kind; }
    // The associated values; null or empty for cases that carry none.
    const MailContact *contact() const { return m_contact ? &*m_contact : nullptr; }
    const MailMessage *message() const { return m_message ? &*m_message : nullptr; }
    const MailDraft *savedDraft() const { return m_draft ? &*m_draft : nullptr; }
    const QString &aiText() const { return m_aiText; }

    QString id() const;

    friend bool operator==(const ComposeMode &, const ComposeMode &) = default;

private:
    Kind m_kind = Kind::new_;
    std::optional<MailContact> m_contact;
    std::optional<MailMessage> m_message;
    QString m_aiText;
    std::optional<MailDraft> m_draft;
};

} // namespace pelmar
