// Placeholder layout: a 48-point symbol in the secondary colour over a bold title and a
// wrapped description, all centred; texts are plain so a query cannot become markup.
#include "views/shell/ContentUnavailableView.h"

#include "views/shell/PelmarIcons.h"

#include <QLabel>
#include <QVBoxLayout>

namespace pelmar {

// Stacks a symbol, a title and a description in a centred column to fill an otherwise empty pane.
// The constructor does all the layout, search() only supplies fixed wording and a symbol for it,
// and the accessors read the texts back from the labels, which are their only store.
ContentUnavailableView::ContentUnavailableView(const QString &title, const QString &symbol, const QString &description,
                                               QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("contentUnavailable"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    // Equal stretches here and at the end share the spare height, which keeps the group vertically
    // centred.
    column->addStretch(1);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("contentUnavailableSymbol"));
    // The icon's disabled variant supplies the muted look.
    icon->setPixmap(PelmarIcons::icon(symbol).pixmap(48, 48, QIcon::Disabled));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("contentUnavailableTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = font();
    // Scales with the widget's own font rather than fixing a size: a 13-point font gives a
    // 17-point title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 17.0 / 13.0);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    column->addWidget(m_title);
    m_description = new QLabel(description, this);
    m_description->setObjectName(QStringLiteral("contentUnavailableDescription"));
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    // A palette role, not a fixed colour, so the text follows a change of theme.
    m_description->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_description);
    column->addStretch(1);
}

ContentUnavailableView *ContentUnavailableView::search(const QString &query, QWidget *parent)
{
    // The query is inserted after translation, so translators can move the placeholder within the
    // sentence.
    return new ContentUnavailableView(tr("No Results for \u201C%1\u201D").arg(query), QStringLiteral("magnifyingglass"),
                                      tr("Check the spelling or try a new search."), parent);
}

QString ContentUnavailableView::title() const
{
    return m_title->text();
}

QString ContentUnavailableView::description() const
{
    return m_description->text();
}

} // namespace pelmar
