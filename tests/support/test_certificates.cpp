/*
 * Builds a small certificate hierarchy in memory with OpenSSL, then hands it out as PEM text or
 * files. Constructing the authority draws a key and signs its own certificate; certify reuses that
 * key and certificate to issue server certificates, each with a fresh key, and writeFiles saves
 * the results. Both kinds start in newCertificate, after which the caller sets the issuer, adds
 * extensions and signs, in that order, because the signature covers all that precedes it. An
 * OpenSSL step that fails throws through require.
 */
#include "tests/support/test_certificates.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace ml::testing {
namespace {

// In seconds, relative to now. The start lies 3600 s in the past, so a verifier whose clock runs a
// little behind still accepts a new certificate.
constexpr long kValidBefore = 60 * 60;
constexpr long kValidAfter = 24 * 60 * 60;

void require(bool done, const char* step) {
  if (!done) throw std::runtime_error(std::string("test certificates: ") + step);
}

// The deleter travels inside the shared_ptr, so the class can hold the key while its header sees
// only OpenSSL's forward declarations.
std::shared_ptr<EVP_PKEY> newKey() {
  std::shared_ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
  require(key != nullptr, "generate a key");
  return key;
}

// `write` receives a memory BIO and must return 1 on success. BIO_get_mem_data lends a pointer
// into that BIO, so the text is copied out before the BIO is freed.
template <class Write>
std::string pemOf(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  require(bio != nullptr && write(bio.get()) == 1, "write PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// `signer` is the issuer in the context and `certificate` the subject; the authority passes itself
// as both. Identifier extensions are computed from these two, so the subject's public key must
// already be set. X509_add_ext stores a copy, which is why the extension is freed here.
void addExtension(X509* certificate, X509* signer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, signer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1,
          "add an extension");
  X509_EXTENSION_free(extension);
}

// A version 3 certificate for `key` named `commonName`, with a random serial number; the
// authority that signs it is the caller's to name.
std::shared_ptr<X509> newCertificate(EVP_PKEY* key, const std::string& commonName) {
  std::shared_ptr<X509> certificate(X509_new(), &X509_free);
  require(certificate != nullptr, "make a certificate");
  unsigned char serial[16];
  require(RAND_bytes(serial, sizeof serial) == 1, "draw a serial number");
  serial[0] &= 0x7F;  // positive
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  require(number != nullptr &&
              BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr,
          "set the serial number");
  BN_free(number);
  // This name belongs to the certificate: adding an entry edits it in place, and it must not be
  // freed.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  require(X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kValidBefore) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValidAfter) != nullptr &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                         -1, -1, 0) == 1 &&
              X509_set_pubkey(certificate.get(), key) == 1,
          "fill in a certificate");
  return certificate;
}

std::string alternativeNameOf(const std::string& name) {
  in_addr v4{};
  in6_addr v6{};
  const bool address =
      ::inet_pton(AF_INET, name.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, name.c_str(), &v6) == 1;
  return (address ? "IP:" : "DNS:") + name;
}

// The temporary stream is flushed and closed at the end of its statement, before chmod, which sets
// the exact mode whatever the umask. If no file could be created, chmod fails and this throws.
void writeFile(const std::string& path, const std::string& contents, mode_t mode) {
  std::ofstream(path) << contents;
  require(::chmod(path.c_str(), mode) == 0, "set a file's mode");
}

}  // namespace

TestAuthority::TestAuthority() : key_(newKey()) {
  authority_ = newCertificate(key_.get(), "Marrowlinden test authority");
  X509* authority = authority_.get();
  require(X509_set_issuer_name(authority, X509_get_subject_name(authority)) == 1,
          "name the authority");
  addExtension(authority, authority, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(authority, authority, NID_key_usage, "critical,keyCertSign,cRLSign");
  // "hash" derives the identifier from the authority's public key. The "keyid:always" extension in
  // certify copies it and would fail without it.
  addExtension(authority, authority, NID_subject_key_identifier, "hash");
  // X509_sign returns the signature's length, not 1, hence the comparison with zero.
  require(X509_sign(authority, key_.get(), EVP_sha256()) > 0, "sign the authority");
  certificate_ = pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, authority); });
}

// The first name also becomes the common name, so an empty list is refused before front() is
// called.
ServerCredentials TestAuthority::certify(const std::vector<std::string>& names) const {
  require(!names.empty(), "a server certificate needs a name");
  const auto key = newKey();
  const auto certificate = newCertificate(key.get(), names.front());
  X509* server = certificate.get();
  require(X509_set_issuer_name(server, X509_get_subject_name(authority_.get())) == 1,
          "name the authority");
  std::string alternativeNames;
  for (const auto& name : names) {
    alternativeNames += (alternativeNames.empty() ? "" : ",") + alternativeNameOf(name);
  }
  addExtension(server, authority_.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server, authority_.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(server, authority_.get(), NID_ext_key_usage, "serverAuth");
  addExtension(server, authority_.get(), NID_subject_alt_name, alternativeNames);
  addExtension(server, authority_.get(), NID_authority_key_identifier, "keyid:always");
  require(X509_sign(server, key_.get(), EVP_sha256()) > 0, "sign a server certificate");
  return ServerCredentials{
      pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, server); }), pemOf([&](BIO* bio) {
        // The null cipher leaves the key unencrypted, so a server can load it without a
        // passphrase.
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
      })};
}

// With directory "/tmp/d" and stem "a", the key goes to "/tmp/d/a-key.pem". The directory must
// exist; distinct stems keep several servers' files apart.
CredentialFiles TestAuthority::writeFiles(const std::string& directory, const std::string& stem,
                                          const ServerCredentials& credentials) const {
  const CredentialFiles files{directory + "/" + stem + "-authority.pem",
                              directory + "/" + stem + "-certificate.pem",
                              directory + "/" + stem + "-key.pem"};
  writeFile(files.authority, certificate_, 0644);
  writeFile(files.certificate, credentials.certificate, 0644);
  writeFile(files.key, credentials.key, 0600);
  return files;
}

}  // namespace ml::testing
