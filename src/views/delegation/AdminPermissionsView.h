// The invitation sheet: header with Close, the signed-in line, the current stage's screen
// with the error line, the progress line and the control note. It draws AdminInvitationFlow.
#pragma once

#include "views/delegation/AdminInvitationFlow.h"

#include <QDialog>
#include <QPointer>

#include <functional>

// Keeps a dialog in two parts: a lasting frame of title, error and progress widgets behind raw
// pointers, and one replaceable screen whose controls are held by QPointer. A QPointer turns null
// when Qt destroys its widget, so code that uses these controls after a screen has gone must test
// them first. The account store and the draft are the caller's objects, passed in by reference.
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace pelmar {

class AdminHelpPopover;
class AdminMailboxPermissionPicker;
class WindowSheet;

class AdminPermissionsView : public QDialog
{
    Q_OBJECT
public:
    static constexpr int sheetWidth = 650;
    static constexpr int sheetHeight = 620;

    AdminPermissionsView(QList<MailAccount> accounts, AdminPermissionDraft &draft, AccountStore &store,
                         QWidget *parent = nullptr);
    ~AdminPermissionsView() override;

    AdminInvitationFlow &flow() const { return *m_flow; }
    WindowSheet *managementSheet() const { return m_managementSheet; }

protected:
    // Qt calls this for Escape and for a window close, so both pass through this override.
    void reject() override;

private:
    void redraw();
    void rebuildScreen();
    QString screenKey() const;
    QWidget *buildScreen(QWidget *parent);
    QPushButton *addBack(QVBoxLayout *column, QWidget *parent);
    QPushButton *addHelp(QVBoxLayout *column, QWidget *parent, const QString &title, const QString &text);
    QWidget *summaryBox(QWidget *parent);
    // Hides QWidget::close(), which is not virtual: a call through a QWidget pointer still runs
    // Qt's own.
    void close();

    AdminInvitationFlow *m_flow;
    QLabel *m_title;
    QPushButton *m_close;
    QWidget *m_signedIn;
    QLabel *m_signedInText;
    QWidget *m_screenHost;
    QVBoxLayout *m_screenLayout;
    QWidget *m_screen = nullptr;
    QString m_screenKey;
    QLabel *m_error;
    QWidget *m_progress;
    QLabel *m_progressText;
    WindowSheet *m_managementSheet;

    // The current screen's controls whose state follows the flow.
    QPointer<QPushButton> m_primary;
    QPointer<QPushButton> m_back;
    QPointer<QLineEdit> m_field;
    QList<QPointer<AdminMailboxPermissionPicker>> m_pickers;
    // Empty until it is assigned, and calling an empty std::function throws.
    std::function<bool()> m_primaryEnabled;
    QList<std::pair<QString, QPointer<QPushButton>>> m_helpButtons;
    QPointer<AdminHelpPopover> m_popover;
    QString m_popoverTitle;
};

} // namespace pelmar
