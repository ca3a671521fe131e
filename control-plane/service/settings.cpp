/*
 * Builds the control plane's Settings from a settings file and environment variables. Both sources
 * are first merged as text into one SettingsFile, the file's values before the environment's, so
 * that the environment wins. Only then is the text checked and converted into a Settings that
 * starts out with its defaults. The listen address, the numbers and the transport rules are
 * applied in that order, and the first failure ends the load with an error that says what is
 * wrong. The administrator's token goes round the merge and is read from the environment alone.
 */
#include "control-plane/service/settings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "common/json.h"
#include "control-plane/service/files.h"

namespace ml::cp {
namespace {

// The settings as text, before any check. An empty string means not given, which lets the two
// sources be merged field by field and leaves the default in place later. A new setting needs a
// field here, a JSON key in the Layout below, a variable in kSources and a step in loadSettings.
struct SettingsFile {
  std::string Listen;
  std::string TokensFile;
  std::string AdminTokensFile;
  std::string PolicyFile;
  std::string Database;
  std::string MaxBodyBytes;
  std::string MaxBodyBytesInFlight;
  std::string MappingTtlSeconds;
  std::string RetentionDays;
  std::string SilentAfterHours;
  std::string MaxDatabaseMegabytes;
  std::string Threads;
  std::string RequestTimeoutSeconds;
  std::string IdleTimeoutSeconds;
  std::string MaxHeaderBytes;
  std::string MaxHeaderCount;
  std::string MaxConnections;
  std::string MaxConnectionsPerAddress;
  std::string TlsCertFile;
  std::string TlsKeyFile;
  std::string AllowPlainHttp;
};

}  // namespace
}  // namespace ml::cp

namespace ml::json {

// Ties each JSON key to its field for json::decode. The specialisation has to stand in ml::json,
// which is why ml::cp is closed above and opened again below.
template <>
struct Layout<cp::SettingsFile> {
  using R = cp::SettingsFile;
  static constexpr std::array fields{
      Field<R>{"listen", &R::Listen},
      Field<R>{"tokensFile", &R::TokensFile},
      Field<R>{"adminTokensFile", &R::AdminTokensFile},
      Field<R>{"policyFile", &R::PolicyFile},
      Field<R>{"database", &R::Database},
      Field<R>{"maxBodyBytes", &R::MaxBodyBytes},
      Field<R>{"maxBodyBytesInFlight", &R::MaxBodyBytesInFlight},
      Field<R>{"mappingTtlSeconds", &R::MappingTtlSeconds},
      Field<R>{"retentionDays", &R::RetentionDays},
      Field<R>{"silentAfterHours", &R::SilentAfterHours},
      Field<R>{"maxDatabaseMegabytes", &R::MaxDatabaseMegabytes},
      Field<R>{"threads", &R::Threads},
      Field<R>{"requestTimeoutSeconds", &R::RequestTimeoutSeconds},
      Field<R>{"idleTimeoutSeconds", &R::IdleTimeoutSeconds},
      Field<R>{"maxHeaderBytes", &R::MaxHeaderBytes},
      Field<R>{"maxHeaderCount", &R::MaxHeaderCount},
      Field<R>{"maxConnections", &R::MaxConnections},
      Field<R>{"maxConnectionsPerAddress", &R::MaxConnectionsPerAddress},
      Field<R>{"tlsCertFile", &R::TlsCertFile},
      Field<R>{"tlsKeyFile", &R::TlsKeyFile},
      Field<R>{"allowPlainHttp", &R::AllowPlainHttp},
  };
};

}  // namespace ml::json

