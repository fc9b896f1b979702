// Finds the web and mail addresses in running text, the way the reader and the composer
// mark links: scheme URLs, "www." hosts and e-mail addresses (as mailto).
#pragma once

#include <QList>
#include <QStringView>
#include <QUrl>

namespace pelmar {

struct DetectedLink
{
    qsizetype start = 0;
    qsizetype length = 0;
    QUrl url;

    friend bool operator==(const DetectedLink &, const DetectedLink &) = default;
};

class LinkDetector
{
public:
    LinkDetector() = delete;

    // Links in text order, never overlapping. Positions are UTF-16 offsets into `text`,
    // so they can be used directly on the raw text of a QTextDocument (whose paragraph
    // separators count as space). Trailing sentence punctuation and unbalanced closing
    // brackets are left out of a link. Linear in the length of the text.
    static QList<DetectedLink> links(QStringView text);
};

} // namespace pelmar
