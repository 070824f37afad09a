#pragma once

// A fresh key and a self-signed certificate for loopback TLS servers in tests.
// Made anew for every call (an EC P-256 key, never written to disk by this
// code), so no private key is ever kept in the source tree.

#include <string>

namespace pixlatch::test {

struct SelfSignedCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

// A CA certificate valid from an hour ago for a day, with the subject
// alternative names IP 127.0.0.1 and DNS localhost: sound in every respect but
// that no public root vouches for it. Throws std::runtime_error on failure.
SelfSignedCertificate make_self_signed_certificate();

}  // namespace pixlatch::test
