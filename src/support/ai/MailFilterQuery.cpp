// The query language of filter rules: blank-separated terms that must all match, with the
// "from:", "subject:", "has:attachment" and "is:unread" forms and free text.
#include "support/ai/MailFilterQuery.h"

namespace pelmar {

namespace {

// An empty needle is contained nowhere, so "from:" alone never matches.
bool containsText(const QString &haystack, QStringView needle)
{
    return !needle.isEmpty() && haystack.contains(needle, Qt::CaseInsensitive);
}

} // namespace

MailFilterQuery::MailFilterQuery(const QString &query)
    : m_terms(query.split(QLatin1Char(' '), Qt::SkipEmptyParts))
{
}

bool MailFilterQuery::matches(const MailMessage &message) const
{
    for (const QString &term : m_terms) {
        if (!termMatches(term, message))
            return false;
    }
    return true;
}

bool MailFilterQuery::termMatches(const QString &term, const MailMessage &message)
{
    static const QString from = QStringLiteral("from:");
    static const QString subject = QStringLiteral("subject:");
    if (term.startsWith(from))
        return containsText(message.senderEmail, QStringView(term).mid(from.size()));
    if (term.startsWith(subject))
        return containsText(message.subject, QStringView(term).mid(subject.size()));
    if (term == QLatin1String("has:attachment"))
        return !message.attachments.isEmpty();
    if (term == QLatin1String("is:unread"))
        return message.isUnread;
    return containsText(message.sender, term) || containsText(message.subject, term)
        || containsText(message.preview, term);
}

} // namespace pelmar
