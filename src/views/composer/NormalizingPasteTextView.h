// The editor's text view: pasted and dropped rich text is taken into the editor's font and
// colour, keeping only its links; RTF is read first, then HTML, then plain text. Text
// dragged within the editor keeps its formatting; an address typed in becomes a link once
// the word after it begins.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QTextEdit>

#include <memory>

class QMimeData;
class QTextDocument;

namespace pelmar {

class NormalizingPasteTextView : public QTextEdit
{
    Q_OBJECT

public:
    explicit NormalizingPasteTextView(QWidget *parent = nullptr);

    // The rich text a clipboard offers, or nothing when it holds none of the three kinds.
    // Images never come along, and nothing a pasted page refers to is loaded.
    static std::unique_ptr<QTextDocument> attributedPasteboardValue(const QMimeData &source);

    // Key sequences the window binds to commands of its own (the formatting shortcuts);
    // the view does not claim them as text-editing keys (Ctrl+K deletes to the end of
    // the line otherwise).
    void setReservedShortcuts(QList<QKeySequence> sequences);

protected:
    bool event(QEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void linkAddressEndingAt(int delimiterPosition);

    QList<QKeySequence> m_reservedShortcuts;
    bool m_isMovingWithin = false;
};

} // namespace pelmar
