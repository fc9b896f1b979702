// The one surface style of floating bars and panels: content on a translucent rounded
// panel with a faint light outline drawn over it and a soft shadow around it.
#pragma once

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QWidget>

namespace pelmar {

// A panel that holds one content widget edge to edge (the style adds no inset: callers
// give the content its own margins). Desktops that composite translucent windows show what
// lies behind through the panel; elsewhere it is a plain near-opaque panel.
class GlassPanel : public QWidget
{
    Q_OBJECT
public:
    GlassPanel(QWidget *content, qreal cornerRadius, bool interactive, QWidget *parent = nullptr);
    ~GlassPanel() override;

    QWidget *content() const { return m_content; }
    qreal cornerRadius() const { return m_cornerRadius; }
    // Kept for callers that mark pointer-reactive panels; without a system glass effect it
    // changes nothing in the drawing.
    bool isInteractive() const { return m_interactive; }

    // The shadow cast around the panel, in place of black at opacity 0.08, blur 16, 7 points
    // down. It falls as strong as the panel's own fill is opaque, as a shadow of the panel's
    // pixels would; a panel without a parent casts none.
    void setShadow(const QColor &color, int blurRadius, QPoint offset);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Outline;
    class Shadow;
    QColor fillColor() const;
    void placeShadow(bool newParent);

    QWidget *m_content;
    Outline *m_outline;
    QPointer<Shadow> m_shadow;
    qreal m_cornerRadius;
    bool m_interactive;
    QColor m_shadowColor;
    int m_shadowBlur;
    QPoint m_shadowOffset;
};

// Wraps `content` in a GlassPanel (the content is reparented into it) and returns the panel
// for the caller to place where the content was meant to go.
GlassPanel *pelmarGlass(QWidget *content, qreal cornerRadius, bool interactive = false);

} // namespace pelmar