namespace ml::cp {
namespace {

// Read by itself before the others, since it says where the settings file is; the file has no key
// for it.
constexpr std::string_view kSettingsFileVariable = "ML_CP_SETTINGS";

// One environment variable and the field it overrides, as a pointer to member, so that a single
// loop in loadSettings can handle the whole table.
struct Source {
  std::string_view variable;
  std::string SettingsFile::*fileField;
};

// The administrator's token is left out of this table on purpose of the merge: SettingsFile has no
// field that could hold it.
constexpr std::array kSources{
    Source{"ML_CP_LISTEN", &SettingsFile::Listen},
    Source{"ML_CP_TOKENS_FILE", &SettingsFile::TokensFile},
    Source{"ML_CP_ADMIN_TOKENS_FILE", &SettingsFile::AdminTokensFile},
    Source{"ML_CP_POLICY_FILE", &SettingsFile::PolicyFile},
    Source{"ML_CP_DATABASE", &SettingsFile::Database},
    Source{"ML_CP_MAX_BODY_BYTES", &SettingsFile::MaxBodyBytes},
    Source{"ML_CP_MAX_BODY_BYTES_IN_FLIGHT", &SettingsFile::MaxBodyBytesInFlight},
    Source{"ML_CP_MAPPING_TTL_SECONDS", &SettingsFile::MappingTtlSeconds},
    Source{"ML_CP_RETENTION_DAYS", &SettingsFile::RetentionDays},
    Source{"ML_CP_SILENT_AFTER_HOURS", &SettingsFile::SilentAfterHours},
    Source{"ML_CP_MAX_DATABASE_MB", &SettingsFile::MaxDatabaseMegabytes},
    Source{"ML_CP_THREADS", &SettingsFile::Threads},
    Source{"ML_CP_REQUEST_TIMEOUT_SECONDS", &SettingsFile::RequestTimeoutSeconds},
    Source{"ML_CP_IDLE_TIMEOUT_SECONDS", &SettingsFile::IdleTimeoutSeconds},
    Source{"ML_CP_MAX_HEADER_BYTES", &SettingsFile::MaxHeaderBytes},
    Source{"ML_CP_MAX_HEADER_COUNT", &SettingsFile::MaxHeaderCount},
    Source{"ML_CP_MAX_CONNECTIONS", &SettingsFile::MaxConnections},
    Source{"ML_CP_MAX_CONNECTIONS_PER_ADDRESS", &SettingsFile::MaxConnectionsPerAddress},
    Source{"ML_CP_TLS_CERT_FILE", &SettingsFile::TlsCertFile},
    Source{"ML_CP_TLS_KEY_FILE", &SettingsFile::TlsKeyFile},
    Source{"ML_CP_ALLOW_PLAIN_HTTP", &SettingsFile::AllowPlainHttp},
};

constexpr std::string_view kAdminTokenVariable = "ML_CP_ADMIN_TOKEN";

// Takes digits alone: from_chars reads no sign for an unsigned type, so "-1" fails at once, and
// "1.5" or "1k" fails because parsing stops before the end. Empty text, a number too large for
// size_t and zero are refused as well. The error quotes the setting's name and the text as given.
Result<std::size_t> positiveNumber(std::string_view name, const std::string& text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) {
    return Error{ErrorKind::malformed,
                 std::string(name) + ": \"" + text + "\" is not a positive number"};
  }
  return value;
}

// Sets `target` to `convert` of the number `text` holds, when the setting was given at all.
template <class Target, class Convert>
Result<void> applyNumber(std::string_view name, const std::string& text, Target& target,
                         Convert convert) {
  // Not given in either source: the target keeps the default that Settings gave it.
  if (text.empty()) return {};
  auto number = positiveNumber(name, text);
  if (!number) return number.error();
  // `convert` turns the bare number into the target's unit: for maxDatabaseMegabytes, "512"
  // becomes 512 << 20, which is 536870912 bytes.
  target = convert(*number);
  return {};
}

// Takes exactly four spellings, in lower case; "yes" or "True" is an error rather than a silent
// false. An explicit "0" or "false" is not empty, so in the environment it overrides a "1" from
// the settings file.
Result<void> applyFlag(std::string_view name, const std::string& text, bool& target) {
  if (text.empty()) return {};
  if (text != "1" && text != "0" && text != "true" && text != "false") {
    return Error{ErrorKind::malformed, std::string(name) + ": \"" + text + "\" is neither 1 nor 0"};
  }
  target = text == "1" || text == "true";
  return {};
}

// Addresses that never leave the machine: 127.0.0.0/8, ::1 (also as ::ffff:127.x.y.z) and the
// name localhost. Any other name may resolve to an address that other hosts reach.
bool isLoopbackHost(const std::string& host) {
  // Host names ignore case, so LocalHost counts too. The characters go through unsigned char
  // because tolower is undefined for negative values.
  std::string lower = host;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return ntohl(v4.s_addr) >> 24 == 127;
  in6_addr v6{};
  // Neither an IPv4 nor an IPv6 address, so a name or an empty host: not taken for loopback.
  if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

// Decides between HTTPS and plain HTTP. It needs settings.host, so it has to run after
// applyListen, and it fills in the certificate, the key and the flag before it judges them
// together.
Result<void> applyTransport(Settings& settings, const SettingsFile& merged) {
  // True when exactly one of the two is given: a certificate without its key, or a key without its
  // certificate, cannot serve TLS.
  if (merged.TlsCertFile.empty() != merged.TlsKeyFile.empty()) {
    return Error{ErrorKind::malformed,
                 "tlsCertFile and tlsKeyFile go together — set both (ML_CP_TLS_CERT_FILE, "
                 "ML_CP_TLS_KEY_FILE) or neither"};
  }
  settings.tlsCertFile = merged.TlsCertFile;
  settings.tlsKeyFile = merged.TlsKeyFile;
  if (auto flag = applyFlag("allowPlainHttp", merged.AllowPlainHttp, settings.allowPlainHttp);
      !flag) {
    return flag;
  }
  // Any one of the three is enough: a certificate, the explicit permission or a loopback host. The
  // certificate has to be stored by now, since servesTls() looks at it.
  if (!settings.servesTls() && !settings.allowPlainHttp && !isLoopbackHost(settings.host)) {
    return Error{ErrorKind::malformed,
                 "listen: \"" + settings.host +
                     "\" is not a loopback address, and plain HTTP would carry agents' tokens and "
                     "prompts in the clear — set ML_CP_TLS_CERT_FILE and ML_CP_TLS_KEY_FILE, or "
                     "ML_CP_ALLOW_PLAIN_HTTP=1 behind a proxy that ends TLS"};
  }
  return {};
}

// A read error is passed on as readStartUpFile words it; a decoding error gets the path put in
// front, so that the operator knows which file to mend.
Result<SettingsFile> readSettingsFile(const std::string& path) {
  const auto contents = readStartUpFile(path);
  if (!contents) return contents.error();
  auto decoded = json::decode<SettingsFile>(*contents, json::Framing::single);
  if (!decoded) return wrapError(path + ": ", decoded.error());
  return decoded;
}

// Splits at the last colon, because an IPv6 host has colons of its own: "::1:4001" gives the host
// "::1" and port 4001. The host is not checked here and may be empty, as in ":4001". Settings are
// changed only once the whole text has passed.
Result<void> applyListen(Settings& settings, const std::string& listen) {
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos)
    return Error{ErrorKind::malformed, "listen: \"" + listen + "\" is not host:port"};
  const std::string portText = listen.substr(colon + 1);
  int port = -1;
  const auto [end, error] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // Refuses an empty port, trailing characters and numbers outside 0 to 65535, such as 70000. Port
  // 0 passes and stands for any free port.
  if (error != std::errc() || end != portText.data() + portText.size() || port < 0 ||
      port > 65535) {
    return Error{ErrorKind::malformed, "listen: \"" + listen + "\" has no valid port"};
  }
  settings.host = listen.substr(0, colon);
  settings.port = port;
  return {};
}

}  // namespace
}  // namespace ml::cp

