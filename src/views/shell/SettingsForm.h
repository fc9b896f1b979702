// The grouped-form look shared by the settings panes and the account and admin sheets: a
// scrolling column of titled sections, caption notes in the secondary style, text sizes
// relative to the window's (so the text-size setting reaches them), and the guard for pane tasks.
#pragma once

#include "platform/Async.h"

#include <QFont>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

class QBoxLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace pelmar {

namespace SettingsText {
// Relative sizes of the platform's text styles against body text.
constexpr qreal caption = 10.0 / 13.0;
constexpr qreal callout = 12.0 / 13.0;
constexpr qreal headline = 1.0;
constexpr qreal title3 = 15.0 / 13.0;
constexpr qreal title2 = 17.0 / 13.0;
} // namespace SettingsText

// Builds the pane's scrolling form column; sections go into the returned layout.
QVBoxLayout *makeSettingsForm(QWidget *pane);
// A titled section of the form, added to `form`.
QGroupBox *addSettingsSection(QVBoxLayout *form, const QString &title, const QString &objectName);

// `widget`'s text is `factor` times the size of its pane's text, in `weight`. Kept in
// step when the window's text size changes.
void setRelativeFont(QWidget *widget, qreal factor, QFont::Weight weight = QFont::Normal);
// Call once the pane is built: re-applies the relative fonts whenever the pane's own font
// changes (the text-size setting of the window).
void followRelativeFonts(QWidget *pane);

// A caption-size note in the secondary style, plain text, wrapping.
QLabel *makeSettingsNote(const QString &text, QWidget *parent, const QString &objectName = {});
// Text in the secondary style at body size.
void setSecondaryStyle(QLabel *label);
// The accent-filled style of a primary action ("bordered prominent"); follows the accent.
void setProminentStyle(QPushButton *button);

// A pane that holds nothing but its title, until its own pane is plugged in.
QWidget *makeSettingsPlaceholderPane(const QString &title, const QString &objectName, QWidget *parent);

// Shortcut words of the texts ("Command-K", "Option-Up") in the platform's words
// ("Ctrl-K", "Alt-Up"); the rest of the text is left as written.
QString platformShortcutWords(const QString &text);

// Runs `task` for `pane` and hands its result to `then` only while the pane still lives:
// closing the settings window during the task never reaches a deleted pane. The task
// itself runs on; failures go to `onError` under the same guard.
template <typename T, typename Then>
void runPaneTask(QObject *pane, QCoro::Task<T> task, Then then, std::function<void(std::exception_ptr)> onError = {})
{
    QPointer<QObject> guard(pane);
    auto runner = [](QPointer<QObject> guard, QCoro::Task<T> task, Then then,
                     std::function<void(std::exception_ptr)> onError) -> QCoro::Task<void> {
        // A void task has no result to keep; the monostate only gives the optional a type.
        std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> result;
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>)
                co_await task;
            else
                result.emplace(co_await task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!guard)
            co_return;
        if (failure) {
            if (onError)
                onError(failure);
            co_return;
        }
        if constexpr (std::is_void_v<T>)
            then();
        else
            then(std::move(*result));
    };
    startTask(runner(guard, std::move(task), std::move(then), std::move(onError)));
}

} // namespace pelmar
