// Theme colours, the accent text form and the accent scope of a widget subtree.
// The accent also becomes the subtree's highlight and link colour, Qt's form of a tint.
#include "views/shell/PelmarTheme.h"

#include <QPalette>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {
// Dynamic property key shared by setAccentColor and accentColor; a widget that never had it set
// returns an invalid QVariant.
constexpr const char *kAccentProperty = "pelmarAccentColor";

// Needed beside toUInt, which in base 16 also takes a "0x" prefix: "0x6B40" has six characters and
// would otherwise pass as a colour.
bool isAsciiHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

} // namespace

namespace PelmarTheme {
QColor violet()
{
    static const QColor color = QColor::fromRgbF(0.42f, 0.25f, 0.68f, 1.0f);
    return color;
}

QColor gold()
{
    static const QColor color = QColor::fromRgbF(0.9f, 0.66f, 0.22f, 1.0f);
    return color;
}

QColor hairline(const QWidget *widget)
{
    // A null widget falls back to the application's default palette.
    const QPalette palette = widget ? widget->palette() : QPalette();
    return withOpacity(palette.color(QPalette::WindowText), 0.1);
}

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}
} // namespace PelmarTheme

// Two indexes close in from the ends until each meets a letter, digit or mark. "#6B40AD" moves
// begin to 1 and leaves six digits, read as 107, 64, 173; "#FFF" leaves three and gives violet.
QColor colorFromPelmarHex(const QString &text)
{
    // Surrogate pairs count as one character for the trim, as the platform's set does.
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Returns the code point and its width in UTF-16 units. Going forward, `index` is the
    // character's first unit; going backward, its last. An unpaired surrogate counts alone with
    // width 1.
    auto charAt = [&](qsizetype index, bool forward) -> std::pair<char32_t, int> {
        if (forward) {
            if (text.at(index).isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate())
                return {QChar::surrogateToUcs4(text.at(index), text.at(index + 1)), 2};
            return {text.at(index).unicode(), 1};
        }
        if (text.at(index).isLowSurrogate() && index > 0 && text.at(index - 1).isHighSurrogate())
            return {QChar::surrogateToUcs4(text.at(index - 1), text.at(index)), 2};
        return {text.at(index).unicode(), 1};
    };
    auto alnum = [](char32_t ucs) {
        // Marks end the trim too, so a stray combining mark stays in the text and fails the digit
        // check below.
        return QChar::isLetterOrNumber(ucs) || QChar::isMark(ucs);
    };
    while (begin < end) {
        const auto [ucs, width] = charAt(begin, true);
        if (alnum(ucs))
            break;
        begin += width;
    }
    // Stopping at begin leaves an empty view when nothing alphanumeric exists, which the length
    // check turns into violet.
    while (end > begin) {
        const auto [ucs, width] = charAt(end - 1, false);
        if (alnum(ucs))
            break;
        end -= width;
    }
    const QStringView digits = QStringView(text).mid(begin, end - begin);
    if (digits.size() != 6)
        return PelmarTheme::violet();
    for (QChar c : digits) {
        if (!isAsciiHexDigit(c))
            return PelmarTheme::violet();
    }
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    if (!ok)
        return PelmarTheme::violet();
    return QColor::fromRgbF(float(((value >> 16) & 255) / 255.0), float(((value >> 8) & 255) / 255.0),
                            float((value & 255) / 255.0), 1.0f);
}

std::optional<QString> pelmarHex(const QColor &color)
{
    if (!color.isValid())
        return std::nullopt;
    // Colours held in another model, such as HSV, are converted first so the three components read
    // below are red, green and blue.
    const QColor rgb = color.toRgb();
    auto component = [](float value) {
        // Halves away from zero, clamped so an extended-range colour still writes two digits.
        const long rounded = std::lround(double(value) * 255.0);
        // Violet's 0.42, 0.25 and 0.68 become 107, 64 and 173, written as "#6B40AD".
        return int(std::clamp<long>(rounded, 0, 255));
    };
    // Each component is padded to two digits, so 5 gives "05"; arg writes lower-case hexadecimal,
    // hence the final toUpper.
    return QStringLiteral("#%1%2%3")
        .arg(component(rgb.redF()), 2, 16, QLatin1Char('0'))
        .arg(component(rgb.greenF()), 2, 16, QLatin1Char('0'))
        .arg(component(rgb.blueF()), 2, 16, QLatin1Char('0'))
        .toUpper();
}

void setAccentColor(QWidget *scopeRoot, const QColor &accent)
{
    if (!scopeRoot)
        return;
    // Stored before the palette changes, so a widget reacting to that change already reads the new
    // accent.
    scopeRoot->setProperty(kAccentProperty, accent);
    QPalette palette = scopeRoot->palette();
    // The Disabled group is left out, so disabled widgets keep their own highlight and link
    // colours.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, accent);
        palette.setColor(group, QPalette::Link, accent);
    }
    // A palette change reaches every child, so widgets that paint with the accent redraw.
    scopeRoot->setPalette(palette);
    scopeRoot->update();
}

// Walks from the widget itself up through its parents and stops at the first one carrying the
// property, so an inner scope overrides an outer one. A dialog with a parent also finds its parent
// window's accent.
QColor accentColor(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(kAccentProperty);
        if (value.isValid())
            return value.value<QColor>();
    }
    return PelmarTheme::violet();
}

} // namespace pelmar
