// The system's trusted certificates are read once per process and shared: by connections
// with and without an extra CA file, and by a read started ahead of time.
#include "ScriptedIMAPServer.h"

#include "services/imap/TrustedCertificates.h"

#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

using namespace pelmar;

namespace {

int certificateCount(X509_STORE *store)
{
    STACK_OF(X509) *certificates = X509_STORE_get1_all_certs(store);
    const int count = certificates ? sk_X509_num(certificates) : -1;
    sk_X509_pop_free(certificates, X509_free);
    return count;
}

TEST(TrustedCertificates, TheSystemStoreIsReadOnceAndSharedByEveryTrustSetting)
{
    TrustedCertificates::prepare();
    X509_STORE *system = TrustedCertificates::store();
    ASSERT_NE(system, nullptr);
    X509_STORE *again = TrustedCertificates::store();
    EXPECT_EQ(again, system);
    X509_STORE *withFake = TrustedCertificates::store(test::FakeCertificates::shared().caFile());
    ASSERT_NE(withFake, nullptr);
    EXPECT_NE(withFake, system);
    // The extra file adds its CA to everything the system trusts.
    EXPECT_EQ(certificateCount(withFake), certificateCount(system) + 1);
    TrustedCertificates::prepare();
    EXPECT_EQ(TrustedCertificates::systemReads(), 1);
    X509_STORE_free(withFake);
    X509_STORE_free(again);
    X509_STORE_free(system);
}

TEST(TrustedCertificates, AnExtraFileThatCannotBeReadTrustsNothing)
{
    EXPECT_EQ(TrustedCertificates::store(QStringLiteral("/nonexistent/ca.pem")), nullptr);
    EXPECT_EQ(TrustedCertificates::systemReads(), 1);
}

} // namespace
