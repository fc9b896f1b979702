// libFuzzer target for the address-list contact parser: any list text, account id and
// fallback name, as UTF-8 or raw UTF-16, must parse without fault into well-formed contacts.
#include "support/mime/MailContactParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    // Raw UTF-16 reaches unpaired surrogates, which UTF-8 input never produces.
    const QString all = (flags & 2)
        ? QString::fromUtf16(reinterpret_cast<const char16_t *>(data + 1), qsizetype((size - 1) / 2))
        : QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // Fields separated by NUL: list text, account id, fallback name.
    const QStringList fields = all.split(QChar(0));
    const QString text = fields.value(0);
    const QString accountID = fields.value(1);
    std::optional<QString> fallback;
    if (flags & 1)
        fallback = fields.value(2);

    const QList<pelmar::MailContact> contacts =
        pelmar::MailContactParser::contacts(text, accountID, fallback, pelmar::Date::fromSecondsSinceReferenceDate(1));
    if (contacts.size() > text.count(u'@'))
        std::abort();
    for (const pelmar::MailContact &contact : contacts) {
        if (contact.email.isEmpty() || !contact.email.contains(u'@') || contact.name.isEmpty()
            || contact.email.compare(accountID, Qt::CaseInsensitive) == 0 || contact.accountID != accountID
            || (!fallback && contact.name.size() > 998))
            std::abort();
    }
    const QString cleaned = pelmar::MailContactParser::cleanedName(text);
    if (cleaned.size() > text.size())
        std::abort();
    return 0;
}
