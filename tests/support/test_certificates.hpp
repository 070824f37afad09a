#pragma once

// Fresh keys and certificates for loopback TLS servers in tests: a
// self-signed one that no client trusts unless told to, and server
// certificates issued by such a one acting as a test root. Made anew for
// every call (EC P-256 keys, never written to disk by this code), so no
// private key is ever kept in the source tree.

#include <string>

namespace pixlatch::test {

struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

// A CA certificate valid from an hour ago for a day, with the subject
// alternative names IP 127.0.0.1 and DNS localhost: sound in every respect but
// that no public root vouches for it. It may also serve as a test root for
// issue_server_certificate. Throws std::runtime_error on failure.
TestCertificate make_self_signed_certificate();

// A server certificate (no CA) for IP 127.0.0.1 and DNS localhost, valid from
// an hour ago for a day, signed with `issuer`'s key: a client that trusts
// `issuer` accepts it. Throws std::runtime_error on failure.
TestCertificate issue_server_certificate(const TestCertificate& issuer);

}  // namespace pixlatch::test
