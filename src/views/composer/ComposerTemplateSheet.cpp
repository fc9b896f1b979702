// The sheet mirrors the model's template name; Save is left to the composer, which adds
// the template to the store and closes the sheet.
#include "views/composer/ComposerTemplateSheet.h"

#include "views/composer/ComposerModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelmar {

using namespace Qt::StringLiterals;

// Keeps a name field and the model's template name in step: typing goes out through
// setTemplateName(), and sync() brings the model's state back on each changed(). The model's flag
// alone decides whether the dialog is open, so Cancel and Escape just clear it. Save emits
// saveRequested() and leaves the sheet open, which lets it stay when the template cannot be made.
ComposerTemplateSheet::ComposerTemplateSheet(ComposerModel &model, QWidget *parent) : QDialog(parent), m_model(model)
{
    setObjectName(u"templateNameEditor"_s);
    setWindowTitle(u"Save Template"_s);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(420);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto *title = new QLabel(u"Save Template"_s, this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);
    m_name = new QLineEdit(this);
    m_name->setObjectName(u"templateNameEditor.name"_s);
    m_name->setPlaceholderText(u"Template name"_s);
    column->addWidget(m_name);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(u"Cancel"_s, this);
    cancel->setObjectName(u"templateNameEditor.cancel"_s);
    cancel->setAutoDefault(false);
    m_save = new QPushButton(u"Save"_s, this);
    m_save->setObjectName(u"templateNameEditor.save"_s);
    m_save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    // textEdited reports only the user's typing, so the setText() in sync() does not come back
    // here as an edit.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setTemplateName(text); });
    connect(cancel, &QPushButton::clicked, this, [this] { m_model.setShowingTemplateName(false); });
    connect(m_save, &QPushButton::clicked, this, &ComposerTemplateSheet::saveRequested);
    connect(this, &QDialog::rejected, this, [this] { m_model.setShowingTemplateName(false); });
    connect(&m_model, &ComposerModel::changed, this, &ComposerTemplateSheet::sync);
    sync();
}

void ComposerTemplateSheet::sync()
{
    // setText() moves the cursor to the end, so it is skipped when the text already matches;
    // otherwise typing in the middle of a name would jump.
    if (m_name->text() != m_model.templateName())
        m_name->setText(m_model.templateName());
    // Set before the dialog opens, so Enter cannot trigger Save for a name the model does not
    // accept.
    m_save->setEnabled(m_model.canSaveTemplate());
    if (m_model.isShowingTemplateName() && !isVisible()) {
        open();
        m_name->setFocus();
    } else if (!m_model.isShowingTemplateName() && isVisible()) {
        // Closes without the rejected signal, whose handler would clear the flag a second time.
        done(QDialog::Accepted);
    }
}

} // namespace pelmar
