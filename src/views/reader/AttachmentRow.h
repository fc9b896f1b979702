// The attachments of the displayed message: a caption and a sideways-scrolling row of
// buttons that open (click) or open and save (context menu) one attachment each. Busy
// marks come from the store's job keys; the row itself keeps no state.
#pragma once

#include "models/MailMessage.h"

#include <QAbstractButton>
#include <QSet>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QMenu;
class QScrollArea;

namespace pelmar {

class AttachmentButton;

class AttachmentRow : public QWidget
{
    Q_OBJECT
public:
    explicit AttachmentRow(QWidget *parent = nullptr);

    void setMessage(const MailMessage &message);
    // The keys of the attachments the store is opening or saving.
    void setBusyKeys(const QSet<QString> &keys);

    // The context menu of the button at `position` (opened on right-click).
    QMenu *contextMenuFor(int position, QWidget *parent);
    QList<AttachmentButton *> buttons() const { return m_buttons; }

signals:
    void openRequested(const pelmar::IncomingAttachment &attachment, const pelmar::MailMessage &message);
    void saveRequested(const pelmar::IncomingAttachment &attachment, const pelmar::MailMessage &message);

private:
    void rebuild();
    void applyBusyKeys();

    MailMessage m_message;
    QSet<QString> m_busyKeys;
    QLabel *m_caption = nullptr;
    QScrollArea *m_scroll = nullptr;
    QHBoxLayout *m_row = nullptr;
    QList<AttachmentButton *> m_buttons;
};

// One attachment: the paperclip or a busy indicator, the name and the size.
class AttachmentButton : public QAbstractButton
{
    Q_OBJECT
public:
    AttachmentButton(const IncomingAttachment &attachment, QWidget *parent);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    QString nameText() const;
    QString sizeText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    IncomingAttachment m_attachment;
    bool m_busy = false;
    QWidget *m_iconSlot = nullptr;
    QWidget *m_busyIndicator = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_size = nullptr;
};

} // namespace pelmar
