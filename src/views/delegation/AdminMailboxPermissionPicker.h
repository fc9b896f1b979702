// The four access levels of one mailbox as one exclusive group of rows, headed by the
// mailbox's address. It keeps no level of its own: it reads and writes the caller's.
#pragma once

#include "models/delegation/AdminMailboxAccess.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QLabel;

namespace pelmar {

// One level's row: symbol, title and wrapping description, painted as one control so a
// screen reader meets one element ("Title. Description", "Selected" / "Not selected").
class MailboxPermissionRow : public QAbstractButton
{
    Q_OBJECT
public:
    MailboxPermissionRow(AdminMailboxAccess level, QWidget *parent = nullptr);

    AdminMailboxAccess level() const { return m_level; }
    QString accessibleText() const;
    QString accessibleValue() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // The whole rectangle takes clicks, its empty parts included.
    bool hitButton(const QPoint &) const override { return true; }

private:
    AdminMailboxAccess m_level;
};

class AdminMailboxPermissionPicker : public QWidget
{
    Q_OBJECT
public:
    using Read = std::function<AdminMailboxAccess()>;
    using Write = std::function<void(AdminMailboxAccess)>;

    AdminMailboxPermissionPicker(const QString &email, Read selection, Write setSelection, QWidget *parent = nullptr);

    // Moves the mark to the caller's current level.
    void refresh();
    MailboxPermissionRow *row(AdminMailboxAccess level) const;

    // The accessibility factory of the rows; installed once per process by the first picker.
    static void installAccessibility();

private:
    Read m_read;
    Write m_write;
    QButtonGroup *m_group;
    QList<MailboxPermissionRow *> m_rows;
};

} // namespace pelmar
