// The header's buttons follow the model's rules (hasDraftContent, canSend) and leave the
// store calls to the composer; the Templates menu is rebuilt from the store when opened.
#include "views/composer/ComposerHeader.h"

#include "stores/MailStore.h"
#include "views/composer/ComposerModel.h"
#include "views/composer/ComposerIcons.h"
#include "views/shell/PelmarTheme.h"
#include "views/shell/Shortcuts.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelmar {

using namespace Qt::StringLiterals;

namespace {

// The mode symbol in the accent colour on a 42-point rounded square of the accent at 16 %.
QPixmap modeIcon(const QIcon &symbol, const QColor &accent, qreal devicePixelRatio)
{
    // Allocated in device pixels but drawn in 42-point coordinates: at a ratio of 2 the pixmap is
    // 84 by 84 and stays sharp.
    QPixmap pixmap(QSize(42, 42) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined content, which would show in the corners outside the rounded
    // square.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, 42, 42), 12, 12);
    painter.fillPath(square, PelmarTheme::withOpacity(accent, 0.16));
    const QPixmap glyph = symbol.pixmap(QSize(24, 24), devicePixelRatio);
    // Tinted so the theme's symbol takes the accent like the other accent marks.
    QPixmap tinted(glyph.size());
    tinted.setDevicePixelRatio(glyph.devicePixelRatio());
    tinted.fill(Qt::transparent);
    {
        // The inner block ends this painter before the outer one draws from the pixmap; a pixmap
        // still being painted on must not serve as a source.
        QPainter tint(&tinted);
        tint.drawPixmap(0, 0, glyph);
        // SourceIn keeps the alpha already drawn and replaces the colour, so the fill takes the
        // glyph's shape, soft edges included.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(tinted.rect(), accent);
    }
    // Centres the glyph: (42 - 24) / 2 = 9 points on each side.
    painter.drawPixmap(QPointF(9, 9), tinted);
    return pixmap;
}

// Reply is tested before forward, and whatever is neither gets the pencil. In the two-name calls
// the second symbol is used when the registry lacks the first.
QIcon modeSymbol(const ComposerModel &model)
{
    if (model.isReply())
        return composerIcon(u"arrowshape.turn.up.left.fill"_s, u"envelope.open"_s);
    if (model.isForward())
        return composerIcon(u"arrowshape.turn.up.right.fill"_s, u"paperplane"_s);
    return PelmarIcons::icon(u"square.and.pencil"_s);
}

} // namespace

// Most commands only emit a signal for the host to act on; Schedule and Save as Template call the
// model directly. The closing refresh touches the icon, titles, menu and buttons, so it has to
// come after all of them are built.
ComposerHeader::ComposerHeader(ComposerModel &model, MailStore &store, QWidget *parent)
    : QWidget(parent), m_model(model), m_store(store)
{
    setObjectName(u"composer.header"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);

    m_icon = new QLabel(this);
    m_icon->setObjectName(u"composer.modeIcon"_s);
    m_icon->setFixedSize(42, 42);
    row->addWidget(m_icon);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setObjectName(u"composer.title"_s);
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(u"composer.subtitle"_s);
    m_subtitle->setTextFormat(Qt::PlainText);
    QFont caption = m_subtitle->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_subtitle->setFont(caption);
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    row->addLayout(titles);
    row->addStretch(1);

    auto *cancel = new QPushButton(u"Cancel"_s, this);
    cancel->setObjectName(u"composer.cancel"_s);
    // In a dialog a focused auto-default button takes over the Enter key; switching that off here
    // and on Delete Draft leaves Enter to Send.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &ComposerHeader::cancelRequested);
    row->addWidget(cancel);

    m_deleteDraft = new QPushButton(PelmarIcons::icon(u"trash"_s), u"Delete Draft"_s, this);
    m_deleteDraft->setObjectName(u"composer.deleteDraft"_s);
    m_deleteDraft->setToolTip(u"Delete this saved draft"_s);
    m_deleteDraft->setAutoDefault(false);
    // The mode is read once, here; refresh does not touch this button's visibility.
    m_deleteDraft->setVisible(model.mode().kind() == ComposeMode::Kind::draft);
    connect(m_deleteDraft, &QPushButton::clicked, this, &ComposerHeader::deleteDraftRequested);
    row->addWidget(m_deleteDraft);

    // One action serves both the button and Ctrl+S, so disabling it in refresh turns off the two
    // together.
    m_saveDraft = makeCommand(this, u"Save Draft"_s, u"composer.saveDraft.action"_s, QKeySequence(Qt::CTRL | Qt::Key_S));
    m_saveDraft->setIcon(PelmarIcons::icon(u"tray.and.arrow.down"_s));
    m_saveDraft->setToolTip(u"Save this email in Drafts and continue it later ("_s
                            + nativeShortcutText(m_saveDraft->shortcut()) + u")"_s);
    addAction(m_saveDraft);
    connect(m_saveDraft, &QAction::triggered, this, &ComposerHeader::saveDraftRequested);
    auto *saveDraft = new QToolButton(this);
    saveDraft->setObjectName(u"composer.saveDraft"_s);
    saveDraft->setDefaultAction(m_saveDraft);
    saveDraft->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    row->addWidget(saveDraft);

    m_templates = new QToolButton(this);
    m_templates->setObjectName(u"composer.templates"_s);
    m_templates->setText(u"Templates"_s);
    m_templates->setIcon(composerIcon(u"doc.on.doc"_s, u"doc.text"_s));
    m_templates->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_templates->setPopupMode(QToolButton::InstantPopup);
    m_templates->setAutoRaise(true);
    m_templatesMenu = new QMenu(m_templates);
    m_templatesMenu->setObjectName(u"composer.templatesMenu"_s);
    m_templates->setMenu(m_templatesMenu);
    connect(m_templatesMenu, &QMenu::aboutToShow, this, &ComposerHeader::rebuildTemplatesMenu);
    // Filled once up front, so the menu has its entries and refresh can find the Save as Template
    // action before the first opening.
    rebuildTemplatesMenu();
    row->addWidget(m_templates);

    m_schedule = new QToolButton(this);
    m_schedule->setObjectName(u"composer.schedule"_s);
    m_schedule->setIcon(PelmarIcons::icon(u"clock.badge"_s));
    m_schedule->setToolTip(u"Schedule send"_s);
    connect(m_schedule, &QToolButton::clicked, this, [this] { m_model.openSchedule(); });
    row->addWidget(m_schedule);

    m_send = new QPushButton(u"Send"_s, this);
    m_send->setObjectName(u"composer.send"_s);
    m_send->setDefault(true);
    connect(m_send, &QPushButton::clicked, this, &ComposerHeader::sendRequested);
    row->addWidget(m_send);

    connect(&m_model, &ComposerModel::changed, this, &ComposerHeader::refresh);
    // aboutToShow covers each opening; this connection also updates the entries when the store's
    // templates change in between or while the menu is open.
    connect(&m_store, &MailStore::templatesChanged, this, &ComposerHeader::rebuildTemplatesMenu);
    refresh();
}

// Stores the flag and recomputes instead of disabling the buttons directly, so a model change that
// arrives while busy cannot switch them back on.
void ComposerHeader::setBusy(bool busy)
{
    m_isBusy = busy;
    refresh();
}

void ComposerHeader::refresh()
{
    const QColor accent = accentColor(this);
    m_icon->setPixmap(modeIcon(modeSymbol(m_model), accent, devicePixelRatioF()));
    m_title->setText(m_model.composerTitle());
    // The first non-empty source wins: the sender identity, then the account's address, then the
    // prompt to choose an account. The account may be null.
    QString subtitle = m_model.senderIdentity();
    if (subtitle.isEmpty())
        subtitle = m_model.account() ? m_model.account()->email : QString();
    m_subtitle->setText(subtitle.isEmpty() ? u"Choose an account"_s : subtitle);
    m_saveDraft->setEnabled(m_model.hasDraftContent() && !m_isBusy);
    const bool canSend = m_model.canSend() && !m_isBusy;
    m_schedule->setEnabled(canSend);
    m_send->setEnabled(canSend);
    // Starts from the button's current palette, so the roles other than these two keep their
    // colours.
    QPalette tinted = m_send->palette();
    tinted.setColor(QPalette::Button, accent);
    tinted.setColor(QPalette::ButtonText, Qt::white);
    m_send->setPalette(tinted);
    // Looked up by name on each refresh because every menu rebuild replaces the action; a stored
    // pointer would dangle after clear().
    if (auto *save = m_templatesMenu->findChild<QAction *>(u"composer.saveAsTemplate"_s))
        save->setEnabled(m_model.canSaveAsTemplate());
}

void ComposerHeader::rebuildTemplatesMenu()
{
    // clear() deletes the actions the menu owns, and their connections go with them, so repeated
    // rebuilds do not pile up entries or handlers.
    m_templatesMenu->clear();
    const QList<MailTemplate> templates = m_store.templates();
    if (templates.isEmpty()) {
        QAction *none = m_templatesMenu->addAction(u"No saved templates"_s);
        none->setObjectName(u"composer.noTemplates"_s);
        // The placeholder is there to be read and cannot be chosen; the Save as Template entry
        // still follows it.
        none->setEnabled(false);
    }
    for (qsizetype i = 0; i < templates.size(); ++i) {
        // The handler captures its own copy, so a choice delivers the template as it was when the
        // menu was built, whatever has happened to the store's list since.
        const MailTemplate chosen = templates.at(i);
        QAction *item = m_templatesMenu->addAction(chosen.name);
        // Numbered by position from 0, so a name refers to a place in the current menu and not to
        // a particular template.
        item->setObjectName(u"composer.template.%1"_s.arg(i));
        connect(item, &QAction::triggered, this, [this, chosen] { emit templateChosen(chosen); });
    }
    m_templatesMenu->addSeparator();
    QAction *save = m_templatesMenu->addAction(u"Save as Template…"_s);
    save->setObjectName(u"composer.saveAsTemplate"_s);
    // The action is new after each rebuild, so its enabled state has to be set here as well as in
    // refresh.
    save->setEnabled(m_model.canSaveAsTemplate());
    connect(save, &QAction::triggered, this, [this] { m_model.openTemplateNameEditor(); });
}

} // namespace pelmar
