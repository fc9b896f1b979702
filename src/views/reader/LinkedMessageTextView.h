// The plain-text body of a message: read-only, selectable text whose web and mail links
// open with one click and show a pointing hand.
#pragma once

#include "views/reader/MessageLinkPolicy.h"

#include <QTextEdit>

#include <optional>

namespace pelmar {

class LinkedMessageTextView : public QTextEdit
{
    Q_OBJECT
public:
    explicit LinkedMessageTextView(QWidget *parent = nullptr);

    // Rebuilds the linked text; the shown document is replaced only when it differs.
    void setText(const QString &text);
    void setTextScale(double textScale);
    QString text() const { return m_text; }
    double textScale() const { return m_textScale; }

    void setLinkOpener(LinkOpener opener) { m_opener = std::move(opener); }

    // The link under a point of the viewport, allowing 1 pixel beside and 2 above or
    // below its character; none past the end of a line.
    std::optional<QUrl> linkAt(const QPoint &viewportPoint) const;

    // How often the shown document was replaced (tests see an unchanged update skip it).
    int replacementCount() const { return m_replacements; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void rebuild();

    QString m_text;
    double m_textScale = 1.0;
    LinkOpener m_opener = MessageLinkPolicy::desktopOpener();
    int m_replacements = 0;
};

} // namespace pelmar
