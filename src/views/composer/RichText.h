// The composer's body as a value: an immutable rich-text document shared between copies,
// compared by its characters and their formats, so the editor can tell a real change.
#pragma once

#include <QString>

#include <memory>

class QTextDocument;

namespace pelmar {

class RichText
{
public:
    // The empty text.
    RichText();
    // A copy of `document`; later edits of `document` do not reach it.
    static RichText fromDocument(const QTextDocument &document);
    static RichText fromPlainText(const QString &plain);
    static RichText adopting(std::unique_ptr<QTextDocument> document);

    const QTextDocument &document() const { return *m_document; }
    // A new document the caller owns and may edit.
    std::unique_ptr<QTextDocument> mutableCopy() const;
    // One UTF-16 unit per document position, paragraph and line breaks as "\n".
    QString plainText() const;
    bool isEmpty() const;

    // Same characters, same paragraph formats and same character formats run by run;
    // how the document happens to split its runs does not matter.
    static bool sameContent(const QTextDocument &a, const QTextDocument &b);
    friend bool operator==(const RichText &a, const RichText &b);
    // Copies of one value share their document: equal without looking at the content.
    bool sharesDocumentWith(const RichText &other) const { return m_document == other.m_document; }

private:
    explicit RichText(std::shared_ptr<const QTextDocument> document);
    std::shared_ptr<const QTextDocument> m_document;
};

} // namespace pelmar
