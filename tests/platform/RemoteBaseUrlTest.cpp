// The HTTPS-or-loopback rule for service addresses, as a table of addresses.
#include "platform/RemoteBaseUrl.h"

#include <gtest/gtest.h>

using pelmar::RemoteBaseUrl;

TEST(RemoteBaseUrl, AllowsHttpsAndLoopbackHttpOnly)
{
    struct Case { const char *url; bool allowed; };
    const Case cases[] = {
        {"https://gmail.googleapis.com", true},
        {"HTTPS://graph.microsoft.com/v1.0/", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.5.6.7", true},
        {"http://localhost:1234/x", true},
        {"http://[::1]:99", true},
        {"http://gmail.googleapis.com", false},
        {"http://10.0.0.1", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost.example.com", false},
        {"ftp://127.0.0.1", false},
        {"file:///etc/passwd", false},
        {"https://user:pw@example.com", false},
        {"/relative/path", false},
        {"", false},
    };
    // The rows share one expectation, so the address is printed to tell which of them failed.
    for (const Case &c : cases)
        EXPECT_EQ(RemoteBaseUrl::isAllowed(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
    // require() reports a refused address by throwing, where isAllowed() returns false.
    EXPECT_THROW(RemoteBaseUrl::require(QUrl(QStringLiteral("http://example.com"))),
                 pelmar::InsecureBaseUrlError);
    EXPECT_NO_THROW(RemoteBaseUrl::require(QUrl(QStringLiteral("https://example.com"))));
}
