// Server entries, holds and stops, with scripted attempts in place of
// exchanges; the exchanges themselves are tested against real servers
// through the program (app/Failover_test.cpp).
#include "tsclient/TsServers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/Log.h"
#include "base/Metrics.h"
#include "base/Stop.h"
#include "testing/ChildProcess.h"
#include "testing/LogCapture.h"
#include "testing/MapEnvironment.h"

namespace {

TEST(TsServerTest, ParsesServerEntries) {
  TsServer s;
  ASSERT_TRUE(parseTsServer("https://10.0.0.1:443/tsa/stamp", &s));
  EXPECT_EQ(s.protocol + " " + s.host + " " + std::to_string(s.port) + " " + s.path,
            "https 10.0.0.1 443 tsa/stamp");
  ASSERT_TRUE(parseTsServer("tcp://[::1]:65535", &s));
  EXPECT_EQ(s.protocol + " " + s.host + " " + std::to_string(s.port) + " " + s.path,
            "tcp [::1] 65535 /");
  for (const char* same : {"http://h:1", "http://h:1/", "http://h:1/a/b", "http://h:1//a"}) {
    ASSERT_TRUE(parseTsServer(same, &s)) << same;
    TsServer again;  // the name reads back as the same server
    ASSERT_TRUE(parseTsServer(s.name(), &again)) << same;
    EXPECT_EQ(again.path, s.path) << same;
  }
  for (const char* bad :
       {"ftp://h:21", "HTTP://h:80", "h:80", "http://h", "http://h:", "http://:80", "http://h:0",
        "http://h:65536", "http://h:80x", "http://user@h:80", "tcp://[::1:318", "tcp://[]:318"}) {
    EXPECT_FALSE(parseTsServer(bad, &s)) << bad;
  }
}

TsServer server(const char* host) {
  TsServer s;
  parseTsServer(std::string("http://") + host + ":80", &s);
  return s;
}

const TsAttempt kDown{-4, true, "Couldn't connect to server"};

TEST(TsServersTest, AFailedServerIsSkippedUntilItsHoldEnds) {
  Metrics metrics;
  TsServers servers(metrics);
  TsRetryPolicy policy;
  policy.holdMs = 300;
  servers.configure(server("a"), {server("b")}, policy);
  std::string tried;
  std::string failing = "a";  // the hosts that fail now
  auto attempt = [&](const TsServer& s, long long) {
    tried += s.host;
    return failing.find(s.host) != std::string::npos ? kDown : TsAttempt{};
  };
  EXPECT_EQ(servers.run(attempt), 0);  // a fails, b answers
  EXPECT_EQ(servers.run(attempt), 0);  // a held: b at once
  EXPECT_EQ(tried, "abb");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  failing = "";
  EXPECT_EQ(servers.run(attempt), 0);  // hold over: a first again
  failing = "ab";
  EXPECT_EQ(servers.run(attempt), -4);
  failing = "";
  EXPECT_EQ(servers.run(attempt), 0);  // both held: all are tried rather than none
  EXPECT_EQ(tried, "abbaaba");
  TsServerCounts a = servers.counts().at(0);
  EXPECT_EQ(a.server, "http://a:80");
  EXPECT_EQ(std::to_string(a.attempts) + " " + std::to_string(a.ok) + " " +
                std::to_string(a.failures) + " " + std::to_string(a.holds),
            "4 2 2 2");
}

// Credentials in a refused server entry and in the primary host show masked
// in the log, the settings and the metrics.
TEST(TsServersTest, CredentialsNeverShowInServerNames) {
  const MapEnvironment env{{"TIMESTAMP_FALLBACK", "https://user:Xy7@Xy7@a:443/x?k=v, tcp://b:318"}};
  testing_support::LogCapture capture(testing_support::LogCapture::kAllLevels);
  Metrics metrics;
  TsServers servers(metrics);
  Log log("test", "test", __FILE__, __LINE__, 13);
  servers.configureFromEnvironment(log, env, TsServer{"http", "u:Xy7@p", 80, "/", ""}, 60);
  EXPECT_TRUE(capture.contains("entry 'https://********@a:443/x?k=v' is no")) << capture.text();
  EXPECT_EQ(servers.counts().at(0).server, "http://********@p:80");
  for (const std::string& text : {capture.text(), servers.settingsText(), metrics.prometheusText()})
    EXPECT_FALSE(testing_support::contains(text, "Xy7")) << text;
}

// A stop ends a back-off wait at once; the stop cannot be taken back, so
// this runs in a child process.
TEST(TsServers, AStopEndsTheBackOff) {
  EXPECT_EQ(testing_support::runForked([] {
              Metrics metrics;
              TsServers servers(metrics);
              TsRetryPolicy policy;
              policy.retries = 10;
              policy.deadlineMs = 600000;
              servers.configure(server("a"), {}, policy);
              std::thread stopper([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                requestStop();
              });
              auto start = std::chrono::steady_clock::now();
              servers.run([](const TsServer&, long long) { return kDown; });
              auto elapsed = std::chrono::steady_clock::now() - start;
              stopper.join();
              return elapsed < std::chrono::seconds(3) ? 7 : 1;
            }),
            7);
}

}  // namespace
