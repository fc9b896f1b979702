// The "Updates" tab: the installed version, automatic checking (downloading stays off:
// Pelmar never downloads or installs an update), the last check and a manual check
// through the one UpdateController, and the product-news registration page.
#pragma once

#include "platform/Async.h"
#include "platform/Date.h"

#include <QUrl>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace pelmar {

class Clock;
class UpdateController;
struct SettingsPaneContext;

class UpdatesSettingsView : public QWidget
{
    Q_OBJECT
public:
    explicit UpdatesSettingsView(const SettingsPaneContext &context, QWidget *parent = nullptr);
    ~UpdatesSettingsView() override;

    // The registration page: the build value when it parses as a URL with the scheme
    // https and a host; none otherwise, so no other kind of address is ever opened.
    static std::optional<QUrl> registrationURL(const std::optional<QString> &buildValue);
    // The time from `last` to `now` in words, as the platform's relative style writes it:
    // "less than a minute", "5 minutes", "2 hours, 5 minutes", "3 days".
    static QString elapsedText(Date last, Date now);

    std::optional<QUrl> updatesURL() const { return m_updatesURL; }
    bool didOpenRegistration() const { return m_didOpenRegistration; }

private:
    void refresh();
    void openRegistration();
    QCoro::Task<void> refreshEveryMinute(StopToken stop);

    UpdateController &m_updates;
    Clock &m_clock;
    std::optional<QUrl> m_updatesURL;
    bool m_didOpenRegistration = false;
    StopSource m_stop;

    QLabel *m_version = nullptr;
    QCheckBox *m_automaticChecks = nullptr;
    QCheckBox *m_automaticDownloads = nullptr;
    QPushButton *m_checkNow = nullptr;
    QLabel *m_lastChecked = nullptr;
    QPushButton *m_register = nullptr;
    QLabel *m_configuring = nullptr;
    QWidget *m_thanks = nullptr;
};

} // namespace pelmar
