// The formatting commands of the composer's toolbar and link sheet, acting on the editor's
// text view while it exists; held by the composer before the editor is made.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QTextEdit;

namespace pelmar {

class RichTextEditorController : public QObject
{
    Q_OBJECT

public:
    // Trait masks as the toolbar passes them; a mask may hold both bits.
    enum FontTrait : int { italicFontMask = 1, boldFontMask = 2 };

    explicit RichTextEditorController(QObject *parent = nullptr);

    // The editor attaches its text view whenever it is made or updated. Held weakly: a
    // closed window's text view is never kept alive, and the commands then do nothing.
    void attach(QTextEdit *textView);
    QTextEdit *textView() const;

    void toggleBold();
    void toggleItalic();
    // All or nothing over the selection; the typing attributes without one.
    void toggleUnderline();
    // Run by run over the selection: each run flips on its own.
    void applyFontTrait(int mask);
    // The selected plain text, or the empty text.
    QString selectedText() const;
    // Replaces the selection with a link run (the URL's text when `displayText` is empty)
    // and puts the caret after it.
    void insertLink(const QUrl &url, const QString &displayText);

private:
    void focusTextView();

    QPointer<QTextEdit> m_textView;
};

} // namespace pelmar
