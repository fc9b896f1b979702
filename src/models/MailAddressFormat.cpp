// The one place where a display name and an address become a "Name <address>" mailbox
// text, so that no name can break out of the header it is written into.
#include "models/MailAddressFormat.h"

namespace pelmar {

namespace {

// A CR or LF would start a new header line that the sender never meant to write.
QString withoutLineBreaks(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool inBreak = false;
    for (const QChar c : text) {
        const bool isBreak = c == QLatin1Char('\r') || c == QLatin1Char('\n');
        if (isBreak) {
            if (!inBreak)
                result.append(QLatin1Char(' '));
        } else {
            result.append(c);
        }
        inBreak = isBreak;
    }
    return result;
}

// Characters that would change how an address list is split or where the address starts.
bool needsQuoting(const QString &name)
{
    for (const QChar c : name) {
        switch (c.unicode()) {
        case u',':
        case u';':
        case u'"':
        case u'<':
        case u'>':
        case u'@':
        case u':':
            return true;
        default:
            break;
        }
    }
    return false;
}

QString quoted(const QString &name)
{
    QString result;
    result.reserve(name.size() + 2);
    result.append(QLatin1Char('"'));
    for (const QChar c : name) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            result.append(QLatin1Char('\\'));
        result.append(c);
    }
    result.append(QLatin1Char('"'));
    return result;
}

} // namespace

QString formatMailbox(const QString &name, const QString &email)
{
    const QString address = withoutLineBreaks(email);
    const QString displayName = withoutLineBreaks(name).trimmed();
    if (displayName.isEmpty())
        return address;
    const QString phrase = needsQuoting(displayName) ? quoted(displayName) : displayName;
    return phrase + QLatin1String(" <") + address + QLatin1Char('>');
}

} // namespace pelmar
