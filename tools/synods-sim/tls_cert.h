// The simulator's HTTPS certificate: made at start, or read from files, with the
// fingerprint that hosts pin. The only code here that uses OpenSSL directly.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>

namespace synods_sim {

struct Certificate {
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, &X509_free};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
};

// A self-signed ECDSA P-256 certificate for IP 127.0.0.1, IP ::1 and DNS localhost, valid
// from an hour ago for a year. Nothing, with the reason in *problem, on failure.
std::optional<Certificate> make_certificate(std::string* problem);

// A certificate and its private key from PEM files.
std::optional<Certificate> load_certificate(const std::string& cert_file,
                                            const std::string& key_file, std::string* problem);

// SHA-256 over the certificate's DER bytes, as 32 upper-case hex pairs joined by colons.
std::string fingerprint(X509* cert);

// Writes the certificate (not the key) as PEM.
bool write_certificate(X509* cert, const std::string& path, std::string* problem);

}  // namespace synods_sim
