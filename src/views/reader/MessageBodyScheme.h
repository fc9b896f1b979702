// The URL scheme message bodies are served under. It must be registered before the
// QApplication exists, so the program's main (and a test main) calls the function below.
#pragma once

#include <QByteArray>

namespace pelmar {

// "pelmar-message": path URLs of the form pelmar-message:/<random token>.
QByteArray messageBodyScheme();

// Registers the scheme with the web engine. Call once from main() before the
// QApplication is constructed; later calls do nothing.
void registerMessageBodyScheme();

// Whether the scheme is known to the web engine. Without it no HTML body can be shown
// safely, and the HTML view falls back to plain text.
bool isMessageBodySchemeRegistered();

} // namespace pelmar
