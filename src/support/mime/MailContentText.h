// Character classes shared by the content helpers: white space and newlines as the
// platform's text APIs define them, and trimming by that set.
#pragma once

#include <QString>
#include <QStringView>

namespace pelmar {

class MailContentText
{
public:
    MailContentText() = delete;

    // The space separators (Zs), tab, LF, VT, FF, CR, NEL and the line and paragraph
    // separators: what "trimmed of white space and newlines" removes.
    static constexpr bool isWhitespaceOrNewline(char16_t c)
    {
        if (c <= 0x20)
            return c == 0x20 || (c >= 0x09 && c <= 0x0D);
        switch (c) {
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
        }
    }

    static bool isBlank(QStringView text)
    {
        for (const QChar c : text) {
            if (!isWhitespaceOrNewline(c.unicode()))
                return false;
        }
        return true;
    }
};

} // namespace pelmar
