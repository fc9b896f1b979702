// The composer's header: what is being written and from where, and every command that ends
// or parks the composition (Cancel, Delete Draft, Save Draft, Templates, Schedule, Send).
#pragma once

#include <QWidget>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace pelmar {

class ComposerModel;
class MailStore;
struct MailTemplate;

class ComposerHeader : public QWidget
{
    Q_OBJECT

public:
    ComposerHeader(ComposerModel &model, MailStore &store, QWidget *parent = nullptr);

    QPushButton *sendButton() const { return m_send; }
    // Send, Schedule and Save Draft stay off while this composer hands a message or a
    // draft to the store, so one click never queues or saves twice.
    void setBusy(bool busy);

public slots:
    void refresh();

signals:
    void cancelRequested();
    void deleteDraftRequested();
    void saveDraftRequested();
    void templateChosen(const MailTemplate &mailTemplate);
    void sendRequested();

private:
    void rebuildTemplatesMenu();

    ComposerModel &m_model;
    MailStore &m_store;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QPushButton *m_deleteDraft = nullptr;
    QAction *m_saveDraft = nullptr;
    QToolButton *m_templates = nullptr;
    QMenu *m_templatesMenu = nullptr;
    QToolButton *m_schedule = nullptr;
    QPushButton *m_send = nullptr;
    bool m_isBusy = false;
};

} // namespace pelmar
