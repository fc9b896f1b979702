// The composer's rich text: its HTML body for sending, plain text appended in the standard
// font, and pasted text taken into the editor's font and colour with its links kept.
#pragma once

#include <QFont>
#include <QString>

#include <memory>
#include <optional>

class QTextDocument;

namespace pelmar {

class RichMessageRenderer
{
public:
    RichMessageRenderer() = delete;

    // Qt's HTML export of a copy with every detected address linked, without the
    // writer's "qrichtext" and character-set meta elements; nothing when the text is not
    // well-formed UTF-16.
    static std::optional<QString> html(const QTextDocument &text);

    // A copy of `text` with `plain` appended in the standard font; `text` is unchanged.
    static std::unique_ptr<QTextDocument> appendingPlainText(const QString &plain, const QTextDocument &text);

    // The pasted characters alone in `font` and the text colour; the pasted links kept
    // (with link styling) and plain addresses linked.
    static std::unique_ptr<QTextDocument> normalizedPastedText(const QTextDocument &pasted, const QFont &font);

private:
    static void addingAutomaticLinks(QTextDocument &text);
};

} // namespace pelmar
