#pragma once

// Certificates a test makes for itself at run time, so that no key is ever committed: an
// authority of its own and server certificates it signs, as PEM text or files.

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

namespace ml::testing {

struct ServerCredentials {
  std::string certificate;  // PEM
  std::string key;          // PEM, unencrypted
};

// Where writeFiles put an authority's certificate and a server's credentials.
struct CredentialFiles {
  std::string authority;
  std::string certificate;
  std::string key;  // mode 0600
};

class TestAuthority {
 public:
  // A fresh key and a self-signed authority certificate, valid from an hour ago for a day.
  TestAuthority();

  const std::string& certificate() const { return certificate_; }

  // A server certificate for `names`, host names or IP addresses, signed by this authority.
  ServerCredentials certify(const std::vector<std::string>& names) const;

  // The authority's certificate and `credentials` as files in `directory`, under `stem`.
  CredentialFiles writeFiles(const std::string& directory, const std::string& stem,
                             const ServerCredentials& credentials) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<X509> authority_;
  std::string certificate_;
};

}  // namespace ml::testing
