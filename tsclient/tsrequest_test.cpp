// The requester against the test Timestamp Server (tools/testtsa) running as a
// separate process on loopback: every transport, Basic authorization, each
// broken-server behaviour, the time-outs and the TLS and token settings.
#include "tsclient/tsrequest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/LogTarget.h"
#include "base/Metrics.h"
#include "base/SettingsLine.h"
#include "testing/LogCapture.h"
#include "testing/MapEnvironment.h"
#include "testing/TempDir.h"
#include "testing/TestTsa.h"
#include "testing/TimestampFile.h"
#include "tools/testtsa/CertMaker.h"
#include "der/CAsn1messageImprint.h"
#include "der/CAsn1string.h"
#include "der/Der.h"
#include "tsclient/TokenCheck.h"

namespace {

using namespace testing_support;

class TsRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    info_.setLevel(Log::kInfo, 1);
    ASSERT_EQ(ts_.initTimeStamper(), 0);
    source_ = dir_.file("document.pdf");
    target_ = dir_.file("document.tst");
    writeFile(source_, "%PDF-1.4 something worth a timestamp\n");
  }

  // A server with its certificates in this test's directory (shared by the
  // servers of one test, so the keys are made once).
  std::unique_ptr<TestTsa> startTsa(TestTsaOptions options = {}) {
    options.dir = dir_.file("pki");
    if (!fileExists(options.dir)) testing_support::makeDir(options.dir);
    auto tsa = std::make_unique<TestTsa>(testTsaProgram(), options);
    EXPECT_TRUE(tsa->ready());
    return tsa;
  }

  // Sets name to value (nullptr: unsets it) for the next initTsServer.
  void setting(const char* name, const char* value) {
    value != nullptr ? (void)env_.set(name, value) : env_.unset(name);
  }

  // Level 8 on, for the log captures the tests make; installed before the
  // requester logs and ended after it.
  LogTarget info_;
  LogTarget::Installation infoInstalled_{info_};
  MapEnvironment env_;
  Metrics metrics_;
  TsRequester ts_{env_, metrics_};
  TempDir dir_;
  std::string source_;
  std::string target_;
};

struct TransportCase {
  const char* protocol;
  const char* host;
  const char* path;  // nullptr: the default
  size_t dataSize;   // bytes of the stamped file
  const char* serverSees;
};

TEST_F(TsRequestTest, StampsOverEachTransportAndOpenSslVerifiesTheFile) {
  const TransportCase cases[] = {
      {"http", "127.0.0.1", "tsa/stamp", 37, "transport=http path=/</tsa/stamp "},
      {"http", "localhost", nullptr, 0, "transport=http path=/<// "},
      {"https", "localhost", "tsa", 1024, "transport=https path=/</tsa "},
      {"https", "127.0.0.1", nullptr, 3000, "transport=https path=/<// "},
      {"tcp", "127.0.0.1", nullptr, 2048, "transport=tcp flag=0 "},
      {"tcp", "localhost", nullptr, 1, "transport=tcp flag=0 "},
  };
  auto tsa = startTsa();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " " + c.host + " size " + std::to_string(c.dataSize));
    std::string data;
    for (size_t i = 0; i < c.dataSize; ++i) data += static_cast<char>('a' + i % 23);
    writeFile(source_, data);
    unlink(target_.c_str());
    ts_.initTsServer(c.host, static_cast<uint16_t>(tsa->portFor(c.protocol)), c.protocol, c.path);
    ASSERT_EQ(ts_.requestTimestamp(source_.c_str(), target_.c_str()), 0);
    EXPECT_EQ(verifyTimestampFile(target_, source_, *tsa), "");
  }
  std::string requests = tsa->stop();
  for (const auto& c : cases) EXPECT_TRUE(contains(requests, c.serverSees)) << c.serverSees;
  EXPECT_TRUE(contains(requests, "content_type=application/timestamp-query"));
}

