// The HTTPS certificate, made at start or read from files, and its fingerprint.
#include "tls_cert.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace synods_sim {
namespace {

// X509_gmtime_adj below takes its offset in seconds, so both constants are in seconds.
constexpr long kHour = 60 * 60;
constexpr long kYear = 365 * 24 * kHour;

using FilePtr = std::unique_ptr<FILE, decltype(&std::fclose)>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)>;
using SerialPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// OpenSSL's reason for the last failure, after `what`.
void describe_failure(std::string* problem, const std::string& what) {
    char reason[256] = "";
    // ERR_get_error takes the oldest entry off this thread's OpenSSL error queue; the _n form cuts
    // the text to the buffer and ends it with a null.
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    *problem = what + ": " + reason;
}

bool add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject because it signs itself. The "hash" key
    // identifier is computed from the subject's public key, so the key must be set before that
    // extension is added.
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    const ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value),
                                 &X509_EXTENSION_free);
    // X509_add_ext appends (-1) a copy, so `extension` still owns and frees its own object.
    return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

bool set_random_serial(X509* cert) {
    const SerialPtr serial(BN_new(), &BN_free);
    // Writes 64 random bits straight into the certificate's own serial field, so nothing has to be
    // handed over or freed here.
    return serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
           BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert));
}

bool fill_certificate(Certificate& out) {
    X509* cert = out.cert.get();
    X509_NAME* name = X509_get_subject_name(cert);
    const auto* common_name = reinterpret_cast<const unsigned char*>("synods-sim");
    // The order of this chain matters: the subject is filled before it is copied as issuer, the
    // public key is set before its hash is taken, and signing comes last because the signature
    // covers the rest. Version 2 is the encoding of X.509 v3, which extensions need. The end date
    // is a year less an hour from now, so with the start an hour back the span is exactly 365
    // days.
    return X509_set_version(cert, 2) == 1 && set_random_serial(cert) &&
           X509_gmtime_adj(X509_getm_notBefore(cert), -kHour) &&
           X509_gmtime_adj(X509_getm_notAfter(cert), kYear - kHour) &&
           X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, common_name, -1, -1, 0) == 1 &&
           X509_set_issuer_name(cert, name) == 1 && X509_set_pubkey(cert, out.key.get()) == 1 &&
           add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost") &&
           add_extension(cert, NID_basic_constraints, "critical,CA:FALSE") &&
           add_extension(cert, NID_ext_key_usage, "serverAuth") &&
           add_extension(cert, NID_subject_key_identifier, "hash") &&
           X509_sign(cert, out.key.get(), EVP_sha256()) > 0;
}

}  // namespace

std::optional<Certificate> make_certificate(std::string* problem) {
    Certificate out;
    out.key.reset(EVP_EC_gen("P-256"));
    out.cert.reset(X509_new());
    // Both objects must exist before fill_certificate, which uses them unchecked; on failure `out`
    // frees whichever was made.
    if (!out.key || !out.cert || !fill_certificate(out)) {
        describe_failure(problem, "cannot make a certificate");
        return std::nullopt;
    }
    return out;
}

std::optional<Certificate> load_certificate(const std::string& cert_file,
                                            const std::string& key_file, std::string* problem) {
    Certificate out;
    // A file that cannot be opened or parsed leaves its pointer null, which the joint check below
    // catches. With no callback given, OpenSSL asks for an encrypted key's passphrase on the
    // terminal.
    if (const FilePtr file{std::fopen(cert_file.c_str(), "r"), &std::fclose}) {
        out.cert.reset(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    }
    if (const FilePtr file{std::fopen(key_file.c_str(), "r"), &std::fclose}) {
        out.key.reset(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    }
    if (!out.cert || !out.key || X509_check_private_key(out.cert.get(), out.key.get()) != 1) {
        describe_failure(problem,
                         "cannot use the certificate " + cert_file + " with the key " + key_file);
        return std::nullopt;
    }
    return out;
}

std::string fingerprint(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Failure gives an empty string. Otherwise the bytes 0A FF would read "0A:FF", and the 32
    // bytes of SHA-256 give 95 characters.
    if (X509_digest(cert, EVP_sha256(), digest, &length) != 1) return {};
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        if (i > 0) out += ':';
        out += pair;
    }
    return out;
}

bool write_certificate(X509* cert, const std::string& path, std::string* problem) {
    FilePtr file(std::fopen(path.c_str(), "w"), &std::fclose);
    // When this fails, `file` keeps the handle and closes it; otherwise release() below gives it
    // up, so it is not closed twice.
    const bool written = file && PEM_write_X509(file.get(), cert) == 1;
    // Closed here, so that a failing last write counts too.
    if (!written || std::fclose(file.release()) != 0) {
        describe_failure(problem, "cannot write the certificate to " + path);
        return false;
    }
    return true;
}

}  // namespace synods_sim
