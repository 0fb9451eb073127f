// The self-update check against a real HTTPS server on loopback that serves
// the manifest and the installer, with a certificate authority made for the
// test run.

#include "shell/self_update.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Debian's cpp-httplib is a compiled library: the header must see the
// feature macros it was built with.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "foundation/logging_setup.h"
#include "foundation/properties.h"
#include "foundation/text_format.h"
#include "host/test_certificates.h"
#include "recording_appender.h"
#include "shell/installer_launch.h"
#include "shell/launch_argument_store.h"
#include "shell/update_ui.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing_support::ReadTextFile;

// Writes the path it was started as into "<path>.ran".
constexpr const char* kInstallerScript = "#!/bin/sh\necho \"$0\" > \"$0.ran\"\n";

std::string Sha256Hex(const std::string& data) {
    // EVP_MAX_MD_SIZE fits any digest; EVP_Digest sets length to the real size, 32 bytes for
    // SHA-256, so the loop yields 64 lowercase hex digits.
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(data.data(), data.size(), hash, &length, EVP_sha256(), nullptr);
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += FormatString("%02x", hash[i]);
    }
    return text;
}

// Casting through unsigned char keeps std::toupper defined for bytes above 127; used to show that
// the manifest hash is matched regardless of case.
std::string Uppercase(std::string text) {
    for (char& c : text) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Keeps only the permission and special bits, masking off the file type, so results compare
// directly with values like 0700; a failed stat records a test failure and returns the bits of the
// zeroed struct.
unsigned ModeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The exact text RecordingUi records for an update error box: code is the failing stage, and
// detail is the value the tests pass with it, such as a curl code, an HTTP status or an errno.
std::string BoxText(int code, int detail) {
    return FormatString("box Qorvan Client Update Error: Error updating the client (code=%d,%d).",
                        code, detail);
}

// The manifest and installer server: each path answers what the test set.
class UpdateServer {
public:
    // What one path answers; an empty location sends no Location header, so only an answer with a
    // location acts as a redirect.
    struct Answer {
        Answer(int status, std::string body, std::string location = {})
            : status(status), body(std::move(body)), location(std::move(location)) {}
        int status;
        std::string body;
        std::string location;  // for redirects
    };

    // Binds to a free port on loopback and listens on a thread of its own; the certificate and key
    // come from the suite's test authority.
    explicit UpdateServer(const qorvan::host::TestCertificateFiles& files)
        : server_(files.serverCertificate.c_str(), files.serverKey.c_str()) {
        // The handler runs on server threads, so it reads answers_ and writes requests_ only under
        // lock_, the same lock Serve and the counters take; paths with no answer get 404 but are
        // still counted.
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(lock_);
            ++requests_[request.path];
            const auto found = answers_.find(request.path);
            if (found == answers_.end()) {
                response.status = 404;
                return;
            }
            response.status = found->second.status;
            if (!found->second.location.empty()) {
                response.set_header("Location", found->second.location);
            }
            response.set_content(found->second.body, "application/octet-stream");
        });
        // bind_to_any_port returns the chosen port or a negative value on failure, which Valid
        // then reports.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only works on a running server.
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // stop ends listen_after_bind so the thread can be joined; the constructor's wait for
    // is_running makes sure there is a running server to stop.
    ~UpdateServer() {
        server_.stop();
        thread_.join();
    }

    // False when the certificate or key could not be loaded or binding failed; SetUp asserts it
    // before any test builds a Url.
    bool Valid() const { return server_.is_valid() && port_ > 0; }
    std::string Url(const std::string& path) const {
        return FormatString("https://127.0.0.1:%d%s", port_, path.c_str());
    }
    // Replaces any earlier answer for the path, so a test may change what a URL returns between
    // runs.
    void Serve(const std::string& path, Answer answer) {
        std::lock_guard lock(lock_);
        answers_.insert_or_assign(path, std::move(answer));
    }
    int Requests(const std::string& path) {
        std::lock_guard lock(lock_);
        // operator[] creates a zero count for a path never asked for, so paths without requests
        // read as 0.
        return requests_[path];
    }
    // Sums the counts of all paths; used to prove no request at all was made.
    int AllRequests() {
        std::lock_guard lock(lock_);
        int total = 0;
        for (const auto& [path, count] : requests_) {
            total += count;
        }
        return total;
    }

private:
    httplib::SSLServer server_;
    int port_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> requests_;
};

