// The wheel filter of form fields: an unfocused field hands the wheel to the widgets
// around it, the way a scrolling form expects.
#include "views/shell/FormWheelGuard.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QWheelEvent>
#include <QWidget>

namespace pelmar {

namespace {

class WheelFocusFilter final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        auto *field = qobject_cast<QWidget *>(watched);
        if (!field || field->hasFocus())
            return false;
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Qt passes a synthetic wheel event to no parent: hand it on ourselves, up to the
        // first widget that takes it (the scroll area's viewport, as a rule).
        const QPointF global = wheel->globalPosition();
        for (QWidget *above = field->parentWidget(); above; above = above->parentWidget()) {
            QWheelEvent handed(above->mapFromGlobal(global), global, wheel->pixelDelta(), wheel->angleDelta(),
                               wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                               wheel->source(), wheel->pointingDevice());
            QCoreApplication::sendEvent(above, &handed);
            if (handed.isAccepted() || above->isWindow())
                break;
        }
        wheel->accept();
        return true;
    }
};

} // namespace

void takeWheelOnlyWhenFocused(QWidget *form)
{
    if (!form)
        return;
    const QString name = QStringLiteral("wheelFocusFilter");
    QObject *filter = form->findChild<QObject *>(name, Qt::FindDirectChildrenOnly);
    if (!filter) {
        filter = new WheelFocusFilter(form);
        filter->setObjectName(name);
    }
    QList<QWidget *> fields;
    for (QComboBox *box : form->findChildren<QComboBox *>())
        fields.append(box);
    for (QAbstractSpinBox *box : form->findChildren<QAbstractSpinBox *>())
        fields.append(box);
    for (QWidget *field : std::as_const(fields)) {
        // The wheel alone never gives the focus, so scrolling past a field leaves it be.
        if (field->focusPolicy() == Qt::WheelFocus)
            field->setFocusPolicy(Qt::StrongFocus);
        field->removeEventFilter(filter);
        field->installEventFilter(filter);
    }
}

} // namespace pelmar
