// Appearance pane: accent presets and picker, preview card, text-size steps, remote images.
// Controls are set with their signals blocked and write only on the user's own input, so
// a stored value from elsewhere is shown as it is and never rewritten on load.
#include "views/settings/AppearanceSettingsView.h"

#include "platform/UserDefaults.h"
#include "views/reader/RemoteImagesSetting.h"
#include "views/shell/PelmarAppearance.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarTextSize.h"
#include "views/shell/PelmarTheme.h"
#include "views/shell/SettingsForm.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace pelmar {

namespace {

// Draws the appearance pane and links its controls to the stored settings. A swatch press writes
// the accent straight to the user defaults, while the colour dialog and the text-size buttons go
// through PelmarAppearance. Reading runs the other way: the change signals of both objects call
// refresh(), which puts the stored accent, text step and image choice back into the widgets. The
// three small widget classes paint themselves and get their accent from the view, so they must be
// repainted whenever it changes.
bool sameHex(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A 24-point circle of one preset, with a bold white check mark while it is the stored
// accent.
class AccentSwatch : public QToolButton
{
public:
    AccentSwatch(QString hex, QWidget *parent) : QToolButton(parent), m_hex(std::move(hex))
    {
        setFixedSize(24, 24);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Use ") + m_hex);
        setAccessibleName(QStringLiteral("Use ") + m_hex);
        // Checkable only so that the button can carry the "stored" state that paintEvent() reads.
        // A click toggles it by itself, and refresh() then sets it to match the stored accent.
        setCheckable(true);
    }

protected:
    // Paints without calling the base class, so the style draws no frame, pressed look or focus
    // mark. Any state that should be visible has to be drawn here.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colorFromPelmarHex(m_hex));
        // Half a pixel is taken off each side, so the 24-point button holds a circle 23 across and
        // its smoothed edge is not cut off by the widget's border.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        if (isChecked()) {
            QFont mark = font();
            mark.setBold(true);
            // A fixed pixel size keeps the mark at half the button's fixed 24, however large the
            // application font is.
            mark.setPixelSize(12);
            painter.setFont(mark);
            painter.setPen(Qt::white);
            painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("\u2713"));
        }
        // Keyboard users need this ring because the base class's focus drawing is skipped. Its
        // line is 1.5 wide and centred 1 inside the edge, so it reaches to 0.25 from the border
        // and is not clipped.
        if (hasFocus()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
            painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }

private:
    QString m_hex;
};

// The picker's face: the shown accent in a rounded well.
class AccentWell : public QToolButton
{
public:
    using QToolButton::QToolButton;
    // A plain field with no setter: whoever changes it must also call update(), as refresh() does,
    // or the old colour stays on screen.
    QColor color;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // With the fixed size of 44 by 24, this inset gives a well of 42 by 22. The colour patch
        // below is inset by 3 more and measures 36 by 16, leaving a rim of the base colour around
        // it.
        const QRectF well = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(QPen(PelmarTheme::hairline(this), 1));
        painter.setBrush(palette().color(QPalette::Base));
        painter.drawRoundedRect(well, 5, 5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(well.adjusted(3, 3, -3, -3), 3, 3);
    }
};

