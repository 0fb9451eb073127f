/*
 * Keeps a development CA and a localhost server certificate in a directory, reusing good files and
 * replacing the rest. EnsureTestCertificates holds a lock file while it works. It reads each key
 * and certificate with ReadKey and ReadCertificate and judges them with UsableCa and UsableServer.
 * A CA that fails is remade along with the server certificate, since the old server certificate
 * would no longer chain to it; otherwise only a failing server certificate is remade under the
 * kept CA. MakeCertificate builds EC P-256 keys and SHA-256 signed certificates, and WriteFile
 * puts every file in place through a temporary file and a rename.
 */
#include "host/test_certificates.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/logging_setup.h"

namespace qorvan::host {
namespace {

// A year of 365 days (31,536,000 seconds), added to the current time for each certificate's
// notAfter.
constexpr long kValidSeconds = 365L * 24 * 3600;
// A certificate this close to its end is replaced, so a host started today
// still serves tomorrow.
constexpr long kRenewBeforeSeconds = 24L * 3600;
// Clocks of a client and a host a little apart still agree on "valid now".
constexpr long kBackdateSeconds = 3600;

// Goes into the O entry of every subject, CA and server alike.
const char* const kOrganization = "qorvan-host (development only)";
// Subject alternative names in OpenSSL's config syntax. UsableServer checks these same three
// names, so a change here must be matched there, or every run would remake the server certificate.
const char* const kServerNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

// Deleter for Owned: unique_ptr picks the overload by pointer type, so one deleter type serves
// every Owned<T> below.
struct OpenSslFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, OpenSslFree>;

// Either member may be null after a failed read or make, and UsableCa and UsableServer treat that
// as unusable.
struct KeyAndCertificate {
    Owned<EVP_PKEY> key;
    Owned<X509> certificate;
};

// The latest OpenSSL error, or `fallback` when the library recorded none.
std::string OpenSslError(const char* fallback) {
    // ERR_get_error pops the oldest queued error. The clear drops the rest, so a later message
    // does not report them.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return fallback;
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return std::string(fallback) + " (" + text + ")";
}

// Refuses encrypted keys instead of prompting on the terminal.
int NoPassword(char*, int, int, void*) {
    // A password length of 0 makes reading an encrypted key fail instead of blocking on input, so
    // ReadKey yields null and the key is replaced.
    return 0;
}

Owned<X509> ReadCertificate(const std::string& path) {
    // A missing or unreadable file gives a null BIO and so a null certificate, which counts as
    // unusable rather than as an error.
    Owned<BIO> bio(BIO_new_file(path.c_str(), "r"));
    Owned<X509> certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, NoPassword, nullptr)
                                : nullptr);
    // A failed parse leaves errors queued; clearing them keeps them out of a later OpenSslError
    // message.
    ERR_clear_error();
    return certificate;
}

Owned<EVP_PKEY> ReadKey(const std::string& path) {
    Owned<BIO> bio(BIO_new_file(path.c_str(), "r"));
    Owned<EVP_PKEY> key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassword, nullptr)
                            : nullptr);
    ERR_clear_error();
    return key;
}

// True when notBefore has passed and notAfter lies more than a day ahead. Example: notAfter 20
// hours away fails, since renewAt is 24 hours ahead, while 30 hours away passes. X509_cmp_time
// returns 0 on error, which fails both tests.
bool ValidLongEnough(X509* certificate) {
    time_t renewAt = std::time(nullptr) + kRenewBeforeSeconds;
    return X509_cmp_time(X509_get0_notBefore(certificate), nullptr) < 0 &&
           X509_cmp_time(X509_get0_notAfter(certificate), &renewAt) > 0;
}

// A null key or certificate short-circuits before any OpenSSL call. X509_check_ca must report the
// certificate as a CA (1 or more), and its key must match.
bool UsableCa(const KeyAndCertificate& ca) {
    return ca.key && ca.certificate &&
           X509_check_private_key(ca.certificate.get(), ca.key.get()) == 1 &&
           X509_check_ca(ca.certificate.get()) >= 1 && ValidLongEnough(ca.certificate.get());
}

