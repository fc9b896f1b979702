// The Automation tab: the store's filter rules (add, switch, delete), smart folders (add)
// and templates (delete). Every change goes to the store, which saves it at once.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace pelmar {

class MailStore;
struct SettingsPaneContext;

class AutomationSettingsView : public QWidget
{
    Q_OBJECT
public:
    explicit AutomationSettingsView(const SettingsPaneContext &context, QWidget *parent = nullptr);

private:
    void addFilter();
    void addFolder();
    void rebuildRules();
    void rebuildFolders();
    void rebuildTemplates();
    void updateButtons();

    MailStore &m_store;
    QVBoxLayout *m_ruleRows = nullptr;
    QVBoxLayout *m_folderRows = nullptr;
    QVBoxLayout *m_templateRows = nullptr;
    QLabel *m_noTemplates = nullptr;
    QLineEdit *m_ruleName = nullptr;
    QLineEdit *m_ruleQuery = nullptr;
    QLineEdit *m_ruleLabel = nullptr;
    QCheckBox *m_archive = nullptr;
    QPushButton *m_addFilter = nullptr;
    QLineEdit *m_folderName = nullptr;
    QLineEdit *m_folderQuery = nullptr;
    QPushButton *m_addFolder = nullptr;
};

} // namespace pelmar
