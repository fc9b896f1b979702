// Reading a tool tip the way the user meets it: the pointer rests on the control (moved there
// through the window, so the window's hit-testing runs), the tip appears after Qt's delay, and
// the text read is what the tip draws — rich text rendered, plain text as it stands.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>
#include <QWindow>

namespace pelmar::test {

// The text a tip label draws, with rich text rendered as it shows on screen.
inline QString drawnToolTipText(const QString &tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// Rests the pointer on `control` at `at` (its own coordinates) in `window` and returns what
// the tip that appears draws; empty when no tip appears.
inline QString hoverToolTip(QWidget *window, QWidget *control, QPoint at, int timeoutMs = 5000)
{
    // A tip that is asked to hide fades out after a moment; the next one is read only once
    // the last is gone.
    QToolTip::hideText();
    QTest::qWaitFor([] { return !QToolTip::isVisible(); }, timeoutMs);
    // Away first, so the move onto the control starts the tip's delay afresh.
    QTest::mouseMove(window->windowHandle(), QPoint(1, 1));
    QTest::mouseMove(window->windowHandle(), control->mapTo(window, at));
    if (!QTest::qWaitFor([] { return QToolTip::isVisible() && !QToolTip::text().isEmpty(); }, timeoutMs))
        return {};
    QString shown;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *label = qobject_cast<QLabel *>(top); label && label->objectName() == QLatin1String("qtooltip_label")
                                                        && label->isVisible()) {
            shown = label->textFormat() == Qt::PlainText ? label->text() : drawnToolTipText(label->text());
        }
    }
    QToolTip::hideText();
    QTest::qWaitFor([] { return !QToolTip::isVisible(); }, timeoutMs);
    return shown;
}

} // namespace pelmar::test
