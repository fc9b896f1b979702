// Automation pane: rows are rebuilt from the store's lists whenever they change, so
// changes made elsewhere (the composer saving a template) show at once.
#include "views/settings/AutomationSettingsView.h"

#include "stores/MailStore.h"
#include "views/settings/SettingsPaneContext.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/SettingsForm.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// Builds the Automation pane and keeps its three columns of rows in step with the store. The
// constructor lays out the sections with an empty row layout in each, connects the store's change
// signals to the rebuild methods and then runs those once. The input handlers only pass values to
// the store; they add no row themselves, so a new rule or folder appears when the store signals a
// change and the matching rebuild empties and refills its column. The helpers here serve those
// rebuilds.
void clearRows(QVBoxLayout *rows)
{
    // Taking index 0 moves the remaining items down, and takeAt returns null once the layout is
    // empty, so an already empty column passes straight through.
    while (QLayoutItem *item = rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Gone from the pane now; deleted later, as a row's own button may be signalling.
            widget->hide();
            // Detaching takes the old row out of the host at once, so a search of the host's
            // children by object name finds only current rows even before the deferred deletion
            // has run.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands the layout item to the caller, and deleting the item does not delete the
        // widget it wraps, which is why the two are disposed of separately.
        delete item;
    }
}

// The caller passes the row as parent, so the button goes when its row does, and connects clicked
// itself.
QToolButton *trashButton(QWidget *parent, const QString &objectName)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIcon(PelmarIcons::icon(QStringLiteral("trash")));
    button->setToolTip(QStringLiteral("Delete"));
    return button;
}

QLabel *captionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // The captions show queries typed by the user; plain text keeps QLabel from detecting angle
    // brackets as markup and rendering them.
    label->setTextFormat(Qt::PlainText);
    setSecondaryStyle(label);
    setRelativeFont(label, SettingsText::caption);
    return label;
}

} // namespace