// A listening TCP socket nobody answers on, to prove no connection was made.
class SilentListener {
public:
    // Binding port 0 lets the kernel pick a free port, read back with getsockname; if any step
    // fails port_ stays 0, which tests assert against.
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~SilentListener() { close(fd_); }
    int Port() const { return port_; }
    // A connection waiting in the backlog shows someone connected; with none pending the
    // non-blocking accept fails at once and the answer is false.
    bool WasContacted() const {
        const int connection = accept(fd_, nullptr, nullptr);
        if (connection >= 0) {
            close(connection);
            return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Flattens UI calls into strings so a whole run compares with one ElementsAre; error boxes read
// "box <caption>: <text>", matching what BoxText builds.
class RecordingUi final : public IUpdateUi {
public:
    void ShowProgress() override { events.push_back("show"); }
    void HideProgress() override { events.push_back("hide"); }
    void ShowError(const std::string& caption, const std::string& text) override {
        events.push_back("box " + caption + ": " + text);
    }
    std::vector<std::string> events;
};

// Records the installer it is asked to start and what the file held then.
class RecordingLauncher final : public IInstallerLauncher {
public:
    // Reads the file and its mode at the moment of the call, so tests see the installer as it
    // stood when started; startError is passed out as the detail and any non-zero value reports
    // failure.
    bool Start(const std::string& path, int32_t* errorDetail) override {
        startedPaths.push_back(path);
        contentAtStart = ReadTextFile(path);
        modeAtStart = ModeOf(path);
        *errorDetail = startError;
        return startError == 0;
    }
    // Counts requests to end the running client; tests expect one only after a successful start.
    void EndProcess() override { ++endCount; }

    int32_t startError = 0;
    std::vector<std::string> startedPaths;
    std::string contentAtStart;
    unsigned modeAtStart = 0;
    int endCount = 0;
};

// Really spawns the installer, without pkexec, and keeps the test running.
class DirectLauncher final : public SystemInstallerLauncher {
public:
    // Counts instead of ending the process, so the test keeps running after a successful update.
    void EndProcess() override { ++endCount; }
    int endCount = 0;

protected:
    // Skips the pkexec prefix so the installer starts directly as the user running the test.
    bool NeedsElevation() const override { return false; }
};

class SelfUpdateTest : public testing::Test {
protected:
    // Runs once per suite: every test shares the certificate authority and server certificate, and
    // TearDownTestSuite removes their directory.
    static void SetUpTestSuite() {
        // Requests to loopback must not take a detour through a proxy.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            unsetenv(name);
        }
        // mkdtemp replaces the trailing X characters in place, so the string must be writable and
        // afterwards holds the created directory's name.
        std::string pattern = (fs::temp_directory_path() / "self_update_ca.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        certificateDirectory_ = pattern;
        std::string error;
        // Any result other than Failed is accepted; on failure the error text is printed.
        ASSERT_NE(qorvan::host::EnsureTestCertificates(certificateDirectory_.string(),
                                                       &certificates_, &error),
                  qorvan::host::CertificateResult::Failed)
            << error;
    }
    static void TearDownTestSuite() { fs::remove_all(certificateDirectory_); }

    void SetUp() override {
        // Stops each test early when the suite could not create its certificates.
        ASSERT_FALSE(certificates_.caCertificate.empty());
        LoggingConfig config;
        config.filtersFile.clear();
        SetupLogging(config);
        // TRACE level lets every message from this logger reach the recorder, which one test reads
        // for the startup line.
        logger_ = log4cplus::Logger::getInstance("Cumora.ClientApp");
        logger_.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        // The logger gets the same intrusively counted appender the fixture holds, and TearDown
        // removes it by the same pointer.
        logger_.addAppender(log4cplus::SharedAppenderPtr(recorder_.get()));

        std::string pattern = (fs::temp_directory_path() / "self_update.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Update temp folders are made under TMPDIR, so pointing it at a fresh per-test directory
        // lets TempEntries see exactly what a run left behind; the old value is kept for TearDown.
        fs::create_directories(TempDirectory());
        if (const char* previous = std::getenv("TMPDIR")) {
            previousTmpdir_ = previous;
        }
        setenv("TMPDIR", TempDirectory().c_str(), 1);

        // A new server per test starts every request count at zero.
        server_ = std::make_unique<UpdateServer>(certificates_);
        ASSERT_TRUE(server_->Valid());
        store_ = std::make_unique<LaunchArgumentStore>(StoreDirectory().string());
        settings_.manifestUrl = server_->Url("/latest.json");
        // The server certificate is signed by the test authority, so the run must trust that
        // authority's file.
        settings_.extraCaFile = certificates_.caCertificate;
        // Manifest versions are compared against this running version unless a test sets another.
        settings_.runningVersion = {1, 2, 3, 4};
        // Must come before any ServeManifest, which hashes installerContent_.
        ServeInstaller(kInstallerScript);
    }

    void TearDown() override {
        // The server goes first so its thread is joined while the rest of the fixture still
        // exists.
        server_.reset();
        previousTmpdir_ ? setenv("TMPDIR", previousTmpdir_->c_str(), 1) : unsetenv("TMPDIR");
        logger_.removeAppender(log4cplus::SharedAppenderPtr(recorder_.get()));
        ShutdownLogging();
        fs::remove_all(root_);
    }

    fs::path TempDirectory() const { return root_ / "tmp"; }
    fs::path StoreDirectory() const { return root_ / "config"; }

    // Lists only the top level of TempDirectory, where each run creates its own folder.
    std::vector<fs::path> TempEntries() const {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(TempDirectory())) {
            entries.push_back(entry.path());
        }
        return entries;
    }

    void ServeInstaller(const std::string& content) {
        installerContent_ = content;
        server_->Serve("/setup", {200, content});
    }

    // A manifest offering `latest` (no member when nullopt) with the
    // installer at /setup and its hash, unless told otherwise.
    static std::string ManifestText(std::optional<std::string> latest, const std::string& download,
                                    std::optional<std::string> sha256,
                                    const std::string& padding = {}) {
        // Joined as plain text with no escaping, so values must not contain quotes; a nullopt
        // latest or sha256 leaves that member out, which the missing-version and missing-hash
        // cases rely on.
        std::string text = "{";
        if (latest) {
            text += "\"LatestVersion\": \"" + *latest + "\", ";
        }
        text += "\"DownloadPath\": \"" + download + "\"";
        if (sha256) {
            text += ", \"Sha256\": \"" + *sha256 + "\"";
        }
        if (!padding.empty()) {
            text += ", \"Padding\": \"" + padding + "\"";
        }
        return text + "}";
    }
    void ServeManifest(std::optional<std::string> latest) {
        server_->Serve("/latest.json", {200, ManifestText(std::move(latest), server_->Url("/setup"),
                                                          Sha256Hex(installerContent_))});
    }

    // Clears the UI events so each call is checked on its own; tests expect PerformUpdate to
    // return true only when an installer was started.
    bool Run() {
        ui_.events.clear();
        return PerformUpdate(arguments_, ui_, launcher_, settings_, *store_);
    }

    static inline fs::path certificateDirectory_;
    static inline qorvan::host::TestCertificateFiles certificates_;

    log4cplus::Logger logger_;
    log4cplus::helpers::SharedObjectPtr<testing_support::RecordingAppender> recorder_{
        new testing_support::RecordingAppender};
    fs::path root_;
    std::optional<std::string> previousTmpdir_;
    std::unique_ptr<UpdateServer> server_;
    std::unique_ptr<LaunchArgumentStore> store_;
    UpdateSettings settings_;
    std::string installerContent_;
    // The arguments PerformUpdate saves in the store for the new client to pick up.
    std::vector<std::string> arguments_ = {"qorvan://bob@lobby.example/run/Game?token=t", "-w"};
    RecordingUi ui_;
    RecordingLauncher launcher_;
};

// Even without a manifest URL the running version is recorded, while nothing is requested and no
// UI is shown.
TEST_F(SelfUpdateTest, WithoutAManifestUrlNothingIsAskedOrShown) {
    settings_.manifestUrl.clear();
    settings_.runningVersion = {9, 8, 7, 6};
    ServeManifest("99.0");
    EXPECT_FALSE(Run());
    EXPECT_THAT(ui_.events, IsEmpty());
    EXPECT_EQ(server_->AllRequests(), 0);
    const ClientVersionRecord recorded = ClientVersion();
    EXPECT_TRUE(recorded.valid);
    EXPECT_EQ(recorded.version, (ProductVersion{9, 8, 7, 6}));
}

TEST_F(SelfUpdateTest, PlainHttpIsNeverContacted) {
    // Any connection to this port stays in its backlog, so one WasContacted check at the end
    // covers all four runs.
    SilentListener listener;
    ASSERT_GT(listener.Port(), 0);
    const std::string plainUrl = FormatString("http://127.0.0.1:%d/latest.json", listener.Port());

    // A plain manifest URL is refused before any request.
    settings_.manifestUrl = plainUrl;
    EXPECT_FALSE(Run());
    EXPECT_THAT(ui_.events, ElementsAre("show", BoxText(3, 0), "hide"));

    // So is a redirect from HTTPS to it.
    settings_.manifestUrl = server_->Url("/moved.json");
    server_->Serve("/moved.json", {302, "", plainUrl});
    EXPECT_FALSE(Run());
    // Following the redirect fails inside the transfer stage, reported with
    // CURLE_UNSUPPORTED_PROTOCOL as detail.
    EXPECT_THAT(ui_.events, ElementsAre("show", BoxText(1, CURLE_UNSUPPORTED_PROTOCOL), "hide"));

    // And a plain installer URL in a good manifest, with or without a redirect.
    settings_.manifestUrl = server_->Url("/latest.json");
    server_->Serve("/latest.json", {200, ManifestText("2.0", plainUrl, Sha256Hex("x"))});
    EXPECT_FALSE(Run());
    EXPECT_THAT(ui_.events, ElementsAre("show", BoxText(5, 0), "hide"));
    server_->Serve("/setup-moved", {302, "", plainUrl});
    server_->Serve("/latest.json",
                   {200, ManifestText("2.0", server_->Url("/setup-moved"), Sha256Hex("x"))});
    EXPECT_FALSE(Run());
    EXPECT_THAT(ui_.events, ElementsAre("show", BoxText(2, CURLE_UNSUPPORTED_PROTOCOL), "hide"));

    EXPECT_FALSE(listener.WasContacted());
    EXPECT_THAT(launcher_.startedPaths, IsEmpty());
    EXPECT_THAT(TempEntries(), IsEmpty());
}

TEST_F(SelfUpdateTest, OnlyANewerVersionUpdates) {
    enum Outcome { NoUpdate, Update, VersionBox };
    struct Case {
        ProductVersion running;
        std::optional<std::string> latest;
        Outcome outcome;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, "1.2.3.5", Update},
        {{1, 2, 3, 4}, "1.2.3.4", NoUpdate},
        {{1, 2, 3, 4}, "1.2.2.9", NoUpdate},
        {{1, 2, 3, 4}, "1.10", Update},   // numbers, not text, are compared
        {{1, 2, 0, 0}, "1.2", NoUpdate},  // 1.2 is 1.2.0.0
        {{1, 1, 9, 9}, "1.2", Update},
        {{1, 2, 3, 9}, "1.2.3.010", NoUpdate},  // a leading 0 is octal: 8
        {{1, 2, 3, 9}, "0x1.2.3.0xA", Update},
        {{1, 2, 3, 4}, "7", VersionBox},  // one number is not a version
        {{1, 2, 3, 4}, "", VersionBox},
        {{1, 2, 3, 4}, std::nullopt, VersionBox},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latest.value_or("(missing)") + " against " + VersionText(c.running) + "." +
                     std::to_string(c.running.revision));
        // Each case reuses one fixture, so the launcher is reset and the manifest replaced before
        // every run.
        settings_.runningVersion = c.running;
        launcher_ = RecordingLauncher();
        ServeManifest(c.latest);
        const bool ended = Run();
        EXPECT_EQ(ended, c.outcome == Update);
        EXPECT_EQ(launcher_.endCount, c.outcome == Update ? 1 : 0);
        EXPECT_EQ(launcher_.startedPaths.size(), c.outcome == Update ? 1u : 0u);
        if (c.outcome == VersionBox) {
            EXPECT_THAT(ui_.events, ElementsAre("show", BoxText(0, 0), "hide"));
        } else {
            EXPECT_THAT(ui_.events, ElementsAre("show", "hide"));
        }
        // The recorded client version stays the running one, whatever the manifest offers.
        EXPECT_EQ(ClientVersion().version, c.running);
    }
}

TEST_F(SelfUpdateTest, ManifestFailuresShowTheirStage) {
    struct Case {
        const char* name;
        std::string url;
        std::optional<UpdateServer::Answer> answer;
        bool trustTestAuthority;
        int code;
        int detail;
    };
    // A free port nobody listens on refuses the connection, giving CURLE_COULDNT_CONNECT.
    const uint16_t closedPort = testing_support::FreeLoopbackPort();
    const Case cases[] = {
        {"server down", FormatString("https://127.0.0.1:%u/latest.json", unsigned(closedPort)),
         std::nullopt, true, 1, CURLE_COULDNT_CONNECT},
        {"empty answer", server_->Url("/latest.json"), UpdateServer::Answer{200, ""}, true, 4, 0},
        {"not found", server_->Url("/latest.json"), UpdateServer::Answer{404, "no"}, true, 3, 404},
        {"unknown authority", server_->Url("/latest.json"),
         UpdateServer::Answer{200, ManifestText("9.9", server_->Url("/setup"), Sha256Hex("x"))},
         false, 1, CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.manifestUrl = c.url;
        // An empty extra CA file leaves the test authority untrusted, so the TLS check fails with
        // CURLE_PEER_FAILED_VERIFICATION.
        settings_.extraCaFile = c.trustTestAuthority ? certificates_.caCertificate : "";
        // The server-down case serves nothing, since its URL points at the closed port.
        if (c.answer) {
            server_->Serve("/latest.json", *c.answer);
        }
        EXPECT_FALSE(Run());
        EXPECT_THAT(ui_.events, ElementsAre("show", BoxText(c.code, c.detail), "hide"));
        EXPECT_EQ(ClientVersion().version, settings_.runningVersion);
    }
    // No manifest failure may lead on to a download request.
    EXPECT_EQ(server_->Requests("/setup"), 0);
    EXPECT_THAT(launcher_.startedPaths, IsEmpty());
}

TEST_F(SelfUpdateTest, ATextThatIsNotJsonChangesNothingSilently) {
    // Unlike the failures above, text that does not parse shows no box and writes nothing to the
    // store.
    server_->Serve("/latest.json", {200, "<html>Maintenance</html>"});
    EXPECT_FALSE(Run());
    EXPECT_THAT(ui_.events, ElementsAre("show", "hide"));
    EXPECT_EQ(server_->Requests("/latest.json"), 1);
    EXPECT_EQ(server_->Requests("/setup"), 0);
    EXPECT_FALSE(fs::exists(store_->JsonPath()));
}

TEST_F(SelfUpdateTest, OnlyTheFirst4095BytesOfTheManifestCount) {
    // Padding "x" makes base the size of a manifest with one padding byte; a padding of size -
    // base.size() + 1 bytes then makes the whole text exactly size bytes. For a 200-byte base and
    // size 4095, padding is 3896 bytes and the text is 199 + 3896 = 4095.
    const std::string base =
        ManifestText("1.2.3.5", server_->Url("/setup"), Sha256Hex(installerContent_), "x");
    for (const size_t size : {size_t(4095), size_t(4096)}) {
        SCOPED_TRACE(size);
        launcher_ = RecordingLauncher();
        const std::string text =
            ManifestText("1.2.3.5", server_->Url("/setup"), Sha256Hex(installerContent_),
                         std::string(size - base.size() + 1, 'x'));
        ASSERT_EQ(text.size(), size);
        server_->Serve("/latest.json", {200, text});
        // The cut text lacks its end and does not parse: no update, no box.
        const bool fits = size <= kManifestReadLimit;
        EXPECT_EQ(Run(), fits);
        EXPECT_EQ(launcher_.startedPaths.size(), fits ? 1u : 0u);
        EXPECT_THAT(ui_.events, ElementsAre("show", "hide"));
    }
}

TEST_F(SelfUpdateTest, ADueUpdateWithoutAUsableHashDownloadsNothing) {
    const std::string good = Sha256Hex(installerContent_);
    // No member, empty, 63 digits, 65 digits, and 64 characters ending in a non-hex g: each is
    // refused before the installer is fetched.
    const std::optional<std::string> hashes[] = {
        std::nullopt, "", good.substr(1), good + "0", good.substr(1) + "g",
    };
    for (const auto& hash : hashes) {
        SCOPED_TRACE(hash.value_or("(missing)"));
        server_->Serve("/latest.json", {200, ManifestText("2.0", server_->Url("/setup"), hash)});
        EXPECT_FALSE(Run());
        EXPECT_THAT(ui_.events, ElementsAre("show", BoxText(6, 0), "hide"));
    }
    EXPECT_EQ(server_->Requests("/setup"), 0);
    EXPECT_FALSE(fs::exists(store_->JsonPath()));
    EXPECT_FALSE(fs::exists(store_->MarkerPath()));
    EXPECT_THAT(TempEntries(), IsEmpty());
}

TEST_F(SelfUpdateTest, AnInstallerWithAnotherHashIsDeletedAndNeverStarted) {
    // The manifest names the hash of other content, so the installer is downloaded once and then
    // fails the comparison.
    server_->Serve("/latest.json",
                   {200, ManifestText("2.0", server_->Url("/setup"), Sha256Hex("something else"))});
    EXPECT_FALSE(Run());
    EXPECT_THAT(ui_.events, ElementsAre("show", BoxText(7, 0), "hide"));
    EXPECT_EQ(server_->Requests("/setup"), 1);
    EXPECT_THAT(launcher_.startedPaths, IsEmpty());
    EXPECT_THAT(TempEntries(), IsEmpty());
}

TEST_F(SelfUpdateTest, InstallerDownloadFailuresShowTheirStage) {
    const uint16_t closedPort = testing_support::FreeLoopbackPort();
    struct Case {
        const char* name;
        std::string download;
        int code;
        int detail;
    };
    // A 404 at the installer URL reports the HTTP status as detail; a refused connection reports
    // the curl code under a different stage.
    server_->Serve("/missing-setup", {404, "no"});
    const Case cases[] = {
        {"not found", server_->Url("/missing-setup"), 5, 404},
        {"server down", FormatString("https://127.0.0.1:%u/setup", unsigned(closedPort)), 2,
         CURLE_COULDNT_CONNECT},
        {"no URL", "", 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->Serve("/latest.json",
                       {200, ManifestText("2.0", c.download, Sha256Hex(installerContent_))});
        EXPECT_FALSE(Run());
        EXPECT_THAT(ui_.events, ElementsAre("show", BoxText(c.code, c.detail), "hide"));
    }
    EXPECT_THAT(launcher_.startedPaths, IsEmpty());
    // No failed download leaves a temp folder behind.
    EXPECT_THAT(TempEntries(), IsEmpty());
}

TEST_F(SelfUpdateTest, AGoodInstallerIsStartedAfterTheArgumentsAreSaved) {
    // The hash may be written in capitals.
    server_->Serve("/latest.json", {200, ManifestText("1.2.3.5", server_->Url("/setup"),
                                                      Uppercase(Sha256Hex(installerContent_)))});
    // Cleared so the startup line checked below must come from this run.
    recorder_->Clear();
    EXPECT_TRUE(Run());
    EXPECT_THAT(ui_.events, ElementsAre("show", "hide"));
    EXPECT_EQ(launcher_.endCount, 1);

    ASSERT_EQ(launcher_.startedPaths.size(), 1u);
    const fs::path installer = launcher_.startedPaths[0];
    // The installer lands as QorvanClientSetup in a ".tmp" folder made directly under TMPDIR, with
    // the folder readable only by its owner.
    EXPECT_EQ(installer.filename(), "QorvanClientSetup");
    EXPECT_EQ(installer.parent_path().parent_path(), TempDirectory());
    EXPECT_THAT(installer.parent_path().filename().string(), testing::EndsWith(".tmp"));
    EXPECT_EQ(ModeOf(installer.parent_path()), 0700u);
    EXPECT_EQ(launcher_.contentAtStart, installerContent_);
    // 0600 when Start is called: the recording launcher sees the file before anything makes it
    // executable.
    EXPECT_EQ(launcher_.modeAtStart, 0600u);

    // The new client finds the arguments; the installer finds the marker.
    EXPECT_EQ(LaunchArgumentStore(StoreDirectory().string()).Arguments(), arguments_);
    EXPECT_TRUE(fs::exists(store_->MarkerPath()));
    EXPECT_THAT(recorder_->Lines(),
                testing::Contains("INFO Starting client with version '1.2.3' (Updater version "
                                  "'1.2.3')."));
}

TEST_F(SelfUpdateTest, AnInstallerThatCannotStartIsReported) {
    // A non-zero start error makes Start fail, so the client is not ended and the errno appears as
    // the detail.
    launcher_.startError = ENOENT;
    ServeManifest("2.0");
    EXPECT_FALSE(Run());
    EXPECT_THAT(ui_.events, ElementsAre("show", BoxText(10, ENOENT), "hide"));
    EXPECT_EQ(launcher_.endCount, 0);
}

TEST_F(SelfUpdateTest, TheDownloadedInstallerReallyRuns) {
    ServeManifest("2.0");
    DirectLauncher launcher;
    // DirectLauncher really starts the script as a child, and waitpid on its id collects its exit
    // status.
    ASSERT_TRUE(PerformUpdate(arguments_, ui_, launcher, settings_, *store_));
    EXPECT_EQ(launcher.endCount, 1);
    ASSERT_GT(launcher.LastProcessId(), 0);
    int status = 0;
    ASSERT_EQ(waitpid(launcher.LastProcessId(), &status, 0), launcher.LastProcessId());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::vector<fs::path> folders = TempEntries();
    ASSERT_EQ(folders.size(), 1u);
    const fs::path installer = folders[0] / "QorvanClientSetup";
    // After a real start the file is 0700, unlike the 0600 the recording launcher sees.
    EXPECT_EQ(ModeOf(installer), 0700u);
    // The script writes "$0" into "$0.ran", so a file holding the installer's own path and a
    // newline shows it ran from there.
    EXPECT_EQ(ReadTextFile(installer.string() + ".ran"), installer.string() + "\n");
}

TEST_F(SelfUpdateTest, TemporaryFolderNamesAreNeverReused) {
    // Names that exist are skipped, whatever they are.
    std::ofstream(TempDirectory() / "1f.tmp") << "file";
    fs::create_directory(TempDirectory() / "20.tmp");
    // 0x1e gives "1e.tmp" because that name is free; 0x1f finds "1f.tmp" taken by a file and
    // "20.tmp" by a folder, so it counts on to "21.tmp".
    EXPECT_EQ(MakeTempFileName(TempDirectory().string(), 0x1e),
              (TempDirectory() / "1e.tmp").string());
    EXPECT_EQ(MakeTempFileName(TempDirectory().string(), 0x1f),
              (TempDirectory() / "21.tmp").string());

    // Two updates in a row, most likely within one tick, get folders of their own.
    ServeManifest("2.0");
    EXPECT_TRUE(Run());
    EXPECT_TRUE(Run());
    ASSERT_EQ(launcher_.startedPaths.size(), 2u);
    EXPECT_NE(fs::path(launcher_.startedPaths[0]).parent_path(),
              fs::path(launcher_.startedPaths[1]).parent_path());
    // The first installer is still in place after the second run.
    EXPECT_EQ(ReadTextFile(launcher_.startedPaths[0]), installerContent_);
}

TEST_F(SelfUpdateTest, AMissingTemporaryDirectoryIsReported) {
    // TMPDIR naming a path that does not exist makes folder creation fail with ENOENT, before the
    // installer is requested.
    setenv("TMPDIR", (root_ / "absent").c_str(), 1);
    ServeManifest("2.0");
    EXPECT_FALSE(Run());
    EXPECT_THAT(ui_.events, ElementsAre("show", BoxText(8, ENOENT), "hide"));
    EXPECT_EQ(server_->Requests("/setup"), 0);
}

TEST(UpdateSettingsTest, ComeFromTheProperties) {
    std::string pattern = (fs::temp_directory_path() / "update_settings.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path file = fs::path(pattern) / "CloudProperties.json";
    // HEXAR_CONFIG selects the properties file; its old value is saved and restored at the end.
    const char* previous = std::getenv("HEXAR_CONFIG");
    const std::optional<std::string> saved =
        previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("HEXAR_CONFIG", file.c_str(), 1);

    std::ofstream(file) << R"({"Cloud": {"Update": {"ManifestUrl": "https://u.example/l.json",
                                                     "CaFile": "/etc/qorvan/ca.pem"}}})";
    // Drops the loaded properties so FromProperties reads the file just written.
    ResetCloudPropertiesForTesting();
    UpdateSettings settings = UpdateSettings::FromProperties();
    EXPECT_EQ(settings.manifestUrl, "https://u.example/l.json");
    EXPECT_EQ(settings.extraCaFile, "/etc/qorvan/ca.pem");
    EXPECT_EQ(settings.runningVersion, RunningProductVersion());

