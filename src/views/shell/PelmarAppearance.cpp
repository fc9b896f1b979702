// Accent and text-size settings over the user defaults, and the scopes that follow them.
// Nothing is cached: every read goes to the defaults, as the settings pane writes there.
#include "views/shell/PelmarAppearance.h"

#include "platform/UserDefaults.h"
#include "views/shell/PelmarTextSize.h"
#include "views/shell/PelmarTheme.h"

#include <QWidget>

namespace pelmar {

// The setters write to the defaults and emit nothing themselves: changed() is relayed from the
// UserDefaults signal when it names one of the two keys, and scopes given to applyTo() then read
// both settings again. The defaults are held by reference and must outlive this object.
PelmarAppearance::PelmarAppearance(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(accentHexKey) || key == QLatin1String(textSizeStepKey))
            emit changed();
    });
}

QString PelmarAppearance::accentHex() const
{
    return m_defaults.string(QString::fromLatin1(accentHexKey)).value_or(QString::fromLatin1(defaultAccentHex));
}

QColor PelmarAppearance::accentColor() const
{
    return colorFromPelmarHex(accentHex());
}

qint64 PelmarAppearance::textSizeStep() const
{
    return m_defaults.integer(QString::fromLatin1(textSizeStepKey)).value_or(0);
}

void PelmarAppearance::setAccentColor(const QColor &color)
{
    m_defaults.setString(QString::fromLatin1(accentHexKey),
                         pelmarHex(color).value_or(QString::fromLatin1(defaultAccentHex)));
}

void PelmarAppearance::setTextSizeStep(qint64 step)
{
    m_defaults.setInteger(QString::fromLatin1(textSizeStepKey), step);
}

bool PelmarAppearance::canIncreaseTextSize() const
{
    return textSizeStep() < PelmarTextSize::maximumStep;
}

bool PelmarAppearance::canDecreaseTextSize() const
{
    return textSizeStep() > PelmarTextSize::minimumStep;
}

bool PelmarAppearance::canResetTextSize() const
{
    return textSizeStep() != 0;
}

void PelmarAppearance::increaseTextSize()
{
    const qint64 step = textSizeStep();
    // Written in full before clamping, so a huge stored value cannot overflow.
    setTextSizeStep(PelmarTextSize::clamp(step >= PelmarTextSize::maximumStep ? step : step + 1));
}

void PelmarAppearance::decreaseTextSize()
{
    const qint64 step = textSizeStep();
    // One is subtracted only above the minimum, so the smallest qint64 cannot wrap. The clamp
    // brings stray values into range: a stored 9 becomes 8 and is written as 4, and -7 is written
    // as -2.
    setTextSizeStep(PelmarTextSize::clamp(step <= PelmarTextSize::minimumStep ? step : step - 1));
}

void PelmarAppearance::resetTextSize()
{
    setTextSizeStep(0);
}

void PelmarAppearance::applyTo(QWidget *scopeRoot)
{
    if (!scopeRoot)
        return;
    // Applied once at the start, since changed() tells only of later changes.
    refreshScope(scopeRoot);
    QPointer<QWidget> guarded(scopeRoot);
    // With scopeRoot as the context object, the connection ends when the widget is destroyed. Each
    // call adds another connection, so call this once for a scope.
    connect(this, &PelmarAppearance::changed, scopeRoot, [this, guarded] {
        if (guarded)
            refreshScope(guarded);
    });
}

void PelmarAppearance::refreshScope(QWidget *scopeRoot) const
{
    // Qualified because the member setAccentColor() hides the free function; the member writes the
    // setting, while this one colours the widget.
    pelmar::setAccentColor(scopeRoot, accentColor());
    PelmarTextSize::apply(scopeRoot, textSizeStep());
}

} // namespace pelmar