// "Pelmar preview": the envelope tile, the two lines and the "Selected" capsule, on a card
// outlined with the accent.
class AppearancePreview : public QWidget
{
public:
    // Takes a function and not a colour, so each refresh and each repaint asks for the accent of
    // that moment. The function must stay callable for as long as the preview can be painted.
    AppearancePreview(std::function<QColor()> accent, QWidget *parent) : QWidget(parent), m_accent(std::move(accent))
    {
        setObjectName(QStringLiteral("appearancePreview"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(14);
        m_tile = new QLabel(this);
        m_tile->setObjectName(QStringLiteral("appearancePreviewTile"));
        m_tile->setFixedSize(44, 44);
        m_tile->setAlignment(Qt::AlignCenter);
        row->addWidget(m_tile, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto *title = new QLabel(QStringLiteral("Pelmar preview"), this);
        title->setTextFormat(Qt::PlainText);
        setRelativeFont(title, SettingsText::headline, QFont::DemiBold);
        auto *line = new QLabel(QStringLiteral("Your selection updates the entire app instantly."), this);
        line->setTextFormat(Qt::PlainText);
        setSecondaryStyle(line);
        setRelativeFont(line, SettingsText::caption);
        texts->addWidget(title);
        texts->addWidget(line);
        row->addLayout(texts);
        row->addStretch(1);
        m_selected = new QLabel(QStringLiteral("Selected"), this);
        m_selected->setObjectName(QStringLiteral("appearancePreviewSelected"));
        m_selected->setTextFormat(Qt::PlainText);
        m_selected->setContentsMargins(11, 6, 11, 6);
        setRelativeFont(m_selected, SettingsText::caption, QFont::DemiBold);
        row->addWidget(m_selected, 0, Qt::AlignVCenter);
    }

    // Must be called after each accent change. The two labels carry the colour inside their style
    // sheets, which do not follow the accent by themselves.
    void refresh()
    {
        const QColor accent = m_accent();
        m_tile->setPixmap(PelmarIcons::icon(QStringLiteral("envelope.fill")).pixmap(22, 22));
        // HexArgb writes the opacity into the colour as #AARRGGBB. The plain name() used for the
        // text colour has no alpha, and for the background it would give a solid tile.
        m_tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px; color: %2;")
                                  .arg(PelmarTheme::withOpacity(accent, 0.16).name(QColor::HexArgb), accent.name()));
        // The radius is half the label's preferred height, which makes the ends round: a height of
        // 26 gives 13. It is worked out on each refresh because that height depends on the font.
        m_selected->setStyleSheet(
            QStringLiteral("background: %1; color: white; border-radius: %2px;")
                .arg(accent.name())
                .arg(m_selected->sizeHint().height() / 2));
        // The style sheets affect only the two labels. The card's outline is painted by this
        // widget, so it needs its own repaint to take the new accent.
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the 1-wide outline on the middle of a pixel row, so it
        // stays crisp and lies wholly inside the widget.
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor material = palette().color(QPalette::Base);
        // At 0.7 opacity some of the background behind the card shows through, in the light and
        // the dark palette alike.
        material.setAlphaF(0.7f);
        painter.setBrush(material);
        painter.setPen(QPen(PelmarTheme::withOpacity(m_accent(), 0.22), 1));
        painter.drawRoundedRect(card, 16, 16);
    }

private:
    std::function<QColor()> m_accent;
    QLabel *m_tile;
    QLabel *m_selected;
};

} // namespace

// The position in this list ties things together: swatch i is built from entry i, named after i,
// and compared with entry i in refresh(). The list is built on first use and is constant
// afterwards.
const QStringList &AppearanceSettingsView::presets()
{
    static const QStringList list = {QStringLiteral("#6B40AD"), QStringLiteral("#3159A6"), QStringLiteral("#07806B"),
                                     QStringLiteral("#B0496B"), QStringLiteral("#B46525"), QStringLiteral("#4C566A")};
    return list;
}

// Creates the three sections, connects both sources of change and ends with the first refresh().
// The appearance and defaults objects are held by reference, so they must outlive the pane.
AppearanceSettingsView::AppearanceSettingsView(PelmarAppearance &appearance, UserDefaults &defaults, QWidget *parent)
    : QWidget(parent)
    , m_appearance(appearance)
    , m_defaults(defaults)
{
    setObjectName(QStringLiteral("appearanceSettingsView"));
    QVBoxLayout *form = makeSettingsForm(this);

    // Color scheme
    QGroupBox *scheme = addSettingsSection(form, QStringLiteral("Color scheme"), QStringLiteral("colorSchemeSection"));
    auto *schemeColumn = new QVBoxLayout(scheme);
    schemeColumn->setSpacing(12);
    auto *pickerRow = new QHBoxLayout;
    auto *pickerLabel = new QLabel(QStringLiteral("Accent color"), scheme);
    pickerLabel->setTextFormat(Qt::PlainText);
    pickerRow->addWidget(pickerLabel);
    pickerRow->addStretch(1);
    auto *well = new AccentWell(scheme);
    well->setObjectName(QStringLiteral("accentColorPicker"));
    well->setFixedSize(44, 24);
    well->setToolTip(QStringLiteral("Accent color"));
    well->setAccessibleName(QStringLiteral("Accent color"));
    // The member has the base type because AccentWell is known only in this source file. refresh()
    // casts it back, so nothing but an AccentWell may be stored here.
    m_picker = well;
    connect(m_picker, &QToolButton::clicked, this, &AppearanceSettingsView::openColorDialog);
    pickerRow->addWidget(m_picker);
    schemeColumn->addLayout(pickerRow);

    auto *swatchRow = new QHBoxLayout;
    swatchRow->setSpacing(10);
    for (int i = 0; i < presets().size(); ++i) {
        // Copied so that the click handler can capture its own text by value; the handler runs
        // long after this loop has ended.
        const QString hex = presets().at(i);
        auto *swatch = new AccentSwatch(hex, scheme);
        swatch->setObjectName(QStringLiteral("accentSwatch%1").arg(i));
        // Checked only by refresh(): a press stores the preset and the store's change
        // marks it, so the mark always says what is stored.
        connect(swatch, &QToolButton::clicked, this, [this, hex] {
            m_defaults.setString(QString::fromLatin1(PelmarAppearance::accentHexKey), hex);
            // The click has already flipped the button's check state. Pressing the swatch that is
            // already marked would leave it without its mark, and this call sets it again from the
            // stored accent.
            refresh();
        });
        // Appended in preset order, which refresh() relies on when it pairs swatches with presets
        // by index.
        m_swatches.append(swatch);
        swatchRow->addWidget(swatch);
    }
    swatchRow->addStretch(1);
    schemeColumn->addLayout(swatchRow);
    // Captures the view and not a colour, so the preview reads the accent through shownAccent()
    // just as the picker does.
    auto *preview = new AppearancePreview([this] { return shownAccent(); }, scheme);
    m_preview = preview;
    schemeColumn->addWidget(m_preview);

    // Text size
    QGroupBox *textSize = addSettingsSection(form, QStringLiteral("Text size"), QStringLiteral("textSizeSection"));
    auto *sizeColumn = new QVBoxLayout(textSize);
    auto *sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(12);
    m_smaller = new QPushButton(PelmarIcons::icon(QStringLiteral("textformat.size.smaller")), QStringLiteral("Smaller"), textSize);
    m_smaller->setObjectName(QStringLiteral("textSizeSmallerButton"));
    m_percentage = new QLabel(textSize);
    m_percentage->setObjectName(QStringLiteral("textSizePercentage"));
    m_percentage->setTextFormat(Qt::PlainText);
    // A minimum width keeps the buttons on either side from shifting when the text goes from two
    // digits to three, as from "90%" to "100%".
    m_percentage->setMinimumWidth(54);
    m_percentage->setAlignment(Qt::AlignCenter);
    setRelativeFont(m_percentage, SettingsText::headline, QFont::DemiBold);
    m_larger = new QPushButton(PelmarIcons::icon(QStringLiteral("textformat.size.larger")), QStringLiteral("Larger"), textSize);
    m_larger->setObjectName(QStringLiteral("textSizeLargerButton"));
    m_reset = new QPushButton(QStringLiteral("Reset"), textSize);
    m_reset->setObjectName(QStringLiteral("textSizeResetButton"));
    sizeRow->addWidget(m_smaller);
    sizeRow->addWidget(m_percentage);
    sizeRow->addWidget(m_larger);
    sizeRow->addStretch(1);
    sizeRow->addWidget(m_reset);
    sizeColumn->addLayout(sizeRow);
    sizeColumn->addWidget(makeSettingsNote(
        platformShortcutWords(
            QStringLiteral("You can also use Command-Plus, Command-Minus, and Command-Zero anywhere in Pelmar.")),
        textSize, QStringLiteral("textSizeNote")));
    // The three buttons act on the appearance object directly and update nothing here. The
    // percentage and the enabled states follow when that object emits changed.
    connect(m_smaller, &QPushButton::clicked, &m_appearance, &PelmarAppearance::decreaseTextSize);
    connect(m_larger, &QPushButton::clicked, &m_appearance, &PelmarAppearance::increaseTextSize);
    connect(m_reset, &QPushButton::clicked, &m_appearance, &PelmarAppearance::resetTextSize);

    // Email images
    QGroupBox *images = addSettingsSection(form, QStringLiteral("Email images"), QStringLiteral("emailImagesSection"));
    auto *imagesColumn = new QVBoxLayout(images);
    m_remoteImages = new QCheckBox(QStringLiteral("Load remote images automatically"), images);
    m_remoteImages->setObjectName(QStringLiteral("loadRemoteImagesToggle"));
    // clicked fires for the user's own action only, so filling in the box from the defaults never
    // stores a value the user did not choose.
    connect(m_remoteImages, &QCheckBox::clicked, this,
            [this](bool on) { m_defaults.setBoolean(RemoteImagesSetting::key(), on); });
    imagesColumn->addWidget(m_remoteImages);
    imagesColumn->addWidget(makeSettingsNote(
        QStringLiteral("Images are shown automatically by default. Turn this off to hide remote images until you choose "
                       "Load Images in a message; doing so can prevent senders from learning when and where a message "
                       "was opened."),
        images, QStringLiteral("remoteImagesNote")));
    form->addStretch(1);

    followRelativeFonts(this);
    connect(&m_appearance, &PelmarAppearance::changed, this, &AppearanceSettingsView::refresh);
    // Filtered by key, since changed passes along the key concerned and of the defaults only the
    // image setting is watched here. The accent and the text step arrive through the appearance
    // signal above.
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == RemoteImagesSetting::key())
            refresh();
    });
    refresh();
}

