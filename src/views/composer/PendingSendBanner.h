// The floating banner at the foot of the main window for the head of the store's pending
// sends: a countdown with Undo and Send Now, or a failed delivery with Discard, Edit, Retry.
#pragma once

#include "models/PendingSend.h"
#include "platform/Async.h"
#include "platform/Date.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

class QAction;
class QLabel;
class QPushButton;

namespace pelmar {

class MailStore;

class PendingSendBanner : public QWidget
{
    Q_OBJECT

public:
    // The row's 680 points and the outer inset on either side.
    static constexpr int maximumBannerWidth = 680 + 2 * 24;

    // Redraws every second of the store's clock from the moment it is built.
    explicit PendingSendBanner(MailStore &store, QWidget *parent = nullptr);
    ~PendingSendBanner() override;

    // "Message not sent", "Sending…", or the seconds left rounded up.
    static QString statusTitle(const PendingSend &pending, Date now);
    // The error as it is; else the recipients, the subject and how many more are queued.
    static QString statusDetail(const PendingSend &pending, qsizetype queuedCount);

public slots:
    void refresh();

private:
    QCoro::Task<void> tick(StopToken stop);
    // The send shown now; none while the queue is empty.
    std::optional<PendingSend> shownSend() const;

    MailStore &m_store;
    StopSource m_ticking;
    QLabel *m_symbol = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_detail = nullptr;
    QPushButton *m_undo = nullptr;
    QPushButton *m_sendNow = nullptr;
    QPushButton *m_discard = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_retry = nullptr;
    QAction *m_undoCommand = nullptr;
};

} // namespace pelmar