TEST_F(TsRequestTest, BasicAuthorizationIsSentAndRequiredAndNeverLogged) {
  TestTsaOptions options;
  options.requireAuth = true;
  options.login = "stamp-user";
  options.password = "s3cret-pass";
  auto tsa = startTsa(options);
  setting("CURL_DEBUG", "1");
  LogCapture log(LogCapture::kAllLevels);
  for (const char* protocol : {"http", "https"}) {
    SCOPED_TRACE(protocol);
    ts_.initTsServer("127.0.0.1", static_cast<uint16_t>(tsa->portFor(protocol)), protocol, "x");
    ASSERT_EQ(ts_.initStamperAuth("stamp-user", "s3cret-pass"), 0);
    EXPECT_EQ(ts_.requestTimestamp(source_.c_str(), target_.c_str()), 0);
    EXPECT_EQ(verifyTimestampFile(target_, source_, *tsa), "");
    unlink(target_.c_str());

    ASSERT_EQ(ts_.initStamperAuth("stamp-user", "wrong"), 0);
    EXPECT_EQ(ts_.requestTimestamp(source_.c_str(), target_.c_str()), -2);
    EXPECT_FALSE(fileExists(target_));

    EXPECT_EQ(ts_.initStamperAuth(nullptr, "s3cret-pass"), -1);  // also clears the credentials
    EXPECT_EQ(ts_.requestTimestamp(source_.c_str(), target_.c_str()), -2);
    EXPECT_FALSE(fileExists(target_));
  }
  std::string requests = tsa->stop();
  EXPECT_TRUE(contains(requests, "transport=https path=/</x bytes="));
  EXPECT_TRUE(contains(requests, "auth=ok"));
  EXPECT_TRUE(contains(requests, "auth=bad"));
  EXPECT_TRUE(contains(requests, "auth=none"));
  const std::string text = log.text();
  for (const char* shown : {"Parameter is null", "HTTP error-code = 401 (login needed\n)",
                            "TimestampRequester Authentication credentials set: ********",
                            "HEADER_OUT", "Authorization: Basic ********"}) {
    EXPECT_TRUE(contains(text, shown)) << shown;
  }
  // The plain secret, its BASE64 (c3RhbXAtdXNlcjpzM2NyZXQtcGFzcw==) and pieces of it.
  for (const char* secret : {"s3cret-pass", "c3RhbXAtdXNlcjpzM2NyZXQtcGFzcw", "zM2NyZXQtcGFzcw"}) {
    EXPECT_FALSE(contains(text, secret)) << secret;
  }
}

TEST_F(TsRequestTest, EmptyLoginAndPasswordStillSendTheHeader) {
  TestTsaOptions options;
  options.requireAuth = true;  // demands "Basic Og==", the BASE64 of ":"
  auto tsa = startTsa(options);
  ts_.initTsServer("127.0.0.1", static_cast<uint16_t>(tsa->httpPort()), "http", nullptr);
  ASSERT_EQ(ts_.initStamperAuth("", ""), 0);
  EXPECT_EQ(ts_.requestTimestamp(source_.c_str(), target_.c_str()), 0);
  EXPECT_TRUE(contains(tsa->stop(), "auth=ok"));
}

struct FaultCase {
  const char* fault;
  const char* protocol;
  int exchangeResult;  // of the exchange alone
  int fileResult;      // of the per-file request
  const char* message;
  const char* responseLimit = nullptr;  // TS_RESPONSE_LIMIT; nullptr: unset
};

TEST_F(TsRequestTest, BrokenServersAndAnswerLimitsGiveTheirResultCodes) {
  // "bodylarge" is a granted answer padded to 8192 bytes: the padding follows
  // the TimeStampResp, so even a limit that takes it refuses it.
  const FaultCase cases[] = {
      {"http500", "http", -5, -2, "HTTP error-code = 500 (test server fault: internal error)"},
      {"reject", "http", 0, -3, "Timestamp server returned unexpected status 2"},
      {"reject", "tcp", 0, -3, "by the test server (failInfo: addInfoNotAvailable)"},
      {"trailing", "http", 0, -3, "Timestamp refused: 8 bytes follow the TimeStampResp"},
      {"trailing", "https", 0, -3, "Timestamp refused: 8 bytes follow the TimeStampResp"},
      {"trailing", "tcp", 0, -3, "Timestamp refused: 8 bytes follow the TimeStampResp"},
      {"notworking", "http", -9, -2, "timestamp server 127.0.0.1 is currently not working"},
      {"body4096", "https", -7, -2, "timestamp received is larger than 4096 bytes!?"},
      {"bodylarge", "http", -4, -2, "curl returns error 23("},
      {"bodylarge", "tcp", -7, -2, "timestamp received is larger than 4096 bytes!?"},
      {"bodylarge", "http", -7, -2, "timestamp received is larger than 8192 bytes!?", "8192"},
      {"bodylarge", "http", 0, -3, "bytes follow the TimeStampResp", "16384"},
      {"garbage", "http", 0, -3, "Parsing timestamp status info failed"},
      {"empty", "http", -8, -2, "no data received. errno = "},
      {"empty", "tcp", -8, -2, "no data received. errno = "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " over " + c.protocol);
    setting("TS_RESPONSE_LIMIT", c.responseLimit);
    TestTsaOptions options;
    options.fault = c.fault;
    auto tsa = startTsa(options);
    const auto port = static_cast<uint16_t>(tsa->portFor(c.protocol));
    ts_.initTsServer("127.0.0.1", port, c.protocol, nullptr);
    LogCapture log;
    CAsn1messageImprint imprint;
    ASSERT_EQ(computeHash(source_.c_str(), ts_.digest(), &imprint), 0);
    CAsn1string response(kTagOctetString);
    EXPECT_EQ(ts_.requestTimestamp(&imprint, &response), c.exchangeResult);
    EXPECT_EQ(ts_.requestTimestamp(source_.c_str(), target_.c_str()), c.fileResult);
    EXPECT_EQ(fileExists(target_), c.fileResult == 0);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    unlink(target_.c_str());
  }
}

