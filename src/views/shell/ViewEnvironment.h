// Objects a window hands down to every view below it (the onboarding controller, the
// update controller …), found by walking up the widget parents, like an environment value.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QVariant>
#include <QWidget>

namespace pelmar {

namespace detail {
inline QByteArray environmentProperty(const char *className)
{
    return QByteArray("pelmarEnvironment.") + className;
}
} // namespace detail

// Makes `object` visible to every widget under `scopeRoot` (and its sheets). The object must
// outlive the scope.
template <typename T>
void setEnvironmentObject(QWidget *scopeRoot, T *object)
{
    scopeRoot->setProperty(detail::environmentProperty(T::staticMetaObject.className()).constData(),
                           QVariant::fromValue(static_cast<QObject *>(object)));
}

// The nearest object of that type set on `widget` or one of its parents; null when none.
template <typename T>
T *environmentObject(const QWidget *widget)
{
    const QByteArray name = detail::environmentProperty(T::staticMetaObject.className());
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(name.constData());
        if (value.isValid())
            return qobject_cast<T *>(value.value<QObject *>());
    }
    return nullptr;
}

} // namespace pelmar
