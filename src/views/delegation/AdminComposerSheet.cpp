// Composer sheet widgets: fields write into the model; the model's change redraws the
// title, the error line and whether Send can be pressed.
#include "views/delegation/AdminComposerSheet.h"

#include "platform/Async.h"
#include "stores/delegation/AdminWorkspaceStore.h"
#include "views/delegation/AdminWorkspaceModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelmar {

// Builds the widgets once and wires them to the model, which holds the text being edited. Edits go
// from the fields to the model, and everything shown comes back through refresh().
AdminComposerSheet::AdminComposerSheet(AdminWorkspaceModel &model, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("adminComposerSheet"));
    setFixedWidth(600);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(24, 24, 24, 24);
    box->setSpacing(14);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("adminComposerTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    m_title->setFont(titleFont);
    box->addWidget(m_title);

    m_addressFields = new QWidget(this);
    auto *fields = new QVBoxLayout(m_addressFields);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(14);
    m_recipient = new QLineEdit(m_addressFields);
    m_recipient->setObjectName(QStringLiteral("adminComposerRecipient"));
    m_recipient->setPlaceholderText(QStringLiteral("Recipient"));
    m_subject = new QLineEdit(m_addressFields);
    m_subject->setObjectName(QStringLiteral("adminComposerSubject"));
    m_subject->setPlaceholderText(QStringLiteral("Subject"));
    fields->addWidget(m_recipient);
    fields->addWidget(m_subject);
    box->addWidget(m_addressFields);
    m_replyCaption = new QLabel(QStringLiteral("Recipient is determined from the original message by the server."), this);
    m_replyCaption->setObjectName(QStringLiteral("adminComposerReplyCaption"));
    QFont caption = m_replyCaption->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_replyCaption->setFont(caption);
    box->addWidget(m_replyCaption);

    m_draft = new QPlainTextEdit(this);
    m_draft->setObjectName(QStringLiteral("adminComposerText"));
    m_draft->setMinimumHeight(240);
    box->addWidget(m_draft, 1);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("adminComposerError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    // QLabel takes its text colour from the WindowText role, so changing that role alone is
    // enough.
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    m_error->setPalette(red);
    box->addWidget(m_error);

    auto *row = new QHBoxLayout;
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("adminComposerCancelButton"));
    // Buttons in a QDialog are auto-default, so Enter in the recipient or subject field would
    // press one. Turning this off for both buttons keeps Enter from cancelling or sending a
    // half-written message.
    cancel->setAutoDefault(false);
    m_send = new QPushButton(QStringLiteral("Send"), this);
    m_send->setObjectName(QStringLiteral("adminComposerSendButton"));
    m_send->setAutoDefault(false);
    row->addWidget(cancel);
    row->addStretch();
    row->addWidget(m_send);
    box->addLayout(row);

    // textEdited fires for typing but not for setText(), so values written by refresh() are not
    // sent back to the model.
    connect(m_recipient, &QLineEdit::textEdited, &m_model, &AdminWorkspaceModel::setRecipient);
    connect(m_subject, &QLineEdit::textEdited, &m_model, &AdminWorkspaceModel::setSubject);
    // QPlainTextEdit has no signal for user edits alone, so this one also fires when refresh()
    // sets the text. The model then receives the draft it already holds, and the comparison in
    // refresh() ends the round trip.
    connect(m_draft, &QPlainTextEdit::textChanged, this, [this] { m_model.setDraft(m_draft->toPlainText()); });
    connect(cancel, &QPushButton::clicked, &m_model, &AdminWorkspaceModel::cancelCompose);
    connect(m_send, &QPushButton::clicked, this, [this] {
        if (m_model.canSend())
            startTask(m_model.send());
    });
    connect(&m_model, &AdminWorkspaceModel::changed, this, &AdminComposerSheet::refresh);
    // The changed signal covers later changes only, so the state the model already has is drawn
    // here.
    refresh();
}

void AdminComposerSheet::refresh()
{
    m_title->setText(m_model.composeTitle());
    m_addressFields->setVisible(m_model.showsAddressFields());
    m_replyCaption->setVisible(!m_model.showsAddressFields());
    // Each keystroke can come back as a model change. Setting equal text again would move the
    // cursor to the end: after typing x between a and b, both sides hold "axb" and the field is
    // left alone. For the draft, setPlainText() would also drop the undo history.
    if (m_recipient->text() != m_model.recipient())
        m_recipient->setText(m_model.recipient());
    if (m_subject->text() != m_model.subject())
        m_subject->setText(m_model.subject());
    if (m_draft->toPlainText() != m_model.draft())
        m_draft->setPlainText(m_model.draft());
    const std::optional<QString> &error = m_model.store().errorMessage();
    m_error->setText(error.value_or(QString()));
    // Hidden when there is no error, so the empty label takes no room above the buttons.
    m_error->setVisible(error.has_value());
    m_send->setEnabled(m_model.canSend());
}

} // namespace pelmar
