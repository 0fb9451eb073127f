// The client verifies the lobby's certificate: a self-signed certificate is
// refused unless the setting Cloud.Lobby.CaFile names it, and an expired one
// is refused even when a configured authority signed it. The reference host
// serves the certificates made here (--cert, --cert-key).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "child_process.h"
#include "client_run.h"
#include "host/test_certificates.h"
#include "loopback_peer.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing_support::ChildProcess;
using testing_support::ReadTextFile;

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;

Certificate ReadCertificate(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "r");
    Certificate certificate(in ? PEM_read_X509(in, nullptr, nullptr, nullptr) : nullptr);
    if (in) {
        std::fclose(in);
    }
    return certificate;
}

Key ReadKey(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "r");
    Key key(in ? PEM_read_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr);
    if (in) {
        std::fclose(in);
    }
    return key;
}

// A lobby certificate for localhost and 127.0.0.1, valid from `fromSeconds`
// to `toSeconds` around now, signed by `issuer` (itself when null).
struct LobbyCertificate {
    Key key{EVP_EC_gen("P-256")};
    Certificate certificate{X509_new()};

    LobbyCertificate(long fromSeconds, long toSeconds, X509* issuer, EVP_PKEY* issuerKey) {
        X509* c = certificate.get();
        X509_set_version(c, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(c), long(getpid()));
        X509_gmtime_adj(X509_getm_notBefore(c), fromSeconds);
        X509_gmtime_adj(X509_getm_notAfter(c), toSeconds);
        X509_set_pubkey(c, key.get());
        X509_NAME* name = X509_get_subject_name(c);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, issuer ? issuer : c, c, nullptr, nullptr, 0);
        // A self-signed certificate is its own authority when a client trusts it.
        const char* constraints = issuer ? "critical,CA:FALSE" : "critical,CA:TRUE";
        for (const auto& [nid, value] :
             {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
              std::pair{NID_basic_constraints, constraints}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            X509_add_ext(c, extension, -1);
            X509_EXTENSION_free(extension);
        }
        X509_sign(c, issuerKey ? issuerKey : key.get(), EVP_sha256());
    }

    // The certificate (then the issuer's, when given) and the key, as the
    // host's --cert and --cert-key take them.
    bool Write(const fs::path& certificateFile, const fs::path& keyFile, X509* issuer) const {
        FILE* out = std::fopen(certificateFile.c_str(), "w");
        bool written = out != nullptr && PEM_write_X509(out, certificate.get()) == 1 &&
                       (!issuer || PEM_write_X509(out, issuer) == 1);
        if (out) {
            written = std::fclose(out) == 0 && written;
        }
        out = std::fopen(keyFile.c_str(), "w");
        written = written && out != nullptr &&
                  PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (out) {
            written = std::fclose(out) == 0 && written;
        }
        return written;
    }
};

class LobbyCertificateEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = testing_support::FreshTestFolder("lobby-cert");
        // The host's own test authority, which the client is configured to trust.
        std::string error;
        ASSERT_NE(qorvan::host::EnsureTestCertificates((folder_ / "ca").string(), &testCa_, &error),
                  qorvan::host::CertificateResult::Failed)
            << error;
    }
    void TearDown() override {
        host_.reset();
        if (!HasFailure()) {
            fs::remove_all(folder_);
        }
    }

    // Starts the host with its lobby serving `certificate` and waits until
    // it is ready.
    void StartHost(const LobbyCertificate& certificate, X509* issuer) {
        ASSERT_TRUE(certificate.Write(folder_ / "lobby.pem", folder_ / "lobby-key.pem", issuer));
        portBase_ = testing_support::FreeLoopbackPortRange(4);
        ASSERT_NE(portBase_, 0);
        host_ = std::make_unique<ChildProcess>(ChildProcess::Options{
            QORVAN_HOST_PATH,
            {"--port-base", std::to_string(portBase_), "--state-dir", (folder_ / "host").string(),
             "--video", "jpeg", "--cert", (folder_ / "lobby.pem").string(), "--cert-key",
             (folder_ / "lobby-key.pem").string()},
            folder_,
            {},
            folder_ / "host.out",
            folder_ / "host.err"});
        ASSERT_TRUE(testing_support::WaitFor(
            [&] {
                return ReadTextFile(folder_ / "host.err").find("ready on") != std::string::npos ||
                       !host_->Running();
            },
            10s));
        ASSERT_TRUE(host_->Running()) << ReadTextFile(folder_ / "host.err");
    }

    using ClientRun = testing_support::ClientRun;

    // Runs a lobby link in the terminal with `caFile` as Cloud.Lobby.CaFile.
    ClientRun RunClient(const std::string& caFile) {
        std::ofstream(folder_ / "props.json")
            << R"({"Cloud":{"Lobby":{"CaFile":")" << caFile << R"("}}})";
        return testing_support::RunClientToTheEnd(
            {"-c", "jpgd", "-q", "1500",
             "qorvan://demo@localhost:" + std::to_string(portBase_) +
                 "/run?token=demo-token&Game=demo"},
            folder_,
            testing_support::TerminalClientEnvironment(folder_, folder_ / "state",
                                                       folder_ / "config", folder_ / "props.json"),
            folder_, 30s);
    }

    fs::path folder_;
    qorvan::host::TestCertificateFiles testCa_;
    uint16_t portBase_ = 0;
    std::unique_ptr<ChildProcess> host_;
};

TEST_F(LobbyCertificateEndToEndTest, SelfSignedLobbyNeedsItsOwnCaFile) {
    const LobbyCertificate selfSigned(-3600, 3600, nullptr, nullptr);
    StartHost(selfSigned, nullptr);

    // Another authority is configured: the lobby is refused.
    const ClientRun refused = RunClient(testCa_.caCertificate);
    EXPECT_EQ(refused.exitCode, 3) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr("qorvan-client: Connection to Lobby was lost."));
    EXPECT_THAT(refused.err, HasSubstr("self-signed certificate"));
    EXPECT_THAT(refused.out, Not(HasSubstr("Game started.")));

    // The setting names the certificate itself: the lobby is trusted.
    const ClientRun trusted = RunClient((folder_ / "lobby.pem").string());
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
    EXPECT_THAT(trusted.out, HasSubstr("Game started.")) << trusted.err;
    EXPECT_THAT(trusted.err, Not(HasSubstr("Connection to Lobby was lost.")));
}

TEST_F(LobbyCertificateEndToEndTest, ExpiredLobbyCertificateIsRefused) {
    const Certificate ca = ReadCertificate(testCa_.caCertificate);
    const Key caKey = ReadKey(testCa_.caKey);
    ASSERT_TRUE(ca && caKey);
    // Signed by the configured authority, but its time ended an hour ago.
    const LobbyCertificate expired(-2 * 86400, -3600, ca.get(), caKey.get());
    StartHost(expired, ca.get());

    const ClientRun run = RunClient(testCa_.caCertificate);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_THAT(run.err, HasSubstr("qorvan-client: Connection to Lobby was lost."));
    EXPECT_THAT(run.err, HasSubstr("certificate has expired"));
    EXPECT_THAT(run.out, Not(HasSubstr("Game started.")));
}

}  // namespace
}  // namespace hexar