    // Unset, the check is off.
    std::ofstream(file) << "{}";
    ResetCloudPropertiesForTesting();
    settings = UpdateSettings::FromProperties();
    EXPECT_EQ(settings.manifestUrl, "");
    EXPECT_EQ(settings.extraCaFile, "");

    saved ? setenv("HEXAR_CONFIG", saved->c_str(), 1) : unsetenv("HEXAR_CONFIG");
    // Reset again after restoring, so later tests load the restored configuration.
    ResetCloudPropertiesForTesting();
    fs::remove_all(pattern);
}

TEST(InstallerLaunchTest, ElevatesOnlyWhenTheProgramFolderIsNotWritable) {
    const std::string writable = fs::temp_directory_path().string();
    // A writable folder needs no elevation; a missing or empty path is treated as not writable.
    EXPECT_FALSE(InstallerNeedsElevation(writable));
    EXPECT_TRUE(InstallerNeedsElevation("/nonexistent/qorvan"));
    EXPECT_TRUE(InstallerNeedsElevation(""));
    // With elevation the command runs the installer through pkexec; without it, the installer path
    // alone.
    EXPECT_THAT(InstallerCommandLine("/tmp/1.tmp/QorvanClientSetup", true),
                ElementsAre("pkexec", "/tmp/1.tmp/QorvanClientSetup"));
    EXPECT_THAT(InstallerCommandLine("/tmp/1.tmp/QorvanClientSetup", false),
                ElementsAre("/tmp/1.tmp/QorvanClientSetup"));
}

}  // namespace
}  // namespace hexar
