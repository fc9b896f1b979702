// The one web profile message bodies are shown in: off the record, nothing stored, no
// scripts, and an allow-list interceptor and our scheme handler installed before any load.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QUrl>

#include <optional>

class QWebEngineProfile;

namespace pelmar {

class MessageBodySchemeHandler;
class MessageBodyRequestInterceptor;

class MessageBodyProfile : public QObject
{
    Q_OBJECT
public:
    // Created on first use and owned by the application object, so it outlives every
    // page made on it. Needs the QApplication and the registered scheme.
    static MessageBodyProfile &shared();

    QWebEngineProfile *profile() const { return m_profile; }

    // Makes `document` (a complete HTML document) loadable at a new, unguessable URL of
    // our scheme until it is withdrawn. Serving through the scheme has no size limit,
    // unlike setHtml.
    QUrl publish(const QString &document);
    void withdraw(const QUrl &url);
    qsizetype publishedCount() const { return m_documents.size(); }

    // The served bytes for a URL, or nothing.
    std::optional<QByteArray> document(const QUrl &url) const;

private:
    explicit MessageBodyProfile(QObject *parent);

    QWebEngineProfile *m_profile = nullptr;
    MessageBodySchemeHandler *m_handler = nullptr;
    MessageBodyRequestInterceptor *m_interceptor = nullptr;
    QHash<QString, QByteArray> m_documents; // token → UTF-8 document with a byte order mark
};

} // namespace pelmar
