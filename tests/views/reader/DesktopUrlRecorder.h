// Stands in for the desktop's URL handler of some schemes, so a test sees whether
// anything was handed to the desktop; the handlers are removed with it.
#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace pelmar {
namespace test {

class DesktopUrlRecorder : public QObject
{
    Q_OBJECT
public:
    explicit DesktopUrlRecorder(const QStringList &schemes) : m_schemes(schemes)
    {
        for (const QString &scheme : m_schemes)
            QDesktopServices::setUrlHandler(scheme, this, "openUrl");
    }
    ~DesktopUrlRecorder() override
    {
        for (const QString &scheme : m_schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> urls;

public slots:
    void openUrl(const QUrl &url) { urls.append(url); }

private:
    QStringList m_schemes;
};

} // namespace test
} // namespace pelmar
