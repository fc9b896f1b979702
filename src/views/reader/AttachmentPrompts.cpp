// The question before opening an attachment that is not a plain document, and the
// "Save Attachment As" panel, as the store's desktop hooks.
#include "views/reader/AttachmentPrompts.h"

#include "stores/MailStore.h"
#include "views/shell/Alerts.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace pelmar {

DialogAnswer::DialogAnswer(QWidget *dialog)
{
    auto finish = [this](int result) {
        if (m_done)
            return;
        m_done = true;
        emit answered(result);
    };
    if (auto *asDialog = qobject_cast<QDialog *>(dialog))
        connect(asDialog, &QDialog::finished, this, finish);
    connect(dialog, &QObject::destroyed, this, [finish] { finish(QDialog::Rejected); });
}

namespace {

// The answer is read in a queued call on the relay itself: it goes once that call is over.
struct LaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};
using AnswerRelay = std::unique_ptr<DialogAnswer, LaterDeleter>;

QWidget *anchorFor(const QPointer<QWidget> &window)
{
    return window ? window.data() : QApplication::activeWindow();
}

QCoro::Task<bool> confirmOpening(QPointer<QWidget> window, QString fileName)
{
    auto opens = std::make_shared<bool>(false);
    QMessageBox *box = showAlert(
        anchorFor(window), QStringLiteral("Open \u201C%1\u201D?").arg(fileName),
        QStringLiteral("This file may be a program, a script or a web page that can run on your computer. "
                       "Open it only if you trust the sender and expected this file."),
        {{QStringLiteral("Open"), AlertButton::Role::destructive, [opens] { *opens = true; }},
         {QStringLiteral("Cancel"), AlertButton::Role::cancel, {}}});
    box->setObjectName(QStringLiteral("openAttachmentAlert"));
    // Escape and Return both keep the file closed.
    box->setDefaultButton(qobject_cast<QPushButton *>(box->escapeButton()));
    AnswerRelay answer(new DialogAnswer(box));
    auto answering = qCoro(answer.get(), &DialogAnswer::answered);
    co_await answering;
    co_return *opens;
}

QCoro::Task<std::optional<QString>> chooseSaveLocation(QPointer<QWidget> window, QString suggestedName)
{
    QPointer<QFileDialog> panel = new QFileDialog(anchorFor(window), QStringLiteral("Save Attachment As"));
    panel->setObjectName(QStringLiteral("saveAttachmentPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setWindowModality(Qt::WindowModal);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    panel->setDirectory(downloads.isEmpty() ? QDir::homePath() : downloads);
    panel->selectFile(suggestedName);
    // Taken as it is chosen: the panel deletes itself once closed, perhaps before the
    // answer is read.
    auto chosen = std::make_shared<QString>();
    QObject::connect(panel, &QFileDialog::fileSelected, panel, [chosen](const QString &file) { *chosen = file; });
    AnswerRelay answer(new DialogAnswer(panel));
    panel->open();
    auto answering = qCoro(answer.get(), &DialogAnswer::answered);
    const int result = co_await answering;
    if (result != QDialog::Accepted || chosen->isEmpty())
        co_return std::nullopt;
    const QString location = *chosen;
    co_return location;
}

} // namespace

void installAttachmentPrompts(MailStore &store, QWidget *window)
{
    QPointer<QWidget> anchor(window);
    store.setOpenConfirmation([anchor](QString fileName) { return confirmOpening(anchor, std::move(fileName)); });
    store.setSaveLocationChooser(
        [anchor](QString suggestedName) { return chooseSaveLocation(anchor, std::move(suggestedName)); });
}

} // namespace pelmar
