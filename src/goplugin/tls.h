// Automatic mutual TLS of the plug-in protocol: each side makes a throw-away self-signed
// certificate for "localhost" and trusts exactly the one certificate the other side announced.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>

#include "utils/error.h"

namespace kyt::goplugin {

// OpenSSL frees its state at exit by default, while gRPC's threads may still be using it (its
// thread keys go first). Each end of the protocol calls this before it touches OpenSSL, so the
// state stays until the process is gone.
void KeepOpenSslStateUntilExit();

struct Certificate {
  std::string certPem;
  std::string keyPem;
  std::string der;
};

// A fresh ECDSA P-256 key and a self-signed certificate valid for "localhost", usable by both the
// server and the client end of a connection.
Result<Certificate> GenerateCertificate();

// PEM of one DER certificate; fails when the bytes are not a certificate.
Result<std::string> CertificateDerToPem(std::string_view der);
// Succeeds when the text holds at least one PEM certificate and nothing unreadable before it.
Status CheckCertificatePem(std::string_view pem);

// Our certificate plus the one certificate of the peer that we accept.
struct TlsConfig {
  Certificate own;
  std::string peerPem;
};

// Server end: presents our certificate and requires the peer's; plain when `tls` is null.
std::shared_ptr<grpc::ServerCredentials> ServerCredentials(const TlsConfig* tls);
// Client end: presents our certificate and accepts only the peer's, for the name "localhost".
std::shared_ptr<grpc::ChannelCredentials> ChannelCredentials(const TlsConfig* tls);

// The name both ends put into and check in the certificates.
inline constexpr std::string_view kTlsServerName = "localhost";

}  // namespace kyt::goplugin
