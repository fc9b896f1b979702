// The composer's body editor: a text view kept equal to a bound rich-text value in both
// directions, without writing the value back when the value itself changed the view.
#pragma once

#include "views/composer/RichText.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace pelmar {

class NormalizingPasteTextView;
class RichTextEditorController;

class RichTextEditor : public QWidget
{
    Q_OBJECT

public:
    struct Binding
    {
        std::function<RichText()> get;
        std::function<void(const RichText &)> set;
    };

    // Shows the binding's current value and hands the text view to `controller`.
    RichTextEditor(Binding binding, RichTextEditorController *controller, QWidget *parent = nullptr);

    NormalizingPasteTextView *textView() const { return m_textView; }

public slots:
    // Call whenever the bound value may have changed: the view takes it only when it
    // differs from what the view shows, formats included.
    void updateFromBinding();

private:
    void textDidChange();
    void replaceContent(const QTextDocument &source);

    Binding m_binding;
    QPointer<RichTextEditorController> m_controller;
    NormalizingPasteTextView *m_textView = nullptr;
    bool m_isUpdating = false;
    // The value the view last matched (written to the binding or taken from it); it equals
    // the view until the view changes, and every change writes again.
    RichText m_lastWritten;
};

} // namespace pelmar
