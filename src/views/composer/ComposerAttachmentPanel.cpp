// Chips and the message line are redrawn from the model on every change, so the limit line
// follows a change of sending path or signature without any file being added.
#include "views/composer/ComposerAttachmentPanel.h"

#include "platform/Async.h"
#include "views/composer/ComposerModel.h"
#include "views/shell/PlainToolTip.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelmar {

using namespace Qt::StringLiterals;

// Shows the attachments held by the model and starts imports into it. The constructor builds an
// empty chip row and a message label, then ties the model's changed signal to refresh, which
// brings both in step with the model. Remove buttons and the file panel call the model and leave
// the chips alone. The panel keeps no list of its own: each chip carries its attachment's id, and
// refresh compares those ids with the model's. A failed import is also reported to the model
// rather than written to the label.
ComposerAttachmentPanel::ComposerAttachmentPanel(ComposerModel &model, SerialWorker &worker, QWidget *parent)
    : QWidget(parent), m_model(model), m_worker(worker)
{
    setObjectName(u"composer.attachmentPanel"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"composer.attachmentChips"_s);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area sizes m_chips itself, so chips added later get their room without a resize
    // call here.
    scroll->setWidgetResizable(true);
    m_chips = new QWidget(scroll);
    m_chipLayout = new QHBoxLayout(m_chips);
    m_chipLayout->setContentsMargins(0, 0, 0, 0);
    m_chipLayout->setSpacing(8);
    // The stretch stays the last item: refresh inserts chips from index 0, ahead of it, so they
    // pack together at the leading edge.
    m_chipLayout->addStretch(1);
    scroll->setWidget(m_chips);
    column->addWidget(scroll);

    m_message = new QLabel(this);
    m_message->setObjectName(u"composer.attachmentMessage"_s);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    QPalette red = m_message->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_message->setPalette(red);
    column->addWidget(m_message);

    connect(&m_model, &ComposerModel::changed, this, &ComposerAttachmentPanel::refresh);
    // The model may already hold attachments, and no changed signal announces those.
    refresh();
}

void ComposerAttachmentPanel::refresh()
{
    // Chips are few and rebuilt only when the list differs from what is shown.
    QList<QUuid> shown;
    // Children are listed in the order they were created, which is the model's order at the last
    // rebuild, so the ids read back here can be compared position by position.
    for (const QWidget *chip : m_chips->findChildren<QWidget *>(u"composer.attachmentChip"_s, Qt::FindDirectChildrenOnly))
        shown.append(chip->property("attachmentID").toUuid());
    QList<QUuid> wanted;
    for (const MailAttachment &attachment : m_model.attachments())
        wanted.append(attachment.id);
    // Order counts as well as content: shown A, B against wanted B, A rebuilds, while a change of
    // the message alone leaves the chips untouched.
    if (shown != wanted) {
        for (QWidget *chip : m_chips->findChildren<QWidget *>(u"composer.attachmentChip"_s, Qt::FindDirectChildrenOnly))
            delete chip;
        int index = 0;
        for (const MailAttachment &attachment : m_model.attachments()) {
            auto *chip = new QWidget(m_chips);
            chip->setObjectName(u"composer.attachmentChip"_s);
            chip->setProperty("attachmentID", attachment.id);
            auto *row = new QHBoxLayout(chip);
            row->setContentsMargins(10, 6, 10, 6);
            row->setSpacing(6);
            auto *name = new QLabel(attachment.fileName, chip);
            name->setObjectName(u"composer.attachmentName"_s);
            name->setTextFormat(Qt::PlainText);
            row->addWidget(name);
            auto *remove = new QToolButton(chip);
            remove->setObjectName(u"composer.attachmentRemove"_s);
            remove->setText(u"×"_s);
            remove->setAutoRaise(true);
            remove->setToolTip(plainToolTip(u"Remove "_s + attachment.fileName));
            // The click comes long after the loop's reference is gone, so the handler keeps its
            // own copy of the id.
            const QUuid id = attachment.id;
            connect(remove, &QToolButton::clicked, this, [this, id] { m_model.removeAttachment(id); });
            row->addWidget(remove);
            m_chipLayout->insertWidget(index++, chip);
        }
    }
    const std::optional<QString> message = m_model.attachmentMessageLine();
    m_message->setText(message.value_or(QString()));
    // Hidden when there is no message, so the layout gives an empty line no space.
    m_message->setVisible(message.has_value());
    m_chips->parentWidget()->setVisible(!m_model.attachments().isEmpty());
}

// Null before the first panel is opened and again once a closed one has been deleted.
QFileDialog *ComposerAttachmentPanel::filePanel() const { return m_filePanel.data(); }

void ComposerAttachmentPanel::chooseAttachments()
{
    // At most one panel exists at a time. Closing deletes it through WA_DeleteOnClose, which
    // clears this QPointer, and the next call builds a new one.
    if (m_filePanel) {
        m_filePanel->raise();
        return;
    }
    // Parented for its lifetime only: a window of its own, so the composer stays usable.
    auto *panel = new QFileDialog(nullptr, u"Attach Files"_s);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setObjectName(u"composer.attachFilesPanel"_s);
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setLabelText(QFileDialog::Accept, u"Attach"_s);
    panel->setWindowModality(Qt::NonModal);
    // The panel has no parent to delete it, so this connection is what ends it when the composer
    // goes first.
    connect(this, &QObject::destroyed, panel, &QObject::deleteLater);
    connect(panel, &QFileDialog::filesSelected, this, [this](const QStringList &files) {
        // The import can finish after the composer has closed. The QPointer is null by then and
        // the error is dropped, where a plain reference would dangle.
        QPointer<ComposerModel> model(&m_model);
        startTask(m_model.importAttachments(files, m_worker), [model](std::exception_ptr error) {
            if (model)
                model->failAttachmentImport(userMessage(error));
        });
    });
    m_filePanel = panel;
    panel->show();
}

} // namespace pelmar