// Called only after the CA passed UsableCa, so ca.certificate is non-null. The issuer name and the
// CA's signature are both checked, so a certificate from a replaced CA fails.
bool UsableServer(const KeyAndCertificate& server, const KeyAndCertificate& ca) {
    X509* certificate = server.certificate.get();
    const bool usable = server.key && certificate &&
                        X509_check_private_key(certificate, server.key.get()) == 1 &&
                        X509_check_issued(ca.certificate.get(), certificate) == X509_V_OK &&
                        X509_verify(certificate, X509_get0_pubkey(ca.certificate.get())) == 1 &&
                        ValidLongEnough(certificate) &&
                        X509_check_host(certificate, "localhost", 0, 0, nullptr) == 1 &&
                        X509_check_ip_asc(certificate, "127.0.0.1", 0) == 1 &&
                        X509_check_ip_asc(certificate, "::1", 0) == 1;
    ERR_clear_error();
    return usable;
}

// X509V3_EXT_conf_nid parses `value` against `context`, which lets values such as "hash" and
// "keyid:always" read the subject and issuer. The extension is appended at the end, and the local
// copy is freed on return.
bool AddExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
    Owned<X509_EXTENSION> extension(
        X509V3_EXT_conf_nid(nullptr, context, nid, const_cast<char*>(value)));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// A certificate for `key`, signed by `issuer` (itself when null).
bool MakeCertificate(const char* commonName,
                     const std::vector<std::pair<int, const char*>>& extensions,
                     const KeyAndCertificate* issuer, KeyAndCertificate* made, std::string* error) {
    // Every call makes a fresh key, so a remade certificate never keeps an old key. A null from
    // any of these three calls is caught just below.
    made->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    made->certificate.reset(X509_new());
    Owned<BIGNUM> serial(BN_new());
    X509* certificate = made->certificate.get();
    if (!made->key || !certificate || !serial) {
        *error = OpenSslError("cannot make a key");
        return false;
    }
    X509_NAME* subject = X509_get_subject_name(certificate);
    // The steps chain with &&, so the first failure skips the rest. A 127-bit random serial is
    // below 2^127, hence positive. notBefore lies kBackdateSeconds back and notAfter kValidSeconds
    // ahead.
    bool ok = X509_set_version(certificate, X509_VERSION_3) == 1 &&
              BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr &&
              X509_gmtime_adj(X509_getm_notBefore(certificate), -kBackdateSeconds) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(certificate), kValidSeconds) != nullptr &&
              X509_set_pubkey(certificate, made->key.get()) == 1 &&
              X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>(kOrganization), -1,
                                         -1, 0) == 1 &&
              X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                         0) == 1;
    // With no issuer the certificate is self-signed: its own subject becomes the issuer name and
    // its own key signs it.
    X509* issuerCertificate = issuer ? issuer->certificate.get() : certificate;
    // This must come after the subject entries above, because a self-signed certificate copies its
    // own subject here.
    ok = ok && X509_set_issuer_name(certificate, X509_get_subject_name(issuerCertificate)) == 1;
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Set after the public key is in place, so "hash" can digest it. "keyid:always" reads the
    // issuer's subject key identifier, which is why the CA is made with one.
    X509V3_set_ctx(&context, issuerCertificate, certificate, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        ok = ok && AddExtension(certificate, &context, nid, value);
    }
    EVP_PKEY* signingKey = issuer ? issuer->key.get() : made->key.get();
    // Signing comes last, after every extension, because any later change would void the
    // signature.
    ok = ok && X509_sign(certificate, signingKey, EVP_sha256()) > 0;
    if (!ok) {
        *error = OpenSslError("cannot make a certificate");
    }
    return ok;
}

// Writes through a temporary file and a rename, so a reader never sees half a
// file; `mode` holds regardless of the umask.
bool WriteFile(const std::string& path, mode_t mode, const std::function<bool(BIO*)>& write,
               std::string* error) {
    // A fixed temporary name is enough because EnsureTestCertificates' directory lock keeps
    // writers apart. A file left by an interrupted run is removed first so that O_EXCL does not
    // refuse.
    const std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    // O_EXCL with O_NOFOLLOW refuses to open through a link placed at the temporary name.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        *error = "cannot create '" + temporary + "': " + std::strerror(errno);
        return false;
    }
    // open applies the umask to `mode`; fchmod then sets it exactly.
    bool ok = ::fchmod(fd, mode) == 0;
    {
        // BIO_NOCLOSE leaves the descriptor open when the BIO is freed at the closing brace, so
        // fsync and close below still use it.
        Owned<BIO> bio(BIO_new_fd(fd, BIO_NOCLOSE));
        ok = ok && bio && write(bio.get()) && BIO_flush(bio.get()) == 1;
    }
    // fsync and close run even after a failed write, so the descriptor is always closed; their
    // results only add to ok.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // rename replaces `path` in one step. On any failure the temporary file is removed and the
    // earlier file, if any, stays as it was.
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = OpenSslError(("cannot write '" + path + "'").c_str());
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Unencrypted PEM, readable by the owner only.
bool WriteKey(const std::string& path, EVP_PKEY* key, std::string* error) {
    return WriteFile(
        path, 0600,
        [key](BIO* bio) {
            return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        },
        error);
}

