// The composer's attachment panel: a chip per attached file with its remove button, and
// the red line for the size limit or a failed import; also opens the file panel.
#pragma once

#include <QPointer>
#include <QWidget>

class QFileDialog;
class QHBoxLayout;
class QLabel;

namespace pelmar {

class ComposerModel;
class SerialWorker;

class ComposerAttachmentPanel : public QWidget
{
    Q_OBJECT

public:
    // Files are read on `worker`, which must outlive the panel.
    ComposerAttachmentPanel(ComposerModel &model, SerialWorker &worker, QWidget *parent = nullptr);

    // Opens a file panel of its own, not modal to the composer; the chosen files are
    // imported as one choice, a cancelled panel changes nothing.
    void chooseAttachments();
    QFileDialog *filePanel() const;

public slots:
    void refresh();

private:
    ComposerModel &m_model;
    SerialWorker &m_worker;
    QWidget *m_chips = nullptr;
    QHBoxLayout *m_chipLayout = nullptr;
    QLabel *m_message = nullptr;
    QPointer<QFileDialog> m_filePanel;
};

} // namespace pelmar
