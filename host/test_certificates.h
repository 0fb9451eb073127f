#pragma once

// A test certificate authority and a lobby certificate signed by it, so that
// clients can verify the host's HTTPS lobby by trusting one CA file.

#include <string>

namespace qorvan::host {

struct TestCertificateFiles {
    std::string caCertificate;      // <dir>/ca.pem
    std::string caKey;              // <dir>/ca-key.pem, mode 0600
    std::string serverCertificate;  // <dir>/server.pem: the server certificate, then the CA
    std::string serverKey;          // <dir>/server-key.pem, mode 0600
};

TestCertificateFiles TestCertificatePaths(const std::string& directory);

enum class CertificateResult {
    Reused,         // both were there and still good
    CreatedServer,  // the CA was kept, the server certificate made anew
    CreatedAll,     // a new CA and a new server certificate
    Failed,
};

// Makes sure `directory` holds a CA and a server certificate for "localhost",
// 127.0.0.1 and ::1 signed by it, each valid for a year (EC P-256 keys,
// SHA-256 signatures). Good files are reused; missing, unreadable, mismatched
// or soon-expiring ones are replaced. Hosts starting at the same moment take
// turns through a lock file. On failure `*error` says why.
CertificateResult EnsureTestCertificates(const std::string& directory, TestCertificateFiles* files,
                                         std::string* error);

}  // namespace qorvan::host
