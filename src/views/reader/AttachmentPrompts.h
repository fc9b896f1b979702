// The window's side of opening and saving received attachments: the question before a
// file that could run is opened, and the panel that picks where a saved one goes.
#pragma once

#include <QObject>

class QWidget;

namespace pelmar {

class MailStore;

// Installs both prompts on `store`, shown over `window` (or, once it is gone, over the
// active window).
void installAttachmentPrompts(MailStore &store, QWidget *window);

// Fires `answered` once: with the dialog's result when it finishes, or as a refusal when
// it is destroyed unanswered, so an awaiting task never waits for a dialog that is gone.
class DialogAnswer : public QObject
{
    Q_OBJECT
public:
    explicit DialogAnswer(QWidget *dialog);

signals:
    void answered(int result);

private:
    bool m_done = false;
};

} // namespace pelmar
