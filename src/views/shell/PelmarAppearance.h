// The two appearance settings every main-window and settings view sees: the accent colour
// ("pelmarAccentHex") and the text-size step ("pelmarTextSizeStep"), read afresh from the
// user defaults, so a change written anywhere reaches every open window at once.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

namespace pelmar {

class UserDefaults;

class PelmarAppearance : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *accentHexKey = "pelmarAccentHex";
    static constexpr const char *textSizeStepKey = "pelmarTextSizeStep";
    static constexpr const char *defaultAccentHex = "#6B40AD";

    explicit PelmarAppearance(UserDefaults &defaults, QObject *parent = nullptr);

    QString accentHex() const;
    QColor accentColor() const;
    // The stored step as it stands (it may lie outside -2...4 when written elsewhere).
    qint64 textSizeStep() const;

    // The settings pane's write: the colour's text form, or the default when it has none.
    void setAccentColor(const QColor &color);
    void setTextSizeStep(qint64 step);

    // The View menu's commands: clamp into -2...4 after the change.
    bool canIncreaseTextSize() const;
    bool canDecreaseTextSize() const;
    bool canResetTextSize() const;
    void increaseTextSize();
    void decreaseTextSize();
    void resetTextSize();

    // Keeps `scopeRoot`'s accent, tint and font in step with the settings for its life.
    void applyTo(QWidget *scopeRoot);

signals:
    void changed();

private:
    void refreshScope(QWidget *scopeRoot) const;

    UserDefaults &m_defaults;
};

} // namespace pelmar