QColor AppearanceSettingsView::shownAccent() const
{
    return colorFromPelmarHex(m_appearance.accentHex());
}

void AppearanceSettingsView::pickColor(const QColor &color)
{
    m_appearance.setAccentColor(color);
}

// Opens the dialog without blocking: open() returns at once and the answer comes later through
// colorSelected. That signal is sent only on acceptance, so cancelling leaves the accent alone.
void AppearanceSettingsView::openColorDialog()
{
    auto *dialog = new QColorDialog(shownAccent(), this);
    dialog->setObjectName(QStringLiteral("accentColorDialog"));
    dialog->setWindowTitle(QStringLiteral("Accent color"));
    dialog->setOption(QColorDialog::ShowAlphaChannel, false);
    // Each click creates a new dialog. Without this attribute the closed ones would pile up as
    // children of the pane until it is destroyed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QColorDialog::colorSelected, this, &AppearanceSettingsView::pickColor);
    dialog->open();
}

// Copies the stored state into the widgets and writes nothing back, so it may run after any
// change, including one that did not come from this pane.
void AppearanceSettingsView::refresh()
{
    const QString stored = m_appearance.accentHex();
    static_cast<AccentWell *>(m_picker)->color = shownAccent();
    m_picker->update();
    for (int i = 0; i < m_swatches.size(); ++i) {
        const QSignalBlocker blocker(m_swatches[i]);
        // The comparison ignores case, so a stored "#6b40ad" still marks the first swatch. A
        // custom colour matches no preset and leaves all of them unmarked.
        m_swatches[i]->setChecked(sameHex(presets().at(i), stored));
        m_swatches[i]->update();
    }
    static_cast<AppearancePreview *>(m_preview)->refresh();

    const qint64 step = m_appearance.textSizeStep();
    m_percentage->setText(QString::number(PelmarTextSize::percentage(step)) + QLatin1Char('%'));
    // For whole steps this means above the minimum: the button is disabled at the lowest step and
    // works from the next one up. Larger mirrors it at the other end.
    m_smaller->setEnabled(step >= PelmarTextSize::minimumStep + 1);
    m_larger->setEnabled(step < PelmarTextSize::maximumStep);
    // Step 0 is the unchanged size, so Reset is offered only when there is something to undo,
    // whether the text was made larger or smaller.
    m_reset->setEnabled(step != 0);

    // This blocker lasts until the end of the function, so the box's signals stay silent while the
    // stored choice is put in. Anything added below that needs those signals must come after its
    // scope.
    const QSignalBlocker blocker(m_remoteImages);
    m_remoteImages->setChecked(RemoteImagesSetting::loadsAutomatically(m_defaults));
}

} // namespace pelmar
