// The query language of filter rules: blank-separated terms that must all match, with the
// "from:", "subject:", "has:attachment" and "is:unread" forms and free text.
#pragma once

#include "models/MailMessage.h"

#include <QString>
#include <QStringList>

namespace pelmar {

class MailFilterQuery
{
public:
    // Splits at every U+0020; empty pieces are dropped.
    explicit MailFilterQuery(const QString &query);

    const QStringList &terms() const { return m_terms; }

    // Every term matches (a query without terms matches every message). Prefixes and
    // keywords are case-sensitive; the texts they look for are not.
    bool matches(const MailMessage &message) const;

    static bool termMatches(const QString &term, const MailMessage &message);

private:
    QStringList m_terms;
};

} // namespace pelmar