// Order matters: the rebuild methods find their host widget through the fields made here, and
// updateButtons reads four fields and both add buttons, so all of these must exist before the
// calls at the end.
AutomationSettingsView::AutomationSettingsView(const SettingsPaneContext &context, QWidget *parent)
    : QWidget(parent)
    , m_store(context.store)
{
    setObjectName(QStringLiteral("automationSettingsView"));
    QVBoxLayout *form = makeSettingsForm(this);

    QGroupBox *filters = addSettingsSection(form, QStringLiteral("Filters"), QStringLiteral("filtersSection"));
    auto *filterColumn = new QVBoxLayout(filters);
    filterColumn->addWidget(makeSettingsNote(
        QStringLiteral("Automatically label or archive matching new mail. Use Gmail-style terms such as from:, subject:, "
                       "has:attachment, and is:unread."),
        filters));
    // Rows have a layout of their own so that clearRows can empty it without removing the note,
    // the input fields and the button that share the section's column.
    m_ruleRows = new QVBoxLayout;
    filterColumn->addLayout(m_ruleRows);
    auto *ruleForm = new QFormLayout;
    m_ruleName = new QLineEdit(filters);
    m_ruleName->setObjectName(QStringLiteral("ruleNameField"));
    m_ruleName->setPlaceholderText(QStringLiteral("Rule name"));
    m_ruleQuery = new QLineEdit(filters);
    m_ruleQuery->setObjectName(QStringLiteral("ruleQueryField"));
    m_ruleQuery->setPlaceholderText(QStringLiteral("Match query"));
    m_ruleLabel = new QLineEdit(filters);
    m_ruleLabel->setObjectName(QStringLiteral("ruleLabelField"));
    m_ruleLabel->setPlaceholderText(QStringLiteral("Apply existing Gmail label (optional)"));
    ruleForm->addRow(QStringLiteral("Rule name"), m_ruleName);
    ruleForm->addRow(QStringLiteral("Match query"), m_ruleQuery);
    ruleForm->addRow(QStringLiteral("Label"), m_ruleLabel);
    filterColumn->addLayout(ruleForm);
    m_archive = new QCheckBox(QStringLiteral("Archive matching messages"), filters);
    m_archive->setObjectName(QStringLiteral("ruleArchiveToggle"));
    filterColumn->addWidget(m_archive);
    m_addFilter = new QPushButton(QStringLiteral("Add Filter"), filters);
    m_addFilter->setObjectName(QStringLiteral("addFilterButton"));
    filterColumn->addWidget(m_addFilter, 0, Qt::AlignLeft);

    QGroupBox *folders = addSettingsSection(form, QStringLiteral("Smart Folders"), QStringLiteral("smartFoldersSection"));
    auto *folderColumn = new QVBoxLayout(folders);
    m_folderRows = new QVBoxLayout;
    folderColumn->addLayout(m_folderRows);
    auto *folderRow = new QHBoxLayout;
    m_folderName = new QLineEdit(folders);
    m_folderName->setObjectName(QStringLiteral("folderNameField"));
    m_folderName->setPlaceholderText(QStringLiteral("Folder name"));
    m_folderQuery = new QLineEdit(folders);
    m_folderQuery->setObjectName(QStringLiteral("folderQueryField"));
    m_folderQuery->setPlaceholderText(QStringLiteral("Search query"));
    m_addFolder = new QPushButton(QStringLiteral("Add"), folders);
    m_addFolder->setObjectName(QStringLiteral("addSmartFolderButton"));
    folderRow->addWidget(m_folderName);
    folderRow->addWidget(m_folderQuery);
    folderRow->addWidget(m_addFolder);
    folderColumn->addLayout(folderRow);

    QGroupBox *templates = addSettingsSection(form, QStringLiteral("Templates"), QStringLiteral("templatesSection"));
    auto *templateColumn = new QVBoxLayout(templates);
    // Kept in the section's column and not in m_templateRows: clearRows would delete it there and
    // leave m_noTemplates pointing at a dead label.
    m_noTemplates = new QLabel(QStringLiteral("Save templates from the message composer."), templates);
    m_noTemplates->setObjectName(QStringLiteral("noTemplatesNote"));
    setSecondaryStyle(m_noTemplates);
    templateColumn->addWidget(m_noTemplates);
    m_templateRows = new QVBoxLayout;
    templateColumn->addLayout(m_templateRows);
    form->addStretch(1);

    followRelativeFonts(this);
    // The label field is left out because a rule may go without a label, so its text has no say in
    // whether Add Filter is enabled.
    for (QLineEdit *field : {m_ruleName, m_ruleQuery, m_folderName, m_folderQuery})
        connect(field, &QLineEdit::textChanged, this, &AutomationSettingsView::updateButtons);
    connect(m_addFilter, &QPushButton::clicked, this, &AutomationSettingsView::addFilter);
    connect(m_addFolder, &QPushButton::clicked, this, &AutomationSettingsView::addFolder);
    connect(&m_store, &MailStore::filterRulesChanged, this, &AutomationSettingsView::rebuildRules);
    connect(&m_store, &MailStore::smartFoldersChanged, this, &AutomationSettingsView::rebuildFolders);
    connect(&m_store, &MailStore::templatesChanged, this, &AutomationSettingsView::rebuildTemplates);
    // The signals announce later changes only; these calls show what the store already holds.
    rebuildRules();
    rebuildFolders();
    rebuildTemplates();
    updateButtons();
}

// Runs on every edit of the four required fields. With the name "Bills" and an empty query Add
// Filter stays disabled; the first character of the query enables it.
void AutomationSettingsView::updateButtons()
{
    // On the raw contents: a field of spaces counts as filled, and the store then adds nothing.
    m_addFilter->setEnabled(!m_ruleName->text().isEmpty() && !m_ruleQuery->text().isEmpty());
    m_addFolder->setEnabled(!m_folderName->text().isEmpty() && !m_folderQuery->text().isEmpty());
}

