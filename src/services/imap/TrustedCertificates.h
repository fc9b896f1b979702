// The certificates our TLS connections trust: the system's store, read once per process
// (ahead of the first connection when the app asks) and shared by every IMAP and SMTP session.
#pragma once

#include <QString>

struct x509_store_st;

namespace pelmar {

// Parsing the system's CA bundle is most of a first connection's own work, and gives the
// same answer every time: it is done once, and every connection holds a reference to the
// one store. Verification itself (chain, host name) stays with each connection.
class TrustedCertificates
{
public:
    // Starts reading the system's trusted certificates on a pool thread unless they are
    // read or being read, and returns at once. Safe from any thread, the GUI thread included.
    static void prepare();

    // The system's trusted certificates, with those of `extraCAFile` added when it is given:
    // a new reference for the caller to free (X509_STORE_free), or null when they cannot be
    // read. Waits for a read under way and reads them itself when none was started, so it
    // belongs on a connection's thread, never the GUI thread.
    static x509_store_st *store(const QString &extraCAFile = {});

    // How many times this process has read the system's certificates: at most one once a
    // read has succeeded.
    static int systemReads();
};

} // namespace pelmar
