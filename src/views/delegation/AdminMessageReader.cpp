// The admin reader and its attachment saves: download first, then the save panel with a
// safe base name, then an atomic write on the file worker. Bytes fetched while signed in
// may still be saved after a sign-out during the panel; a closed window drops them.
#include "views/delegation/AdminMessageReader.h"

#include "platform/Async.h"
#include "views/delegation/AdminAttachmentFile.h"
#include "views/delegation/AdminWorkspaceModel.h"
#include "views/shell/ContentUnavailableView.h"
#include "views/shell/PelmarIcons.h"
#include "stores/delegation/AdminWorkspaceStore.h"

#include <QAbstractTextDocumentLayout>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <coroutine>
#include <memory>

namespace pelmar {

namespace {
// Labels for text taken from a message. The plain format shows markup in a subject or address
// literally instead of rendering it, and the scale is relative to the font the label inherits.
QLabel *plainLabel(QWidget *parent, const QString &name, qreal scale)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

// Resumes with the panel's result once it finishes; a panel destroyed with its window
// counts as cancelled. The resume is posted, never run inside the panel's own signal.
struct PanelResult
{
    // Guarded, because the panel can be gone before the wait begins. In that case await_ready()
    // skips the suspension and the empty `chosen` reads as cancelled.
    QPointer<QFileDialog> panel;
    // The chosen file, read while the panel still exists; empty when it was not accepted.
    QString chosen;

