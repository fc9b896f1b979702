// The reader's action bar for one message: reply, reply all, forward, the read state,
// archive or "Not Spam", trash and a More menu; titled when it fits, symbols only when
// not, and scrolling sideways when even that does not fit. Owns the confirmation of
// permanent deletion.
#pragma once

#include "models/MailMessage.h"

#include <QPointer>
#include <QToolButton>
#include <QWidget>

class QMenu;
class QMessageBox;
class QScrollArea;
class QUndoStack;

namespace pelmar {

class MailStore;

class MessageActionButtons : public QWidget
{
    Q_OBJECT
public:
    MessageActionButtons(MailStore &store, const MailMessage &message, QWidget *parent = nullptr);

    void setMessage(const MailMessage &message);
    const MailMessage &message() const { return m_message; }
    void refresh();

    enum class Arrangement { titled, symbols, scrolling };
    Arrangement arrangement() const { return m_arrangement; }
    // The More menu as it stands (rebuilt on each refresh).
    QMenu *moreMenu() const;
    bool isConfirmingPermanentDelete() const { return !m_confirmation.isNull(); }
    QMessageBox *confirmation() const { return m_confirmation; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Row
    {
        QWidget *widget = nullptr;
        QToolButton *reply = nullptr;
        QToolButton *replyAll = nullptr;
        QToolButton *forward = nullptr;
        QToolButton *readState = nullptr;
        QToolButton *notSpam = nullptr;
        QToolButton *archive = nullptr;
        QToolButton *trash = nullptr;
        QToolButton *more = nullptr;
    };
    Row buildRow(bool showsTitles, const QString &suffix);
    void refreshRow(Row &row, bool showsTitles);
    void fillMoreMenu(QMenu *menu);
    void arrange();
    QUndoStack *undoStack() const;
    void confirmPermanentDelete();

    MailStore &m_store;
    MailMessage m_message;
    Row m_titled;
    Row m_symbols;
    QScrollArea *m_scroll = nullptr;
    Arrangement m_arrangement = Arrangement::titled;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace pelmar
