#include "tsclient/TsTransport.h"

#include <cstdio>
#include <ctime>

#include "tsclient/TsSettings.h"

std::string serverName(const TsServer& server) {
  if (!server.url.empty()) {
    // A login in the URL ("https://user:secret@host/") never shows.
    std::string url = server.url;
    const size_t start = url.find("://");
    const size_t end = url.find_first_of("/?#", start == std::string::npos ? 0 : start + 3);
    const size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (start != std::string::npos && at != std::string::npos && at > start) {
      url.replace(start + 3, at - start - 3, kSecretMask);
    }
    return url;
  }
  std::string host = server.host;
  size_t at = host.rfind('@');
  if (at != std::string::npos) host.replace(0, at, kSecretMask);
  char text[64];
  if (isHttpServer(server)) {
    snprintf(text, sizeof text, ":%d/</", server.port);
    return server.protocol + "://" + host + text + server.path;
  }
  snprintf(text, sizeof text, ":%u", server.port);
  return host + text;
}

bool isHttpServer(const TsServer& server) {
  return server.protocol == "http" || server.protocol == "https";
}

long long steadyNowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}
