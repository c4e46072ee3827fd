/*
 * Makes self-signed certificates with OpenSSL, converts and checks those in DER or PEM form, and
 * turns a TLS configuration into gRPC credentials for either end. The credentials take PEM text,
 * so a certificate that comes as DER has to be converted first. OpenSSL objects are held by owning
 * pointers, so an early return on failure frees them.
 */
#include "goplugin/tls.h"

#include <cstdint>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <grpcpp/security/server_credentials.h>

namespace kyt::goplugin {
namespace {

// Binds an OpenSSL type to its free function at compile time, so the pointers below carry no extra
// state.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// Takes the oldest error off the thread's OpenSSL queue; the number is 0 if none was queued.
Error SslError(std::string_view what) {
  return Errorf("could not {}: OpenSSL error {}", what, ERR_get_error());
}

// The BIO keeps owning its buffer, so the text is copied out before the BIO goes.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// The certificate is its own issuer and subject in the context. The "hash" key identifier is
// computed from the subject's public key, so the key must be set before. X509_add_ext stores a
// copy, and -1 appends it.
bool AddExt(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

void KeepOpenSslStateUntilExit() {
  // Only the first initialisation decides; later ones find OpenSSL set up.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

Result<Certificate> GenerateCertificate() {
  PKey key(EVP_EC_gen("P-256"));
  if (!key) return Fail(SslError("generate a key"));
  Cert cert(X509_new());
  if (!cert) return Fail(SslError("make a certificate"));

  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  // 128 random bits of serial number, kept positive.
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return Fail(SslError("draw a serial number"));
  // Clears the sign bit: a first byte of 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  Bn bn(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!bn || BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return Fail(SslError("set the serial number"));
  }
  // A little slack for clock steps between the two processes.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30);
  // 10950 days, about a week short of thirty calendar years because leap days are not counted.
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), 365 * 30, 0, nullptr);

  // Points into the certificate, so it is filled in place and not freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // An issuer equal to the subject marks the certificate as self-signed; the name is copied, so it
  // must be complete by now.
  X509_set_issuer_name(cert.get(), name);
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return Fail(SslError("set the public key"));

  // Self-signed and trusted as its own root by the peer, hence CA with certificate signing.
  if (!AddExt(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExt(cert.get(), NID_key_usage,
              "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign") ||
      !AddExt(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth") ||
      !AddExt(cert.get(), NID_subject_alt_name, "DNS:localhost") ||
      !AddExt(cert.get(), NID_subject_key_identifier, "hash")) {
    return Fail(SslError("add the certificate extensions"));
  }
  // Comes after every field and extension, since the signature covers them all. Success returns
  // the signature's length, hence the test for zero or less.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    return Fail(SslError("sign the certificate"));
  }

  Certificate out;
  Bio certBio(BIO_new(BIO_s_mem()));
  Bio keyBio(BIO_new(BIO_s_mem()));
  if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    return Fail(SslError("write the certificate"));
  }
  out.certPem = BioText(certBio.get());
  out.keyPem = BioText(keyBio.get());
  // With a null output this only measures; the second call writes the bytes.
  int n = i2d_X509(cert.get(), nullptr);
  if (n <= 0) return Fail(SslError("encode the certificate"));
  out.der.resize(static_cast<size_t>(n));
  // A separate pointer, because i2d_X509 moves it past what it wrote.
  auto* p = reinterpret_cast<unsigned char*>(out.der.data());
  if (i2d_X509(cert.get(), &p) != n) return Fail(SslError("encode the certificate"));
  return out;
}

Result<std::string> CertificateDerToPem(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  if (der.size() > static_cast<size_t>(INT32_MAX)) return Fail("certificate too large");
  Cert cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 moves p past what it parsed, so trailing bytes are refused: a 690-byte certificate in
  // 700 bytes leaves p ten short of the end.
  if (!cert || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Fail("not a DER certificate");
  }
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) {
    return Fail(SslError("write the certificate"));
  }
  return BioText(bio.get());
}

Status CheckCertificatePem(std::string_view pem) {
  // BIO_new_mem_buf takes its length as an int. It reads the caller's text in place, which
  // therefore has to stay alive until parsing is done.
  if (pem.size() > static_cast<size_t>(INT32_MAX)) return Fail("certificate too large");
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Fail(SslError("read the certificate"));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // A failed parse leaves entries in the thread's error queue, which a later SslError would report
  // as its own cause.
  ERR_clear_error();
  if (!cert) return Fail("no PEM certificate found");
  return {};
}

std::shared_ptr<grpc::ServerCredentials> ServerCredentials(const TlsConfig* tls) {
  if (tls == nullptr) return grpc::InsecureServerCredentials();
  // The handshake fails for a client that shows no certificate or one that does not verify against
  // the root below.
  grpc::SslServerCredentialsOptions opts(
      GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  opts.pem_root_certs = tls->peerPem;
  opts.pem_key_cert_pairs.push_back({tls->own.keyPem, tls->own.certPem});
  return grpc::SslServerCredentials(opts);
}

std::shared_ptr<grpc::ChannelCredentials> ChannelCredentials(const TlsConfig* tls) {
  if (tls == nullptr) return grpc::InsecureChannelCredentials();
  grpc::SslCredentialsOptions opts;
  // Must not be empty, or gRPC falls back to its default roots. The name is checked as well:
  // DialPeer overrides it with kTlsServerName, since its targets are socket paths or IP addresses.
  opts.pem_root_certs = tls->peerPem;
  opts.pem_private_key = tls->own.keyPem;
  opts.pem_cert_chain = tls->own.certPem;
  return grpc::SslCredentials(opts);
}

}  // namespace kyt::goplugin
