// Helpers of the pane tests: finding widgets by objectName, answering a pane's file dialog
// through its widget, making the files a user might pick, and waiting on a label's text.
#pragma once

#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QString>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

namespace pelmar::test {

template <class T>
T *child(QWidget *root, const QString &name)
{
    T *found = root->findChild<T *>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// Picks `path` in the dialog and confirms it, as a user does.
inline void answerFileDialog(QFileDialog *dialog, const QString &path)
{
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(path);
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    QPushButton *confirm = buttons->button(QDialogButtonBox::Open);
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(confirm->isEnabled());
    QTest::mouseClick(confirm, Qt::LeftButton);
}

// Waits until `label` shows text for which `done` holds: each redraw of the pane (its
// `refreshed` signal) is a chance, the end of a pane task included.
template <class Pane, class Predicate>
bool waitForLabel(Pane *pane, QLabel *label, Predicate done, int milliseconds = 15000)
{
    QSignalSpy spy(pane, &Pane::refreshed);
    while (!done(label->text())) {
        if (!spy.wait(milliseconds))
            return false;
    }
    return true;
}

inline QString writePng(const QString &path, QSize size, bool alpha)
{
    QImage image(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(alpha ? QColor(20, 120, 220, 160) : QColor(20, 120, 220));
    for (int y = 0; y < size.height(); y += 7)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, QColor(240, 200, 40));
    image.save(path, "PNG");
    return path;
}

// A sparse file of `bytes` bytes: its size is what counts, no byte of it need be read.
inline QString writeSparseFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.resize(bytes);
    return path;
}

inline QString makeFifo(const QString &path)
{
    ::mkfifo(QFile::encodeName(path).constData(), 0600);
    return path;
}

} // namespace pelmar::test
