// The "Sending" tab: the undo-send period, the sending-identities section, and the number
// of messages waiting to be delivered. The period and the queue belong to the store.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;

namespace pelmar {

class MailStore;
struct SettingsPaneContext;

class SendingSettingsView : public QWidget
{
    Q_OBJECT
public:
    explicit SendingSettingsView(const SettingsPaneContext &context, QWidget *parent = nullptr);

    // "5 seconds" for 5.
    static QString periodTitle(qint64 seconds);

private:
    void refresh();

    MailStore &m_store;
    QComboBox *m_period = nullptr;
    QLabel *m_waiting = nullptr;
};

} // namespace pelmar
