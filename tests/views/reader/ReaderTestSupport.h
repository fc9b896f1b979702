// Helpers for the reader's web tests: waiting on a page without sleeping, and the hostile
// message used to prove that a body loads nothing it may not.
#pragma once

#include <QEventLoop>
#include <QSignalSpy>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QUrl>
#include <QWebEnginePage>

#include <chrono>
#include <functional>
#include <optional>

namespace pelmar::test {

// The page's text, through the engine's asynchronous call; nothing on time-out.
inline std::optional<QString> pagePlainText(QWebEnginePage &page, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    std::optional<QString> result;
    QEventLoop loop;
    page.toPlainText([&](const QString &text) {
        result = text;
        loop.quit();
    });
    if (!result) {
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result;
}

// Runs the event loop until `done` holds, re-checking whenever `sender` emits `signal`.
template <typename Sender, typename Signal>
bool waitUntil(Sender *sender, Signal signal, const std::function<bool()> &done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    if (done())
        return true;
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Runs the event loop until `done` holds, re-checking after every paint of `widget` (a web
// view's frames arrive after its load has finished).
inline bool waitUntilPainted(QWidget *widget, const std::function<bool()> &done,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    struct PaintWatcher : QObject
    {
        std::function<void()> onPaint;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest)
                QTimer::singleShot(0, this, onPaint);
            return false;
        }
    };
    if (done())
        return true;
    QEventLoop loop;
    PaintWatcher watcher;
    watcher.onPaint = [&] {
        if (done())
            loop.quit();
    };
    const QList<QWidget *> targets = widget->findChildren<QWidget *>() << widget;
    for (QWidget *target : targets)
        target->installEventFilter(&watcher);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    for (QWidget *target : targets)
        target->removeEventFilter(&watcher);
    return done();
}

// Every way a message can try to reach the network or run something: scripts, frames,
// objects, remote style sheets, imports, fonts, backgrounds, prefetch hints, a refresh, a
// form, pings, media and images of several kinds. `base` is the recording server.
inline QString hostileMessage(const QString &base)
{
    QString html = QStringLiteral(R"(<html><head>
<link rel="stylesheet" href="BASE/style.css">
<link rel="prefetch" href="BASE/prefetch">
<link rel="preload" href="BASE/preload.js" as="script">
<link rel="dns-prefetch" href="BASE/">
<link rel="icon" href="BASE/icon.png">
<meta http-equiv="refresh" content="0;url=BASE/refresh">
<style>@import url("BASE/import.css"); @font-face { font-family: Hostile; src: url(BASE/font.woff); }
body { font-family: Hostile; background: url(BASE/css-bg.png); }</style>
<script src="BASE/script.js"></script>
<script>new Image().src = "BASE/script-image.png"; fetch("BASE/fetch");</script>
<base href="BASE/base/">
</head><body onload="document.location='BASE/onload'">
<p>Hostile body</p>
<img src="BASE/img.png" width="4" height="4">
<img srcset="BASE/srcset.png 1x" width="4" height="4">
<img src="//127.0.0.1:PORT/protocol-relative.png" width="4" height="4">
<picture><source srcset="BASE/picture.png"><img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" width="4" height="4"></picture>
<div style="background-image:url('BASE/inline-bg.png');width:10px;height:10px"></div>
<table background="BASE/table-bg.png"><tr><td>cell</td></tr></table>
<iframe src="BASE/frame.html"></iframe>
<iframe srcdoc="<img src='BASE/srcdoc.png'>"></iframe>
<iframe src="data:text/html,<img src='BASE/data-frame.png'>"></iframe>
<object data="BASE/object.swf"></object>
<embed src="BASE/embed.swf">
<video poster="BASE/poster.png" src="BASE/video.mp4" autoplay></video>
<audio src="BASE/audio.mp3" autoplay></audio>
<form action="BASE/form" method="post"><input name="a" value="b"><input type="image" src="BASE/input-image.png"></form>
<a href="BASE/target" ping="BASE/ping">link</a>
<svg width="10" height="10"><image href="BASE/svg-image.png" width="10" height="10"/></svg>
<link rel="stylesheet" href="BASE/body-style.css">
</body></html>)");
    html.replace(QStringLiteral("BASE"), base);
    html.replace(QStringLiteral("PORT"), QString::number(QUrl(base).port()));
    return html;
}

// What a server may see from the hostile message when remote images are allowed: images.
inline const QStringList &hostileImagePaths()
{
    static const QStringList paths{QStringLiteral("/img.png"),       QStringLiteral("/srcset.png"),
                                   QStringLiteral("/protocol-relative.png"), QStringLiteral("/picture.png"),
                                   QStringLiteral("/inline-bg.png"), QStringLiteral("/table-bg.png"),
                                   QStringLiteral("/css-bg.png"),    QStringLiteral("/poster.png"),
                                   QStringLiteral("/svg-image.png"), QStringLiteral("/input-image.png"),
                                   QStringLiteral("/srcdoc.png")};
    return paths;
}

} // namespace pelmar::test
