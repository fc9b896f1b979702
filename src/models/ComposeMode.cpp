// What the composer is opened for. The identifier binds the composer presentation, so
// two modes with the same identifier are the same composer even when not equal.
#include "models/ComposeMode.h"

namespace pelmar {

ComposeMode ComposeMode::new_()
{
    return ComposeMode();
}

ComposeMode ComposeMode::newTo(const MailContact &contact)
{
    ComposeMode mode;
    mode.m_kind = Kind::newTo;
    mode.m_contact = contact;
    return mode;
}

ComposeMode ComposeMode::reply(const MailMessage &message)
{
    ComposeMode mode;
    mode.m_kind = Kind::reply;
    mode.m_message = message;
    return mode;
}

ComposeMode ComposeMode::replyAll(const MailMessage &message)
{
    ComposeMode mode;
    mode.m_kind = Kind::replyAll;
    mode.m_message = message;
    return mode;
}

ComposeMode ComposeMode::aiReply(const MailMessage &message, const QString &text)
{
    ComposeMode mode;
    mode.m_kind = Kind::aiReply;
    mode.m_message = message;
    mode.m_aiText = text;
    return mode;
}

ComposeMode ComposeMode::forward(const MailMessage &message)
{
    ComposeMode mode;
    mode.m_kind = Kind::forward;
    mode.m_message = message;
    return mode;
}

ComposeMode ComposeMode::draft(const MailDraft &draft)
{
    ComposeMode mode;
    mode.m_kind = Kind::draft;
    mode.m_draft = draft;
    return mode;
}

QString ComposeMode::id() const
{
    switch (m_kind) {
    case Kind::new_:
        return QStringLiteral("new");
    case Kind::newTo:
        return QStringLiteral("new-to-") + m_contact->accountID + QLatin1Char('|') + m_contact->email.toLower();
    case Kind::reply:
        return QStringLiteral("reply-") + m_message->id;
    case Kind::replyAll:
        return QStringLiteral("reply-all-") + m_message->id;
    case Kind::aiReply:
        // The drafted text is left out: a new AI text replaces the open reply, not a second one.
        return QStringLiteral("ai-reply-") + m_message->id;
    case Kind::forward:
        return QStringLiteral("forward-") + m_message->id;
    case Kind::draft:
        return QStringLiteral("draft-") + m_draft->id.toString(QUuid::WithoutBraces).toUpper();
    }
    return QString();
}

} // namespace pelmar