namespace ml::cp {

// Gives the administrators as "on" or "off" only, so the token itself does not reach the log.
// Optional parts, the certificate with its key and the administrators' file, appear only when set;
// an empty policy path reads "built-in".
std::string Settings::describe() const {
  return (servesTls() ? "certificate=" + tlsCertFile + " key=" + tlsKeyFile + " " : "") +
         "tokens=" + tokensFile +
         (adminTokensFile.empty() ? "" : " adminTokens=" + adminTokensFile) +
         " policy=" + (policyFile.empty() ? std::string("built-in") : policyFile) +
         " database=" + database + " maxBodyBytes=" + std::to_string(maxBodyBytes) +
         " maxBodyBytesInFlight=" + std::to_string(maxBodyBytesInFlight) +
         " mappingTtl=" + std::to_string(mappingTtl.count()) +
         "s retention=" + std::to_string(retention.count()) +
         "d silentAfter=" + std::to_string(silentAfter.count()) +
         "h threads=" + std::to_string(threads) +
         " requestTimeout=" + std::to_string(requestTimeout.count()) +
         "s idleTimeout=" + std::to_string(idleTimeout.count()) +
         "s maxHeaderBytes=" + std::to_string(maxHeaderBytes) +
         " maxHeaderCount=" + std::to_string(maxHeaderCount) +
         " maxConnections=" + std::to_string(maxConnections) +
         " maxConnectionsPerAddress=" + std::to_string(maxConnectionsPerAddress) +
         " admin=" + (hasAdministrators() ? "on" : "off");
}

Result<Settings> loadSettings(const Environment& environment) {
  SettingsFile merged;
  // The file is read first, so that the loop below can lay the environment over it.
  if (const auto path = nonEmptyVariable(environment, kSettingsFileVariable)) {
    auto file = readSettingsFile(*path);
    if (!file) return file.error();
    merged = std::move(file.value());
  }
  for (const auto& source : kSources) {
    // Only a variable with a value overrides. One that is set but empty leaves the file's value
    // alone, so it cannot be used to clear a setting.
    if (auto value = nonEmptyVariable(environment, source.variable))
      merged.*source.fileField = *value;
  }

  Settings settings;
  if (!merged.Listen.empty()) {
    if (auto listen = applyListen(settings, merged.Listen); !listen) return listen.error();
  }
  // The one setting without a default: without a tokens file there is no start.
  if (merged.TokensFile.empty()) {
    return Error{ErrorKind::malformed,
                 "no tokens file — set ML_CP_TOKENS_FILE or \"tokensFile\" in the settings file"};
  }
  settings.tokensFile = merged.TokensFile;
  settings.adminTokensFile = merged.AdminTokensFile;
  settings.policyFile = merged.PolicyFile;
  if (!merged.Database.empty()) settings.database = merged.Database;
  const auto count = [](std::size_t number) { return number; };
  const auto seconds = [](std::size_t number) { return std::chrono::seconds(number); };
  // The initialisers run from left to right and all of them run, even after one has failed. The
  // loop below then reports the first failure in this order, so with two bad numbers the operator
  // hears of the earlier one.
  const Result<void> applied[] = {
      applyNumber("maxBodyBytes", merged.MaxBodyBytes, settings.maxBodyBytes, count),
      applyNumber("maxBodyBytesInFlight", merged.MaxBodyBytesInFlight,
                  settings.maxBodyBytesInFlight, count),
      applyNumber("mappingTtlSeconds", merged.MappingTtlSeconds, settings.mappingTtl, seconds),
      applyNumber("retentionDays", merged.RetentionDays, settings.retention,
                  [](std::size_t days) { return std::chrono::days(days); }),
      applyNumber("silentAfterHours", merged.SilentAfterHours, settings.silentAfter,
                  [](std::size_t hours) { return std::chrono::hours(hours); }),
      applyNumber("maxDatabaseMegabytes", merged.MaxDatabaseMegabytes, settings.maxDatabaseBytes,
                  [](std::size_t megabytes) { return megabytes << 20; }),
      applyNumber("threads", merged.Threads, settings.threads, count),
      applyNumber("requestTimeoutSeconds", merged.RequestTimeoutSeconds, settings.requestTimeout,
                  seconds),
      applyNumber("idleTimeoutSeconds", merged.IdleTimeoutSeconds, settings.idleTimeout, seconds),
      applyNumber("maxHeaderBytes", merged.MaxHeaderBytes, settings.maxHeaderBytes, count),
      applyNumber("maxHeaderCount", merged.MaxHeaderCount, settings.maxHeaderCount, count),
      applyNumber("maxConnections", merged.MaxConnections, settings.maxConnections, count),
      applyNumber("maxConnectionsPerAddress", merged.MaxConnectionsPerAddress,
                  settings.maxConnectionsPerAddress, count),
  };
  for (const auto& number : applied) {
    if (!number) return number.error();
  }
  // Comes after the listen address, whose host decides whether plain HTTP is acceptable.
  if (auto transport = applyTransport(settings, merged); !transport) return transport.error();
  settings.adminToken = nonEmptyVariable(environment, kAdminTokenVariable).value_or("");
  return settings;
}

}  // namespace ml::cp