    bool await_ready() const noexcept { return !panel; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // Closing the panel emits finished and, through WA_DeleteOnClose, destroyed later. Both
        // handlers share this flag so the coroutine is resumed once. It lives outside the awaiter
        // because the coroutine, and `this` with it, may already be gone when destroyed arrives;
        // the flag is therefore tested before any member is touched.
        auto resumed = std::make_shared<bool>(false);
        QFileDialog *dialog = panel;
        auto resume = [this, handle, resumed](QString file) {
            if (*resumed)
                return;
            *resumed = true;
            // Stored before the resume is posted, since await_resume() hands out this value.
            chosen = std::move(file);
            QMetaObject::invokeMethod(qApp, [handle] { handle.resume(); }, Qt::QueuedConnection);
        };
        // The context is qApp, not the reader: the wait must end even when the reader has been
        // destroyed, so that save() can notice this and finish.
        QObject::connect(dialog, &QDialog::finished, qApp, [dialog, resume](int result) {
            const QStringList files = dialog->selectedFiles();
            resume(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
        });
        // By now the dialog is no longer a file dialog that could be asked for its files, so the
        // result is empty. After a normal finish this call does nothing.
        QObject::connect(dialog, &QObject::destroyed, qApp, [resume] { resume(QString()); });
    }
    QString await_resume() const noexcept { return chosen; }
};
} // namespace

AdminMessageReader::AdminMessageReader(AdminWorkspaceModel &model, SerialWorker &fileWorker, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_fileWorker(fileWorker)
{
    setObjectName(QStringLiteral("adminMessageReader"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);
    auto *placeholder = new ContentUnavailableView(QStringLiteral("Select a message"), QStringLiteral("envelope.open"),
                                                   QString(), m_stack);
    placeholder->setObjectName(QStringLiteral("selectMessagePlaceholder"));
    // Page 0 of the stack; the scroll area added last is page 1. refresh() switches by these
    // numbers, so the order of adding matters.
    m_stack->addWidget(placeholder);

    auto *scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("adminReaderScroll"));
    // The content takes the viewport's width, so long subjects and addresses wrap instead of
    // needing the horizontal bar that is switched off below.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *box = new QVBoxLayout(content);
    box->setContentsMargins(24, 24, 24, 24);
    box->setSpacing(16);
    m_subject = plainLabel(content, QStringLiteral("adminReaderSubject"), 1.4);
    m_from = plainLabel(content, QStringLiteral("adminReaderFrom"), 0.95);
    m_to = plainLabel(content, QStringLiteral("adminReaderTo"), 0.95);
    m_to->setForegroundRole(QPalette::PlaceholderText);
    box->addWidget(m_subject);
    box->addWidget(m_from);
    box->addWidget(m_to);
    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    box->addWidget(divider);

    // Someone else's mail: plain text only, selectable, and nothing in it opens by itself.
    m_body = new QTextEdit(content);
    m_body->setObjectName(QStringLiteral("adminReaderBody"));
    m_body->setReadOnly(true);
    m_body->setAcceptRichText(false);
    m_body->setUndoRedoEnabled(false);
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_body->setFrameShape(QFrame::NoFrame);
    // The text box never scrolls by itself: its height follows the document, and the outer scroll
    // area does the scrolling.
    m_body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->viewport()->setAutoFillBackground(false);
    m_body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The whole column scrolls as one: the body is as tall as its text.
    connect(m_body->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, m_body,
            [this](const QSizeF &size) { m_body->setFixedHeight(int(std::ceil(size.height())) + 2 * m_body->frameWidth()); });
    box->addWidget(m_body);
    m_attachmentBox = new QVBoxLayout;
    m_attachmentBox->setSpacing(6);
    box->addLayout(m_attachmentBox);
    box->addStretch();
    scroll->setWidget(content);
    m_stack->addWidget(scroll);

    connect(&m_model, &AdminWorkspaceModel::changed, this, &AdminMessageReader::refresh);
    refresh();
}

// Runs on every change of the model. The texts and buttons are rebuilt only when the message
// differs from m_shown; the buttons' enabled state is updated each time.
void AdminMessageReader::refresh()
{
    const std::optional<AdminMessage> message = m_model.selected();
    m_stack->setCurrentIndex(message ? 1 : 0);
    // Compares the whole message, not just its id. A mere busy change therefore leaves the
    // reader's text selection alone, while new content under the same id is shown.
    if (message != m_shown) {
        m_shown = message;
        // takeAt() passes ownership of the layout item to the caller, hence the delete. The
        // buttons go through deleteLater() because this may run while one of them is still
        // delivering its click.
        while (QLayoutItem *item = m_attachmentBox->takeAt(0)) {
            if (item->widget())
                item->widget()->deleteLater();
            delete item;
        }
        m_saveButtons.clear();
        if (message) {
            m_subject->setText(message->subject);
            m_from->setText(QStringLiteral("From: ") + message->from);
            m_to->setText(QStringLiteral("To: ") + message->to);
            m_body->setPlainText(message->text);
            int index = 0;
            for (const AdminAttachment &attachment : message->attachments) {
                auto *button = new QPushButton(PelmarIcons::icon(QStringLiteral("paperclip")),
                                               AdminWorkspaceModel::saveTitle(attachment.name, attachment.size), this);
                button->setObjectName(QStringLiteral("saveAttachmentButton%1").arg(index++));
                // The slot holds copies, so a click saves from the message the button was made
                // for, whatever the model has selected by then.
                const AdminMessage shown = *message;
                connect(button, &QPushButton::clicked, this,
                        [this, shown, attachment] { startTask(save(shown, attachment)); });
                m_attachmentBox->addWidget(button, 0, Qt::AlignLeft);
                button->show();
                m_saveButtons.append(button);
            }
        }
    }
    // Outside the comparison above, because the store can become busy or idle while the same
    // message stays on screen.
    for (QPushButton *button : std::as_const(m_saveButtons))
        button->setEnabled(!m_model.store().busy());
}

// Both parameters are taken by value: they live in the coroutine's frame and survive the waits,
// where references into the model or a button's slot could dangle. After each wait `self` is
// tested before any member is used; if the reader is gone, the save ends without a signal.
QCoro::Task<void> AdminMessageReader::save(AdminMessage message, AdminAttachment attachment)
{
    QPointer<AdminMessageReader> self(this);
    QCoro::Task<std::optional<QByteArray>> fetching = m_model.downloadAttachment(message.id, attachment.id);
    const std::optional<QByteArray> bytes = co_await fetching;
    if (!self)
        co_return;
    // Tests for a missing result, not for empty bytes: an attachment of zero length still goes on
    // to the panel.
    if (!bytes) {
        emit saveFinished(false);
        co_return;
    }

    // Owned by the window, so closing the window destroys the panel as well, and PanelResult turns
    // that into a cancel.
    auto *panel = new QFileDialog(window(), QStringLiteral("Save Attachment"));
    panel->setObjectName(QStringLiteral("adminSaveAttachmentPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->selectFile(AdminWorkspaceModel::proposedFileName(attachment.name));
    panel->setWindowModality(Qt::WindowModal);
    m_savePanel = panel;
    // open() returns at once and runs no nested event loop; the coroutine waits through
    // PanelResult instead.
    panel->open();
    emit savePanelOpened();
    PanelResult ending{panel};
    const QString chosen = co_await ending;
    if (!self)
        co_return;
    // A cancel is reported as not saved but, unlike a failed write, does not reach the model as an
    // error.
    if (chosen.isEmpty()) {
        emit saveFinished(false);
        co_return;
    }

    QCoro::Task<bool> writing = AdminAttachmentFile::write(m_fileWorker, chosen, *bytes);
    const bool written = co_await writing;
    if (!self)
        co_return;
    // The model hears of the failure before saveFinished goes out, so listeners to the signal find
    // it already reported.
    if (!written)
        m_model.attachmentSaveFailed();
    emit saveFinished(written);
}

} // namespace pelmar
