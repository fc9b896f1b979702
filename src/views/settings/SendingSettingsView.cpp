// Sending pane over the store: the picker writes MailStore::undoSendDelaySeconds (the store
// saves it), the count follows the store's pending sends.
#include "views/settings/SendingSettingsView.h"

#include "stores/MailStore.h"
#include "views/settings/SettingsPaneContext.h"
#include "views/settings/SettingsSendingIdentitiesSection.h"
#include "views/shell/SettingsForm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace pelmar {

// Shows the undo-send period and the number of waiting messages, with the sending-identities
// section between them. The pane keeps no copy of either value: a picked period goes to the store,
// and refresh reads both values back when the store signals a change. The constructor calls
// refresh once itself, because the signals only report later changes.
QString SendingSettingsView::periodTitle(qint64 seconds)
{
    return QString::number(seconds) + QStringLiteral(" seconds");
}

SendingSettingsView::SendingSettingsView(const SettingsPaneContext &context, QWidget *parent)
    : QWidget(parent)
    , m_store(context.store)
{
    setObjectName(QStringLiteral("sendingSettingsView"));
    QVBoxLayout *form = makeSettingsForm(this);

    QGroupBox *undo = addSettingsSection(form, QStringLiteral("Undo Send"), QStringLiteral("undoSendSection"));
    auto *undoColumn = new QVBoxLayout(undo);
    auto *undoForm = new QFormLayout;
    m_period = new QComboBox(undo);
    m_period->setObjectName(QStringLiteral("cancellationPeriodPicker"));
    // Each entry carries its seconds as data, so the title is for reading only and the number
    // never has to be parsed from it.
    for (qint64 seconds : MailStore::undoSendDelayOptions)
        m_period->addItem(periodTitle(seconds), QVariant::fromValue(seconds));
    // `activated` comes from the user only; showing the store's value writes nothing.
    connect(m_period, &QComboBox::activated, this, [this](int index) {
        m_store.setUndoSendDelaySeconds(m_period->itemData(index).toLongLong());
    });
    undoForm->addRow(QStringLiteral("Cancellation period"), m_period);
    undoColumn->addLayout(undoForm);
    undoColumn->addWidget(makeSettingsNote(
        QStringLiteral("After you press Send, Pelmar holds the message securely on this Mac for the selected period. "
                       "Use Undo to reopen it for editing before delivery."),
        undo, QStringLiteral("undoSendNote")));

    form->addWidget(makeSettingsSendingIdentitiesSection(context, form->parentWidget()));

    QGroupBox *pending = addSettingsSection(form, QStringLiteral("Pending delivery"), QStringLiteral("pendingDeliverySection"));
    auto *pendingColumn = new QVBoxLayout(pending);
    auto *pendingForm = new QFormLayout;
    m_waiting = new QLabel(pending);
    m_waiting->setObjectName(QStringLiteral("messagesWaitingToSendValue"));
    m_waiting->setTextFormat(Qt::PlainText);
    pendingForm->addRow(QStringLiteral("Messages waiting to send"), m_waiting);
    pendingColumn->addLayout(pendingForm);
    pendingColumn->addWidget(makeSettingsNote(
        QStringLiteral("Pending messages are saved locally and resume delivery when Pelmar is reopened."), pending,
        QStringLiteral("pendingDeliveryNote")));
    // The stretch takes the spare height, so the sections stay together at the top.
    form->addStretch(1);

    followRelativeFonts(this);
    connect(&m_store, &MailStore::undoSendDelaySecondsChanged, this, &SendingSettingsView::refresh);
    connect(&m_store, &MailStore::pendingSendsChanged, this, &SendingSettingsView::refresh);
    refresh();
}

// Runs for either signal and redraws both values, so it needs both widgets to exist; it writes
// nothing to the store.
void SendingSettingsView::refresh()
{
    {
        // Keeps currentIndexChanged quiet while the picker follows the store; the inner block ends
        // this before the count is set.
        const QSignalBlocker blocker(m_period);
        // A period that is not offered selects no entry rather than a neighbour.
        m_period->setCurrentIndex(m_period->findData(QVariant::fromValue(m_store.undoSendDelaySeconds())));
    }
    // The count is taken from the whole list each time, not stepped up or down, so it cannot drift
    // from the store.
    m_waiting->setText(QString::number(m_store.pendingSends().size()));
}

} // namespace pelmar
