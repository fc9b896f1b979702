// The notice above the main window's workspace that admins can be assigned from the settings'
// Account pane. It stays until dismissed; the dismissal is kept in the user defaults.
#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace pelmar {

class UserDefaults;

class AdminAnnouncementBubble : public QWidget
{
    Q_OBJECT
public:
    static inline const QString dismissedKey = QStringLiteral("adminAnnouncementDismissed.v1");
    static inline const QString text = QStringLiteral("New! Assign admins to your account: Settings - Account");

    explicit AdminAnnouncementBubble(UserDefaults &defaults, QWidget *parent = nullptr);

    bool isDismissed() const;
    void dismiss();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void sync();

    UserDefaults &m_defaults;
    QWidget *m_surface;
    QLabel *m_symbol;
    QLabel *m_text;
    QToolButton *m_dismiss;
};

} // namespace pelmar
