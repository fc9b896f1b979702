// The Automation pane over a real store: adding filter rules (blank, padded, with the
// archive toggle), switching and deleting them as saved, adding smart folders, templates
// deleted with the empty-state line returning, and the sidebar listing a new folder.
#include "PaneTestSupport.h"
#include "SettingsTestSupport.h"

#include "views/settings/AutomationSettingsView.h"
#include "views/window/SidebarModel.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUuid>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// Works the Automation pane through its forms and row buttons, then checks the result in the
// store, in the JSON under the settings keys and in the rows the pane draws. The constructor shows
// the pane and keeps pointers to the filter form's widgets. Tests go on using these after an add,
// so the pane must empty the form in place and not rebuild it. Rows come and go with the data and
// are looked up again after a change. Some tests change the store directly and expect the open
// pane to follow.
class AutomationPaneFixture : public ::testing::Test
{
protected:
    AutomationPaneFixture()
    {
        pane = harness.show(new AutomationSettingsView(harness.context()));
        name = child<QLineEdit>(pane, QStringLiteral("ruleNameField"));
        query = child<QLineEdit>(pane, QStringLiteral("ruleQueryField"));
        label = child<QLineEdit>(pane, QStringLiteral("ruleLabelField"));
        archive = child<QCheckBox>(pane, QStringLiteral("ruleArchiveToggle"));
        addFilter = child<QPushButton>(pane, QStringLiteral("addFilterButton"));
    }

    // The rules as written under their user-defaults key.
    QList<MailFilterRule> savedRules()
    {
        // Reads the settings and not the store, so a rule held only in memory doesn't count. A
        // missing key becomes empty bytes, which parse to a null document and an empty array: the
        // result is then an empty list, not an error.
        QList<MailFilterRule> rules;
        const QJsonArray array =
            QJsonDocument::fromJson(harness.defaults().data(QStringLiteral("mailFilterRules.v1")).value_or(QByteArray())).array();
        for (const QJsonValue &value : array) {
            const QJsonObject object = value.toObject();
            // A field absent from the JSON reads as an empty string or false, so a missing label
            // and an empty one look the same here.
            MailFilterRule rule;
            rule.name = object.value("name").toString();
            rule.query = object.value("query").toString();
            rule.labelName = object.value("labelName").toString();
            rule.archivesMatches = object.value("archivesMatches").toBool();
            rule.isEnabled = object.value("isEnabled").toBool();
            rules.append(rule);
        }
        return rules;
    }

    // The pointers below are borrowed: the widgets belong to the pane, which was handed to the
    // harness.
    SettingsHarness harness;
    AutomationSettingsView *pane = nullptr;
    QLineEdit *name = nullptr;
    QLineEdit *query = nullptr;
    QLineEdit *label = nullptr;
    QCheckBox *archive = nullptr;
    QPushButton *addFilter = nullptr;
};

} // namespace

TEST_F(AutomationPaneFixture, AddingFilterRules)
{
    // Later counts are relative to this, so the test doesn't depend on how many rules a new store
    // holds.
    const qsizetype before = harness.store->filterRules().size();
    EXPECT_FALSE(addFilter->isEnabled());
    // A name of spaces counts as typed; the store then adds nothing, and the form empties.
    QTest::keyClicks(name, QStringLiteral("   "));
    QTest::keyClicks(query, QStringLiteral("from:boss"));
    // Switched on so that the check below can see the refused add clear it along with the text
    // fields.
    clickToggle(archive);
    ASSERT_TRUE(addFilter->isEnabled());
    QTest::mouseClick(addFilter, Qt::LeftButton);
    EXPECT_EQ(harness.store->filterRules().size(), before);
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_TRUE(query->text().isEmpty());
    EXPECT_FALSE(archive->isChecked());

    QTest::keyClicks(name, QStringLiteral("  Receipts "));
    QTest::keyClicks(query, QStringLiteral(" subject:receipt  "));
    QTest::mouseClick(addFilter, Qt::LeftButton);
    // keyClicks adds to whatever a field holds, so typing straight away relies on the last add
    // having emptied the form.
    QTest::keyClicks(name, QStringLiteral("Boss"));
    QTest::keyClicks(query, QStringLiteral("from:boss@example.com"));
    QTest::keyClicks(label, QStringLiteral(" Work "));
    clickToggle(archive);
    QTest::mouseClick(addFilter, Qt::LeftButton);
    EXPECT_FALSE(archive->isChecked());

    const QList<MailFilterRule> rules = savedRules();
    // Fatal, because the lines below index the two new rules, which are expected after the
    // existing ones in the order they were added.
    ASSERT_EQ(rules.size(), before + 2);
    const MailFilterRule &receipts = rules.at(before);
    EXPECT_EQ(receipts.name, QStringLiteral("Receipts"));
    EXPECT_EQ(receipts.query, QStringLiteral("subject:receipt"));
    // Qt treats a null and an empty string as equal, so this holds for either form of a label left
    // blank.
    EXPECT_EQ(receipts.labelName, QString());
    EXPECT_FALSE(receipts.archivesMatches);
    EXPECT_TRUE(receipts.isEnabled);
    EXPECT_EQ(rules.at(before + 1).labelName, QStringLiteral("Work"));
    EXPECT_TRUE(rules.at(before + 1).archivesMatches);
    // The pane must have drawn a row for each saved rule, the refused one leaving none.
    EXPECT_EQ(pane->findChildren<QWidget *>(QStringLiteral("filterRuleRow")).size(), before + 2);
}