TEST_F(TsRequestTest, SilentRefusingAndUnknownServersEndWithinTheTimeouts) {
  TestTsaOptions options;
  options.fault = "hang";
  auto tsa = startTsa(options);
  setting("TS_TIMEOUT", "3");
  setting("TS_CONNECT_TIMEOUT", "2");
  const struct {
    const char* host;
    int port;  // 1: nobody listens there
    const char* protocol;
    int result;
    const char* message;
    double minSeconds;  // refused connections are tried again every second
  } cases[] = {
      {"127.0.0.1", tsa->httpPort(), "http", -4, "curl returns error 28(", 2.5},
      {"127.0.0.1", tsa->tcpPort(), "tcp", -8,
       "no data received. errno = 110(Connection timed out)", 2.5},
      {"127.0.0.1", 1, "tcp", -4,
       "cannot connect to timestamp server host 127.0.0.1, port 1, addr 127.0.0.1, "
       "errno=111(Connection refused)",
       0.9},
      {"127.0.0.1", 1, "http", -4, "curl returns error 7(", 0},
      {"no-such-host.invalid", 1, "tcp", -4, "timestamp server host no-such-host.invalid unknown",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ts_.initTsServer(c.host, static_cast<uint16_t>(c.port), c.protocol, nullptr);
    LogCapture log;
    CAsn1messageImprint imprint;
    ASSERT_EQ(computeHash(source_.c_str(), ts_.digest(), &imprint), 0);
    CAsn1string response(kTagOctetString);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ts_.requestTimestamp(&imprint, &response), c.result);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(elapsed, c.minSeconds);
    EXPECT_LT(elapsed, 6.0);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }
}