void AutomationSettingsView::addFilter()
{
    m_store.addFilterRule(m_ruleName->text(), m_ruleQuery->text(), m_ruleLabel->text(), m_archive->isChecked());
    // Clearing comes after the store call, which reads these fields. Each clear of a filled field
    // emits textChanged, so updateButtons disables the button at the first one. The form is
    // emptied whether or not the store took the rule.
    m_ruleName->clear();
    m_ruleQuery->clear();
    m_ruleLabel->clear();
    m_archive->setChecked(false);
}

// Works like addFilter: the row for the new folder comes from rebuildFolders, once
// smartFoldersChanged arrives.
void AutomationSettingsView::addFolder()
{
    m_store.addSmartFolder(m_folderName->text(), m_folderQuery->text());
    m_folderName->clear();
    m_folderQuery->clear();
}

void AutomationSettingsView::rebuildRules()
{
    clearRows(m_ruleRows);
    // The name field was created as a child of the Filters box, so this yields that box; new rows
    // are parented to it from the start.
    QWidget *host = m_ruleName->parentWidget();
    for (const MailFilterRule &rule : m_store.filterRules()) {
        auto *row = new QWidget(host);
        row->setObjectName(QStringLiteral("filterRuleRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *toggle = new QCheckBox(rule.name, row);
        toggle->setObjectName(QStringLiteral("filterRuleToggle"));
        toggle->setChecked(rule.isEnabled);
        // clicked comes from the user and not from setChecked, so filling a row never writes back
        // to the store. The rule is captured by value because the loop's reference is gone by the
        // time of a click; the copy keeps the old state, and the new one travels in the argument.
        connect(toggle, &QCheckBox::clicked, this, [this, rule](bool on) { m_store.setFilterRule(rule, on); });
        QToolButton *trash = trashButton(row, QStringLiteral("deleteFilterRuleButton"));
        connect(trash, &QToolButton::clicked, this, [this, rule] { m_store.deleteFilterRule(rule); });
        layout->addWidget(toggle);
        layout->addStretch(1);
        layout->addWidget(captionLabel(rule.query, row));
        layout->addWidget(trash);
        m_ruleRows->addWidget(row);
    }
}

void AutomationSettingsView::rebuildFolders()
{
    clearRows(m_folderRows);
    QWidget *host = m_folderName->parentWidget();
    for (const SmartFolder &folder : m_store.smartFolders()) {
        auto *row = new QWidget(host);
        row->setObjectName(QStringLiteral("smartFolderRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *name = new QLabel(folder.name, row);
        name->setTextFormat(Qt::PlainText);
        layout->addWidget(name);
        layout->addStretch(1);
        layout->addWidget(captionLabel(folder.query, row));
        m_folderRows->addWidget(row);
    }
}

void AutomationSettingsView::rebuildTemplates()
{
    clearRows(m_templateRows);
    QWidget *host = m_noTemplates->parentWidget();
    // The note stands in for the rows: it shows with zero templates and hides from the first one
    // on.
    m_noTemplates->setVisible(m_store.templates().isEmpty());
    for (const MailTemplate &mailTemplate : m_store.templates()) {
        auto *row = new QWidget(host);
        row->setObjectName(QStringLiteral("templateRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *name = new QLabel(mailTemplate.name, row);
        name->setTextFormat(Qt::PlainText);
        QToolButton *trash = trashButton(row, QStringLiteral("deleteTemplateButton"));
        // A copy of the template is captured, as in rebuildRules, since the click comes long after
        // the loop has ended.
        connect(trash, &QToolButton::clicked, this, [this, mailTemplate] { m_store.deleteTemplate(mailTemplate); });
        layout->addWidget(name);
        layout->addStretch(1);
        layout->addWidget(trash);
        m_templateRows->addWidget(row);
    }
}

} // namespace pelmar
