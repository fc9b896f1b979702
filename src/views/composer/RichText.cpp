// The body value of the composer: shared immutable documents, copied on write by the
// editor and compared run by run.
#include "views/composer/RichText.h"

#include "support/richtext/RichTextAttributes.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>
#include <vector>

namespace pelmar {

namespace {

struct Run
{
    QString text;
    QTextCharFormat format;
};

// Adjacent fragments with equal formats merged, so two documents that split a run
// differently still compare equal.
std::vector<Run> runsOf(const QTextBlock &block)
{
    std::vector<Run> runs;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const QTextCharFormat format = fragment.charFormat();
        if (!runs.empty() && runs.back().format == format)
            runs.back().text += fragment.text();
        else
            runs.push_back({fragment.text(), format});
    }
    return runs;
}

bool sameRuns(const std::vector<Run> &a, const std::vector<Run> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].text != b[i].text || a[i].format != b[i].format)
            return false;
    }
    return true;
}

} // namespace

RichText::RichText() : m_document(std::make_shared<QTextDocument>()) {}

RichText::RichText(std::shared_ptr<const QTextDocument> document) : m_document(std::move(document)) {}

RichText RichText::fromDocument(const QTextDocument &document)
{
    return RichText(std::shared_ptr<const QTextDocument>(document.clone(nullptr)));
}

RichText RichText::fromPlainText(const QString &plain)
{
    auto document = std::make_unique<QTextDocument>();
    if (!plain.isEmpty())
        QTextCursor(document.get()).insertText(plain);
    return adopting(std::move(document));
}

RichText RichText::adopting(std::unique_ptr<QTextDocument> document)
{
    if (!document)
        return RichText();
    return RichText(std::shared_ptr<const QTextDocument>(document.release()));
}

std::unique_ptr<QTextDocument> RichText::mutableCopy() const
{
    return std::unique_ptr<QTextDocument>(m_document->clone(nullptr));
}

QString RichText::plainText() const
{
    QString text = RichTextAttributes::documentText(*m_document);
    // A line break within a paragraph (Shift+Return) is a line break in the plain body too;
    // one unit for one, so positions still match the document's.
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

bool RichText::isEmpty() const { return m_document->isEmpty(); }

bool RichText::sameContent(const QTextDocument &a, const QTextDocument &b)
{
    if (&a == &b)
        return true;
    if (a.blockCount() != b.blockCount() || a.characterCount() != b.characterCount())
        return false;
    for (QTextBlock x = a.begin(), y = b.begin(); x.isValid() && y.isValid(); x = x.next(), y = y.next()) {
        if (x.blockFormat() != y.blockFormat() || x.text() != y.text())
            return false;
        if (!sameRuns(runsOf(x), runsOf(y)))
            return false;
    }
    return true;
}

bool operator==(const RichText &a, const RichText &b)
{
    return RichText::sameContent(*a.m_document, *b.m_document);
}

} // namespace pelmar
