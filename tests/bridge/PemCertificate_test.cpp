#include "bridge/PemCertificate.h"

#include <gtest/gtest.h>

#include <string>

namespace homepanel {
namespace {

// A self-signed EC certificate, as openssl writes it.
const std::string kCertificate = "-----BEGIN CERTIFICATE-----\n"
                                 "MIIBejCCASGgAwIBAgIUVY47m+o+b99u3/5aI8KNh7RKilYwCgYIKoZIzj0EAwIw\n"
                                 "EjEQMA4GA1UEAwwHdGVzdCBjYTAgFw0yNjEyMTUxNjI3NTdaGA8yMTI2MTEyMTE2\n"
                                 "Mjc1N1owEjEQMA4GA1UEAwwHdGVzdCBjYTBZMBMGByqGSM49AgEGCCqGSM49AwEH\n"
                                 "A0IABH7J3ooR17IbozrbLt0hn2BHkBKv5k5AaGFXFuCubNxsI+ijizpJPirMmEmL\n"
                                 "IeU1OH24JCFw2GiXpd3PaL59RIyjUzBRMB0GA1UdDgQWBBS8z2cC9umZFTbgOydb\n"
                                 "V78SPxJhhDAfBgNVHSMEGDAWgBS8z2cC9umZFTbgOydbV78SPxJhhDAPBgNVHRMB\n"
                                 "Af8EBTADAQH/MAoGCCqGSM49BAMCA0cAMEQCIBRhf1ZKfXysCHVjs4nuvn1mrN6x\n"
                                 "ulujOGpNWPARhO5sAiBmpxwDE1xoVqT6+LiGoRQLdejbXxn4jfBy7FPTM9bgKw==\n"
                                 "-----END CERTIFICATE-----\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

struct PemCase {
    const char* name;
    std::string bytes;
    bool holdsCertificate;
};

void PrintTo(const PemCase& c, std::ostream* os)
{
    *os << c.name;
}

class PemCertificateTest : public testing::TestWithParam<PemCase> {};

TEST_P(PemCertificateTest, Judges)
{
    EXPECT_EQ(HoldsPemCertificate(GetParam().bytes), GetParam().holdsCertificate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PemCertificateTest,
    testing::Values(
        PemCase{"OneCertificate", kCertificate, true},
        PemCase{"CrLfLineEnds", Replaced(Replaced(kCertificate, "\n", "\r\n"), "w\n", "w\r\n"), true},
        PemCase{"TextAroundIt", "Issuer: test ca\n" + kCertificate + "trailing words\n", true},
        PemCase{"BundleWithABrokenFirstBlock",
                "-----BEGIN CERTIFICATE-----\nnot*base64\n-----END CERTIFICATE-----\n" + kCertificate, true},
        PemCase{"Empty", "", false}, PemCase{"PlainText", "this is not a certificate\n", false},
        PemCase{"PrivateKeyOnly",
                "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49\n-----END PRIVATE KEY-----\n", false},
        PemCase{"NoEndLine", Replaced(kCertificate, "-----END CERTIFICATE-----\n", ""), false},
        PemCase{"EmptyBlock", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", false},
        PemCase{"NotBase64", Replaced(kCertificate, "MIIBej", "MII*ej"), false},
        // Still base64, but a line short: the DER length no longer fits.
        PemCase{"LineMissing",
                Replaced(kCertificate, "EjEQMA4GA1UEAwwHdGVzdCBjYTAgFw0yNjEyMTUxNjI3NTdaGA8yMTI2MTEyMTE2\n", ""),
                false},
        PemCase{"Base64OfText", "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQh\n-----END CERTIFICATE-----\n", false},
        PemCase{"DerWithoutPem", std::string("\x30\x03\x02\x01\x05", 5), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace homepanel
