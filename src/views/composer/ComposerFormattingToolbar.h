// The composer's formatting toolbar: bold, italic, underline and link on the editor, the
// attach and signature controls; its shortcuts act anywhere in the composer window.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QWidget>

class QToolButton;
class QCheckBox;

namespace pelmar {

class ComposerModel;

class ComposerFormattingToolbar : public QWidget
{
    Q_OBJECT

public:
    explicit ComposerFormattingToolbar(ComposerModel &model, QWidget *parent = nullptr);

    // The window-wide shortcuts of the toolbar; the editor must leave them to it.
    QList<QKeySequence> shortcuts() const;

public slots:
    // Redraws the signature checkbox; also call when the signature settings change.
    void refresh();

signals:
    // The window that hosts the toolbar opens the file panel and the settings.
    void attachRequested();
    void editSignatureRequested();

private:
    QToolButton *addButton(const QString &objectName, const QString &text, const QString &help,
                               const QKeySequence &shortcut);

    ComposerModel &m_model;
    QCheckBox *m_signature = nullptr;
};

} // namespace pelmar