TEST_F(TsRequestTest, TokenSettingsAgainstTheTestServer) {
  auto tsa = startTsa();
  const std::string ca = tsa->caFile();
  const std::string tsaCert = tsa->tsaCertFile();
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;
    int result;
    const char* logged;  // part of the log; "" = nothing in particular
  } cases[] = {
      {"plain", {}, 0, "Timestamp stored with its signature not checked"},
      {"plain, at start", {}, 0, "set TS_TRUST_CA to the trust anchors"},
      {"certReq", {{"TS_CERTREQ", "on"}}, 0, "signature checked, chain not checked"},
      {"nonce", {{"TS_NONCE", "yes"}}, 0, ""},
      {"policy", {{"TS_POLICY", "1.2.3.4.1"}}, 0, ""},
      {"another policy", {{"TS_POLICY", "1.2.3.4.9"}}, -3, "unexpected status 2"},
      {"anchors, certReq", {{"TS_TRUST_CA", ca}, {"TS_CERTREQ", "on"}}, 0, "chain checked"},
      {"anchors, TSA certificate file",
       {{"TS_TRUST_CA", ca}, {"TS_TSA_CERTS", tsaCert}},
       0,
       "chain checked"},
      {"anchors alone ask for the certificate", {{"TS_TRUST_CA", ca}}, 0, "chain checked"},
      {"anchors, certReq off",
       {{"TS_TRUST_CA", ca}, {"TS_CERTREQ", "off"}},
       -3,
       "Timestamp refused: the signer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"TS_CERTREQ", "TS_NONCE", "TS_POLICY", "TS_TRUST_CA", "TS_TSA_CERTS"})
      setting(name, nullptr);
    for (const auto& [name, value] : c.env) setting(name, value.c_str());
    LogCapture log(LogCapture::kAllLevels);
    const auto port = static_cast<uint16_t>(tsa->httpPort());
    ASSERT_EQ(ts_.initTsServer("127.0.0.1", port, "http", nullptr), 0);
    EXPECT_EQ(ts_.requestTimestamp(source_.c_str(), target_.c_str()), c.result) << log.text();
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
    if (c.result != 0) {
      EXPECT_TRUE(log.contains("Parsing timestamp failed"));
      EXPECT_FALSE(fileExists(target_));
      continue;
    }
    EXPECT_EQ(verifyTimestampFile(target_, source_, *tsa), "");
    const std::string der = testing_support::decodeBase64Line(readFile(target_));
    const TokenCheckResult stored = checkTimestampResponse(
        reinterpret_cast<const unsigned char*>(der.data()), der.size(), nullptr, nullptr);
    EXPECT_EQ(stored.facts.nonceHex.empty(), std::string(c.name) != "nonce");
    unlink(target_.c_str());
  }
  for (const char* bad : {"TS_TRUST_CA", "TS_TSA_CERTS", "TS_CAFILE"}) {
    MapEnvironment env{{bad, dir_.file("missing.pem")}};
    TsRequester ts(env, metrics_);
    LogCapture log;
    EXPECT_EQ(ts.initTsServer("127.0.0.1", 1, "http", nullptr), -1) << bad;
    EXPECT_TRUE(log.contains("missing.pem")) << log.text();
  }
  MapEnvironment badPolicy{{"TS_POLICY", "no-oid"}};
  EXPECT_EQ(TsRequester(badPolicy, metrics_).initTsServer("127.0.0.1", 1, "http", nullptr), -1);
}

// A standard URL replaces the designed "/</" form, for the primary and for
// http(s) fallbacks alike; the settings line names it.
TEST_F(TsRequestTest, TimestampUrlIsPostedExactlyAsWritten) {
  auto tsa = startTsa();
  const std::string http = "http://127.0.0.1:" + std::to_string(tsa->httpPort());
  const std::string https = "https://localhost:" + std::to_string(tsa->httpsPort());
  const std::string fallbacks =
      https + "/second?x=1,tcp://127.0.0.1:" + std::to_string(tsa->tcpPort());
  setting("TIMESTAMP_FALLBACK", fallbacks.c_str());
  // The second primary refuses, and the https fallback answers.
  for (const std::string& url : {http + "/tsr", std::string("http://127.0.0.1:1/tsr")}) {
    SCOPED_TRACE(url);
    ASSERT_EQ(ts_.initTsServer("ignored.example", 8080, "http", "ignored", url.c_str()), 0);
    SettingsLine line;
    ts_.describeTimestampSettings(&line);
    EXPECT_TRUE(contains(line.text(), "tsa=" + url + " ")) << line.text();
    EXPECT_TRUE(contains(line.text(), "TIMESTAMP_FALLBACK=" + fallbacks + " ")) << line.text();
    ASSERT_EQ(ts_.requestTimestamp(source_.c_str(), target_.c_str()), 0);
    EXPECT_EQ(verifyTimestampFile(target_, source_, *tsa), "");
  }
  LogCapture log;
  for (const char* url : {"ftp://host/x", "https://u:secret@host/x"}) {
    EXPECT_EQ(ts_.initTsServer("127.0.0.1", 1, "http", nullptr, url), -1) << url;
  }
  EXPECT_TRUE(log.contains("TIMESTAMP_URL 'https://********@host/x' is no http or https URL"))
      << log.text();
  const std::string requests = tsa->stop();
  EXPECT_TRUE(contains(requests, "transport=http path=/tsr ")) << requests;
  EXPECT_TRUE(contains(requests, "transport=https path=/second?x=1 ")) << requests;
  EXPECT_FALSE(contains(requests, "/</")) << requests;
}

