// The certificates our TLS connections trust: the system's store, read once per process
// (ahead of the first connection when the app asks) and shared by every IMAP and SMTP session.
#include "services/imap/TrustedCertificates.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <QThreadPool>

#include <condition_variable>
#include <mutex>

namespace pelmar {

namespace {

struct SystemStore
{
    std::mutex mutex;
    std::condition_variable readingEnded;
    bool reading = false;
    X509_STORE *store = nullptr; // kept for the life of the process once read
    int reads = 0;
};

SystemStore &systemStore()
{
    // Never destroyed: a read still running on a pool thread at exit must find it whole.
    static auto *instance = new SystemStore;
    return *instance;
}

// The paths and environment (SSL_CERT_FILE, SSL_CERT_DIR) OpenSSL's own default uses: the
// bundle is parsed now, the hashed folder is looked up per issuer while verifying.
X509_STORE *readSystemStore()
{
    X509_STORE *store = X509_STORE_new();
    if (store && X509_STORE_set_default_paths(store) != 1) {
        X509_STORE_free(store);
        store = nullptr;
    }
    ERR_clear_error();
    return store;
}

X509_STORE *sharedSystemStore()
{
    SystemStore &system = systemStore();
    std::unique_lock lock(system.mutex);
    if (system.reading) {
        system.readingEnded.wait(lock, [&] { return !system.reading; });
    } else if (!system.store) {
        system.reading = true;
        lock.unlock();
        X509_STORE *read = readSystemStore();
        lock.lock();
        system.store = read;
        ++system.reads;
        system.reading = false;
        system.readingEnded.notify_all();
    }
    // A failed read is tried again by the next connection.
    if (system.store)
        X509_STORE_up_ref(system.store);
    return system.store;
}

// The system's certificates and the folder it looks issuers up in, plus one more file:
// the system's are taken by reference from the shared store rather than parsed again.
X509_STORE *withExtraFile(X509_STORE *system, const QString &extraCAFile)
{
    X509_STORE *store = X509_STORE_new();
    if (!store)
        return nullptr;
    bool loaded = true;
    if (STACK_OF(X509) *certificates = X509_STORE_get1_all_certs(system)) {
        for (int i = 0; loaded && i < sk_X509_num(certificates); ++i)
            loaded = X509_STORE_add_cert(store, sk_X509_value(certificates, i)) == 1;
        sk_X509_pop_free(certificates, X509_free);
    }
    if (loaded) {
        X509_LOOKUP *folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
        loaded = folder && X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT) == 1;
    }
    if (loaded)
        loaded = X509_STORE_load_file(store, extraCAFile.toLocal8Bit().constData()) == 1;
    ERR_clear_error();
    if (!loaded) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

} // namespace

void TrustedCertificates::prepare()
{
    {
        SystemStore &system = systemStore();
        const std::lock_guard lock(system.mutex);
        if (system.store || system.reading)
            return;
    }
    QThreadPool::globalInstance()->start([] {
        if (X509_STORE *store = sharedSystemStore())
            X509_STORE_free(store);
    });
}

x509_store_st *TrustedCertificates::store(const QString &extraCAFile)
{
    X509_STORE *system = sharedSystemStore();
    if (!system || extraCAFile.isEmpty())
        return system;
    X509_STORE *combined = withExtraFile(system, extraCAFile);
    X509_STORE_free(system);
    return combined;
}

int TrustedCertificates::systemReads()
{
    SystemStore &system = systemStore();
    const std::lock_guard lock(system.mutex);
    return system.reads;
}

} // namespace pelmar