TEST_F(AutomationPaneFixture, SwitchingAndDeletingARuleIsSavedAtOnce)
{
    // Added behind the open pane, which has to draw both rows before the toggles are looked up.
    harness.store->addFilterRule(QStringLiteral("First"), QStringLiteral("from:a"), QString(), false);
    harness.store->addFilterRule(QStringLiteral("Second"), QStringLiteral("from:b"), QString(), true);
    QList<QCheckBox *> toggles = pane->findChildren<QCheckBox *>(QStringLiteral("filterRuleToggle"));
    ASSERT_EQ(toggles.size(), 2);
    clickToggle(toggles.at(0));
    // Read straight after the press with no wait in between, so the save can't be put off. The
    // checks on the second rule show that rewriting the list left it alone.
    QList<MailFilterRule> rules = savedRules();
    ASSERT_EQ(rules.size(), 2);
    EXPECT_FALSE(rules.at(0).isEnabled);
    EXPECT_EQ(rules.at(0).name, QStringLiteral("First"));
    EXPECT_TRUE(rules.at(1).isEnabled);
    EXPECT_TRUE(rules.at(1).archivesMatches);

    // Looked up again, since the switch above may have redrawn the rows.
    QTest::mouseClick(pane->findChildren<QToolButton *>(QStringLiteral("deleteFilterRuleButton")).at(0), Qt::LeftButton);
    rules = savedRules();
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules.at(0).name, QStringLiteral("Second"));
    // findChildren also returns hidden widgets, so the deleted row must have left the pane's tree
    // and not merely be hidden.
    EXPECT_EQ(pane->findChildren<QWidget *>(QStringLiteral("filterRuleRow")).size(), 1);
}

TEST_F(AutomationPaneFixture, SmartFoldersAreAddedAndReachTheSidebar)
{
    // Made before the folder is added, so it has to pick up the change from the store.
    SidebarModel sidebar(*harness.store);
    // A store may start with folders of its own; each must have a row, and the counts below build
    // on theirs.
    const qsizetype presets = harness.store->smartFolders().size();
    EXPECT_EQ(pane->findChildren<QWidget *>(QStringLiteral("smartFolderRow")).size(), presets);
    auto *folderName = child<QLineEdit>(pane, QStringLiteral("folderNameField"));
    auto *folderQuery = child<QLineEdit>(pane, QStringLiteral("folderQueryField"));
    auto *add = child<QPushButton>(pane, QStringLiteral("addSmartFolderButton"));
    QTest::keyClicks(folderName, QStringLiteral("  "));
    QTest::keyClicks(folderQuery, QStringLiteral("is:unread"));
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(harness.store->smartFolders().size(), presets);
    // The fields empty even though nothing was added, which also shows that the button was on and
    // took the press.
    EXPECT_TRUE(folderName->text().isEmpty());
    EXPECT_TRUE(folderQuery->text().isEmpty());
    QTest::keyClicks(folderName, QStringLiteral(" Invoices "));
    QTest::keyClicks(folderQuery, QStringLiteral("subject:invoice"));
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(harness.store->smartFolders().size(), presets + 1);
    // The name is trimmed and the new folder goes to the end of the list.
    EXPECT_EQ(harness.store->smartFolders().last().name, QStringLiteral("Invoices"));
    // No row offers to remove a folder.
    for (QWidget *row : pane->findChildren<QWidget *>(QStringLiteral("smartFolderRow")))
        EXPECT_TRUE(row->findChildren<QAbstractButton *>().isEmpty());
    bool listed = false;
    for (const SidebarRow &row : sidebar.rows())
        listed = listed || row.title == QStringLiteral("Invoices");
    EXPECT_TRUE(listed);
}

TEST_F(AutomationPaneFixture, DeletingTheLastTemplateBringsBackTheLine)
{
    auto *none = child<QLabel>(pane, QStringLiteral("noTemplatesNote"));
    // isVisible() is true only when every ancestor is shown as well, so this relies on the harness
    // having shown the pane.
    EXPECT_TRUE(none->isVisible());
    MailTemplate first;
    first.id = QUuid::createUuid();
    first.name = QStringLiteral("Thanks");
    // Copied from the first, so it needs an id of its own or the two would share one.
    MailTemplate second = first;
    second.id = QUuid::createUuid();
    second.name = QStringLiteral("Follow-up");
    harness.store->setTemplates({first, second});
    EXPECT_FALSE(none->isVisible());
    QTest::mouseClick(pane->findChildren<QToolButton *>(QStringLiteral("deleteTemplateButton")).at(0), Qt::LeftButton);
    ASSERT_EQ(harness.store->templates().size(), 1);
    EXPECT_EQ(harness.store->templates().first().name, QStringLiteral("Follow-up"));
    // The remaining template has moved up to index 0, and its button is found afresh.
    QTest::mouseClick(pane->findChildren<QToolButton *>(QStringLiteral("deleteTemplateButton")).at(0), Qt::LeftButton);
    EXPECT_TRUE(harness.store->templates().isEmpty());
    EXPECT_TRUE(none->isVisible());
    // The deletion must reach the settings too: no template may be left in the saved JSON.
    EXPECT_EQ(QJsonDocument::fromJson(harness.defaults().data(QStringLiteral("mailTemplates.v1")).value_or(QByteArray())).array(),
              QJsonArray());
}
