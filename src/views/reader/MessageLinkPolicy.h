// Which links of a message body may leave the program, and the one place that hands them
// to the desktop; both body views decide through it.
#pragma once

#include <QUrl>

#include <functional>

namespace pelmar {

// Hands a URL to the desktop's handler for it. Injectable so tests can see what would
// have been opened without opening anything.
using LinkOpener = std::function<void(const QUrl &)>;

class MessageLinkPolicy
{
public:
    MessageLinkPolicy() = delete;

    // Only web and mail links: any other scheme (file, javascript, data, a custom handler
    // the desktop knows …) would let a message start local programs or read local files.
    static bool opensExternally(const QUrl &url);

    // QDesktopServices::openUrl.
    static LinkOpener desktopOpener();

    // Opens `url` through `opener` when opensExternally allows it; true when it did.
    static bool open(const LinkOpener &opener, const QUrl &url);
};

} // namespace pelmar
