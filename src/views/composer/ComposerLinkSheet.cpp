// The link sheet mirrors the model's link fields; Insert runs the model's check, which
// either inserts and closes the sheet or keeps it open with its error.
#include "views/composer/ComposerLinkSheet.h"

#include "views/composer/ComposerModel.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelmar {

using namespace Qt::StringLiterals;

// Shows the model's link text, address and error, and opens or closes itself by the model's
// isShowingLinkEditor flag. Typing is passed to the model, and the model's changed signal runs
// sync, which copies the values back into the widgets. Cancel and Insert never close the dialog
// themselves: they call the model, and sync closes the sheet once the flag is off.
ComposerLinkSheet::ComposerLinkSheet(ComposerModel &model, QWidget *parent) : QDialog(parent), m_model(model)
{
    setObjectName(u"linkEditor"_s);
    setWindowTitle(u"Insert Link"_s);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(420);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto *title = new QLabel(u"Insert Link"_s, this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);

    m_text = new QLineEdit(this);
    m_text->setObjectName(u"linkEditor.text"_s);
    m_text->setPlaceholderText(u"Text to display"_s);
    column->addWidget(m_text);
    m_url = new QLineEdit(this);
    m_url->setObjectName(u"linkEditor.url"_s);
    m_url->setPlaceholderText(u"https://example.com"_s);
    column->addWidget(m_url);
    m_error = new QLabel(this);
    m_error->setObjectName(u"linkEditor.error"_s);
    m_error->setTextFormat(Qt::PlainText);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_error->setPalette(red);
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(u"Cancel"_s, this);
    cancel->setObjectName(u"linkEditor.cancel"_s);
    cancel->setAutoDefault(false);
    m_insert = new QPushButton(u"Insert"_s, this);
    m_insert->setObjectName(u"linkEditor.insert"_s);
    m_insert->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_insert);
    column->addLayout(buttons);

    // textEdited reports typing only, so the setText calls in sync are not echoed back to the
    // model.
    connect(m_text, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setLinkText(text); });
    connect(m_url, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setLinkURL(text); });
    connect(cancel, &QPushButton::clicked, this, [this] { m_model.setShowingLinkEditor(false); });
    connect(m_insert, &QPushButton::clicked, this, [this] { m_model.insertLink(); });
    // Escape and the window's close button end the sheet through the model as well.
    connect(this, &QDialog::rejected, this, [this] { m_model.setShowingLinkEditor(false); });
    connect(&m_model, &ComposerModel::changed, this, &ComposerLinkSheet::sync);
    // Opens the sheet right away if the model's flag is already set.
    sync();
}

void ComposerLinkSheet::sync()
{
    // setText moves the cursor to the end, so equal text is left alone. Typing x between a and b
    // already gives "axb" on both sides, and the cursor stays put.
    if (m_text->text() != m_model.linkText())
        m_text->setText(m_model.linkText());
    if (m_url->text() != m_model.linkURL())
        m_url->setText(m_model.linkURL());
    m_error->setText(m_model.linkError().value_or(QString()));
    m_error->setVisible(m_model.linkError().has_value());
    m_insert->setEnabled(m_model.canInsertLink());
    // Visibility is tested along with the flag so that only a transition acts; further changes
    // while the sheet is open neither reopen it nor pull the focus back to the address.
    if (m_model.isShowingLinkEditor() && !isVisible()) {
        open();
        m_url->setFocus();
    } else if (!m_model.isShowingLinkEditor() && isVisible()) {
        // Accepted is used for Cancel too, because a rejection would emit rejected and call the
        // model again; the result code therefore does not tell whether a link was inserted. After
        // Escape the dialog is already hidden and this branch is skipped.
        done(QDialog::Accepted);
    }
}

} // namespace pelmar