TEST_F(TsRequestTest, TlsChecksFollowTsCafileAndTsVerfhost) {
  // The TLS certificate names localhost, 127.0.0.1 and ::1, not 127.0.0.2.
  TestTsaOptions options;
  options.bindAddress = "127.0.0.2";
  auto other = startTsa(options);
  auto tsa = startTsa();
  testtsa::CertAuthority otherCa;
  ASSERT_TRUE(otherCa.writeCaPem(dir_.file("other-ca.pem")));
  const struct {
    const TestTsa& server;
    const char* host;
    std::string caFile;      // "": unset
    const char* verifyHost;  // nullptr: unset
    int result;
  } cases[] = {
      {*tsa, "127.0.0.1", tsa->caFile(), nullptr, 0},
      {*tsa, "localhost", dir_.file("other-ca.pem"), nullptr, -2},
      {*other, "127.0.0.2", other->caFile(), nullptr, -2},  // name mismatch
      {*other, "127.0.0.2", "", nullptr, 0},
      {*other, "127.0.0.2", "", "off", 0},
      {*other, "127.0.0.2", "", "On", 0},
      {*other, "127.0.0.2", "", "true", 0},
      {*other, "127.0.0.2", "", "on", -2},
      {*other, "127.0.0.2", "", "ON", -2},
      {*other, "127.0.0.2", "", "1", -2},
      {*other, "127.0.0.2", "", "yes", -2},
      {*other, "127.0.0.2", "", "Y", -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.caFile + " " + (c.verifyHost ? c.verifyHost : ""));
    setting("TS_CAFILE", c.caFile.empty() ? nullptr : c.caFile.c_str());
    setting("TS_VERFHOST", c.verifyHost);
    ts_.initTsServer(c.host, static_cast<uint16_t>(c.server.httpsPort()), "https", nullptr);
    LogCapture log;
    EXPECT_EQ(ts_.requestTimestamp(source_.c_str(), target_.c_str()), c.result) << log.text();
    // A refused certificate names the setting that decides.
    EXPECT_EQ(contains(log.text(), "TS_CAFILE must hold the CA"), c.result != 0) << log.text();
    unlink(target_.c_str());
  }
  // https against a plain HTTP port: the handshake never ends, and the log says why.
  setting("TS_VERFHOST", nullptr);
  setting("TS_CONNECT_TIMEOUT", "1");
  setting("TS_TIMEOUT", "3");
  ts_.initTsServer("127.0.0.1", static_cast<uint16_t>(tsa->httpPort()), "https", nullptr);
  LogCapture log;
  EXPECT_EQ(ts_.requestTimestamp(source_.c_str(), target_.c_str()), -2);
  EXPECT_TRUE(contains(log.text(), "is the port a plain HTTP port?")) << log.text();
}

TEST_F(TsRequestTest, CredentialsOverAnUncheckedConnectionDrawOneWarning) {
  const std::string ca = dir_.file("ca.pem");
  writeFile(ca, "");
  const struct {
    const char* protocol;
    const char* caFile;  // nullptr: unset
    const char* login;
    const char* warning;  // "": none
  } cases[] = {
      {"http", nullptr, "user", "over plain HTTP"},
      {"https", nullptr, "user", "over HTTPS without a checked server certificate"},
      {"https", ca.c_str(), "user", ""},
      {"http", nullptr, "", ""},
      {"tcp", nullptr, "user", ""},
  };
  const std::string kWarning = "Basic credentials go to the Timestamp Server ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    setting("TS_CAFILE", c.caFile);
    ts_.initTsServer("127.0.0.1", 1, c.protocol, nullptr);
    LogCapture log;
    ts_.initStamperAuth(c.login, "");
    EXPECT_EQ(log.count(kWarning), *c.warning ? 1u : 0u) << log.text();
    EXPECT_TRUE(log.contains(kWarning + c.warning) || !*c.warning) << log.text();
  }
}

TEST_F(TsRequestTest, ObjectIdentifiersAreRegisteredOnce) {
  int nid = getOrCreateOID("1.3.6.1.4.1.7359.1.2", "tsPol", "Timestamper Policy");
  EXPECT_NE(nid, 0);
  EXPECT_EQ(getOrCreateOID("1.3.6.1.4.1.7359.1.2", "other", "other"), nid);
  EXPECT_EQ(getOrCreateOID("1.2.840.113549.1.9.16.1.4", "x", "y"), NID_id_smime_ct_TSTInfo);
  LogCapture log;
  EXPECT_EQ(getOrCreateOID("not an oid", "bad", "Bad Object"), 0);
  EXPECT_TRUE(log.contains("Unable to create ASN.1 object 'Bad Object' not an oid ('bad')."));
}

}  // namespace
