#pragma once
// Whether a CA file's bytes hold a certificate: libmosquitto only finds out
// when it dials the broker, and then says "A TLS error occurred." on every
// retry. Checked at start instead, without a TLS library: at least one
// "-----BEGIN CERTIFICATE-----" block whose base64 decodes to a DER sequence
// of exactly the decoded length. The signature and the fields are left to
// OpenSSL when it connects.
#include <string_view>

namespace homepanel {

bool HoldsPemCertificate(std::string_view bytes);

}  // namespace homepanel
