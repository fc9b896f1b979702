// The plain-text body view's logic without a widget: the font size of the text scale,
// the linked text, and whether a new text differs from the one shown.
#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QTextDocument;

namespace pelmar {

class LinkedMessageText
{
public:
    LinkedMessageText() = delete;

    static constexpr double baseFontSize = 14.0;

    // 14 points times the text scale (11.9 at 0.85, 15.4 at 1.1, 35 at 2.5).
    static double fontSize(double textScale);

    // The body with its links, at the font size of the scale.
    static std::unique_ptr<QTextDocument> build(const QString &text, double textScale);

    // Same characters, same block formats and same character formats, fragment by
    // fragment: only a real difference replaces what is on screen.
    static bool sameContent(const QTextDocument &a, const QTextDocument &b);

    // The link a stored anchor stands for, when it may be opened: web and mail links only.
    static std::optional<QUrl> openableLink(const QString &href);
};

} // namespace pelmar