// Writes the certificates as PEM in the order given, readable by all.
bool WriteCertificates(const std::string& path, const std::vector<X509*>& chain,
                       std::string* error) {
    return WriteFile(
        path, 0644,
        [&chain](BIO* bio) {
            for (X509* certificate : chain) {
                if (PEM_write_bio_X509(bio, certificate) != 1) {
                    return false;
                }
            }
            return true;
        },
        error);
}

// Holds an exclusive lock on <directory>/.lock while alive.
class DirectoryLock {
public:
    // Creates the lock file if missing and never removes it. flock blocks until another holder
    // closes its descriptor. If open or flock fails, fd_ is -1 and Held is false.
    explicit DirectoryLock(const std::string& directory)
        : fd_(::open((directory + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                     0600)) {
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~DirectoryLock() {
        if (fd_ >= 0) {
            ::close(fd_);  // releases the lock
        }
    }
    // Not copyable: two owners would close one descriptor.
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace

// Builds the paths only; nothing on disk is checked.
TestCertificateFiles TestCertificatePaths(const std::string& directory) {
    return {directory + "/ca.pem", directory + "/ca-key.pem", directory + "/server.pem",
            directory + "/server-key.pem"};
}

CertificateResult EnsureTestCertificates(const std::string& directory, TestCertificateFiles* files,
                                         std::string* error) {
    *files = TestCertificatePaths(directory);
    if (!hexar::CreateDirectories(directory)) {
        *error = "cannot create the directory '" + directory + "'";
        return CertificateResult::Failed;
    }
    // Held until return, so reading, checking and writing form one step against other hosts using
    // the same directory.
    const DirectoryLock lock(directory);
    if (!lock.Held()) {
        *error = "cannot lock '" + directory + "/.lock': " + std::strerror(errno);
        return CertificateResult::Failed;
    }

    // Missing files give null members, which UsableCa rejects.
    KeyAndCertificate ca{ReadKey(files->caKey), ReadCertificate(files->caCertificate)};
    const bool caReused = UsableCa(ca);
    if (!caReused) {
        // The CA key is written before its certificate. A failure between the two leaves a
        // mismatched pair, which the next run rejects through X509_check_private_key and remakes.
        if (!MakeCertificate("qorvan-host test CA",
                             {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                              {NID_key_usage, "critical,keyCertSign,cRLSign"},
                              {NID_subject_key_identifier, "hash"}},
                             nullptr, &ca, error) ||
            !WriteKey(files->caKey, ca.key.get(), error) ||
            !WriteCertificates(files->caCertificate, {ca.certificate.get()}, error)) {
            return CertificateResult::Failed;
        }
    }

    // Read even when the CA was just made, but then ignored, because caReused is false.
    KeyAndCertificate server{ReadKey(files->serverKey), ReadCertificate(files->serverCertificate)};
    if (caReused && UsableServer(server, ca)) {
        return CertificateResult::Reused;
    }
    // The server file holds the server certificate and then the CA, so the whole chain can be
    // served from one file.
    if (!MakeCertificate("localhost",
                         {{NID_basic_constraints, "critical,CA:FALSE"},
                          {NID_key_usage, "critical,digitalSignature"},
                          {NID_ext_key_usage, "serverAuth"},
                          {NID_subject_alt_name, kServerNames},
                          {NID_subject_key_identifier, "hash"},
                          {NID_authority_key_identifier, "keyid:always"}},
                         &ca, &server, error) ||
        !WriteKey(files->serverKey, server.key.get(), error) ||
        !WriteCertificates(files->serverCertificate,
                           {server.certificate.get(), ca.certificate.get()}, error)) {
        return CertificateResult::Failed;
    }
    return caReused ? CertificateResult::CreatedServer : CertificateResult::CreatedAll;
}

}  // namespace qorvan::host
