// The sheet mirrors the model's scheduled date; its earliest moment is taken each time the
// sheet is drawn, and a moment that passed while it was open is left to the store to refuse.
#include "views/composer/ComposerScheduleSheet.h"

#include "views/composer/ComposerModel.h"

#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelmar {

using namespace Qt::StringLiterals;

// Ties a date field to the model in both directions: an edit goes out through setScheduledDate(),
// and each changed() runs sync(), which opens, closes or refills the dialog. The buttons do not
// close it themselves: Cancel clears the model's flag, and Schedule only emits scheduleRequested()
// for the composer to act on. The closing sync() call serves a model that already asks for the
// sheet.
ComposerScheduleSheet::ComposerScheduleSheet(ComposerModel &model, QWidget *parent) : QDialog(parent), m_model(model)
{
    setObjectName(u"scheduleEditor"_s);
    setWindowTitle(u"Schedule Send"_s);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(420);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto *title = new QLabel(u"Schedule Send"_s, this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);

    auto *line = new QHBoxLayout;
    line->addWidget(new QLabel(u"Send at"_s, this));
    m_sendAt = new QDateTimeEdit(this);
    m_sendAt->setObjectName(u"scheduleEditor.sendAt"_s);
    m_sendAt->setCalendarPopup(true);
    m_sendAt->setTimeSpec(Qt::LocalTime);
    m_sendAt->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat) + u" "_s
                               + QLocale().timeFormat(QLocale::ShortFormat));
    line->addWidget(m_sendAt, 1);
    column->addLayout(line);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(u"Cancel"_s, this);
    cancel->setObjectName(u"scheduleEditor.cancel"_s);
    // Keeps Enter for Schedule, the default button, even while Cancel has the focus.
    cancel->setAutoDefault(false);
    auto *schedule = new QPushButton(u"Schedule"_s, this);
    schedule->setObjectName(u"scheduleEditor.schedule"_s);
    schedule->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(schedule);
    column->addLayout(buttons);

    connect(m_sendAt, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime &moment) {
        m_model.setScheduledDate(Date::fromQDateTime(moment));
    });
    connect(cancel, &QPushButton::clicked, this, [this] { m_model.setShowingSchedule(false); });
    connect(schedule, &QPushButton::clicked, this, &ComposerScheduleSheet::scheduleRequested);
    // Escape hides the dialog without the Cancel button. If the flag stayed set, the next
    // changed() would open the sheet again.
    connect(this, &QDialog::rejected, this, [this] { m_model.setShowingSchedule(false); });
    connect(&m_model, &ComposerModel::changed, this, &ComposerScheduleSheet::sync);
    sync();
}

void ComposerScheduleSheet::sync()
{
    // Both setters below can emit dateTimeChanged. Unblocked, raising the minimum could push the
    // field's old value into the model before the scheduled date has been read from it.
    const QSignalBlocker blocker(m_sendAt);
    if (m_model.isShowingSchedule() && !isVisible()) {
        m_sendAt->setMinimumDateTime(m_model.currentDate().toQDateTime().toLocalTime());
        m_sendAt->setDateTime(m_model.scheduledDate().toQDateTime().toLocalTime());
        open();
        m_sendAt->setFocus();
    } else if (!m_model.isShowingSchedule() && isVisible()) {
        // Accepted, because a rejection would run the handler that clears the flag once more.
        done(QDialog::Accepted);
    } else if (Date::fromQDateTime(m_sendAt->dateTime()) != m_model.scheduledDate()) {
        // Reached only when field and model differ, so a user's edit that comes back through
        // changed() does not rewrite the field under the cursor.
        m_sendAt->setDateTime(m_model.scheduledDate().toQDateTime().toLocalTime());
    }
}

} // namespace pelmar
