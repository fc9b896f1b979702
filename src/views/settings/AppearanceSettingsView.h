// The "Appearance" tab: the accent colour with its presets and preview card, the
// text-size steps, and whether HTML mail loads remote images by itself. It writes the
// user defaults only; every open window restyles itself from them.
#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace pelmar {

class PelmarAppearance;
class UserDefaults;

class AppearanceSettingsView : public QWidget
{
    Q_OBJECT
public:
    static const QStringList &presets();

    AppearanceSettingsView(PelmarAppearance &appearance, UserDefaults &defaults, QWidget *parent = nullptr);

    // The accent the pane shows: the stored text read tolerantly, violet when unreadable.
    QColor shownAccent() const;
    // The colour dialog's answer: its canonical text, or the default accent when the
    // colour has none.
    void pickColor(const QColor &color);

private:
    void refresh();
    void openColorDialog();

    PelmarAppearance &m_appearance;
    UserDefaults &m_defaults;
    QToolButton *m_picker = nullptr;
    QList<QToolButton *> m_swatches;
    QWidget *m_preview = nullptr;
    QPushButton *m_smaller = nullptr;
    QLabel *m_percentage = nullptr;
    QPushButton *m_larger = nullptr;
    QPushButton *m_reset = nullptr;
    QCheckBox *m_remoteImages = nullptr;
};

} // namespace pelmar
