#include "support/test_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace pixlatch::test {
namespace {

template <auto free_function>
struct Deleter {
  template <class T>
  void operator()(T* pointer) const {
    free_function(pointer);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Memory = std::unique_ptr<BIO, Deleter<BIO_free>>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "an extension");
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  require(added == 1, "adding an extension");
}

std::string text_of(BIO* memory) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(memory, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

Certificate read_certificate(const std::string& pem) {
  Memory text(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  require(text != nullptr, "BIO_new_mem_buf");
  Certificate certificate(PEM_read_bio_X509(text.get(), nullptr, nullptr, nullptr));
  require(certificate != nullptr, "reading the issuer's certificate");
  return certificate;
}

Key read_key(const std::string& pem) {
  Memory text(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  require(text != nullptr, "BIO_new_mem_buf");
  Key key(PEM_read_bio_PrivateKey(text.get(), nullptr, nullptr, nullptr));
  require(key != nullptr, "reading the issuer's key");
  return key;
}

enum class Role { certificate_authority, server };

// A certificate for a fresh key, signed by `issuer` with `issuer_key`, or by
// itself when `issuer` is null.
TestCertificate make_certificate(const char* common_name, Role role, X509* issuer, EVP_PKEY* issuer_key) {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");

  Certificate certificate(X509_new());
  require(certificate != nullptr, "X509_new");
  require(X509_set_version(certificate.get(), X509_VERSION_3) == 1, "the version");
  unsigned char serial_bytes[16];
  require(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "the serial number");
  serial_bytes[0] &= 0x7F;  // positive
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  require(serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate.get())) != nullptr,
          "the serial number");
  BN_free(serial);
  require(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr, "the start of validity");
  require(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600) != nullptr, "the end of validity");

  X509_NAME* name = X509_get_subject_name(certificate.get());
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                                     -1, -1, 0) == 1,
          "the subject");
  X509* signer = issuer != nullptr ? issuer : certificate.get();
  require(X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)) == 1, "the issuer");
  require(X509_set_pubkey(certificate.get(), key.get()) == 1, "the public key");
  if (role == Role::certificate_authority) {
    add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature,keyCertSign");
  } else {
    add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
  }
  add_extension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
  add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) add_extension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
  add_extension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  require(X509_sign(certificate.get(), issuer_key != nullptr ? issuer_key : key.get(), EVP_sha256()) > 0, "signing");

  Memory certificate_pem(BIO_new(BIO_s_mem()));
  Memory key_pem(BIO_new(BIO_s_mem()));
  require(certificate_pem && key_pem, "BIO_new");
  require(PEM_write_bio_X509(certificate_pem.get(), certificate.get()) == 1, "writing the certificate");
  require(PEM_write_bio_PrivateKey(key_pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing the key");
  return {text_of(certificate_pem.get()), text_of(key_pem.get())};
}

}  // namespace

TestCertificate make_self_signed_certificate() {
  return make_certificate("Pixlatch loopback test", Role::certificate_authority, nullptr, nullptr);
}

TestCertificate issue_server_certificate(const TestCertificate& issuer) {
  const Certificate issuer_certificate = read_certificate(issuer.certificate_pem);
  const Key issuer_key = read_key(issuer.private_key_pem);
  return make_certificate("Pixlatch loopback server", Role::server, issuer_certificate.get(), issuer_key.get());
}

}  // namespace pixlatch::test
