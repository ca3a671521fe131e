#pragma once

// The control plane's settings: the environment, then an optional settings file, then defaults.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/environment.h"
#include "common/result.h"

namespace ml::cp {

// The administrator that ML_CP_ADMIN_TOKEN lets in, in the admin API's log lines.
inline constexpr std::string_view kAdminTokenName = "admin";

struct Settings {
  std::string host = "127.0.0.1";  // the daemon's default base URL points here
  int port = 4001;                 // 0: any free port
  std::string tokensFile;
  std::string policyFile;  // empty: the built-in policy
  std::string database = "control-plane.db";
  std::size_t maxBodyBytes = 8 << 20;  // a 4 MiB socket line, escaped, still fits
  // All the bodies arriving or being handled at once: 32 at the cap, or some 100,000 of the few
  // KiB a daemon's inspect takes. Past it a request is answered 503, and its daemon blocks.
  std::size_t maxBodyBytesInFlight = 256 << 20;
  std::chrono::seconds mappingTtl{24 * 60 * 60};
  std::chrono::days retention{90};  // alerts and inspection records older than this are purged
  // An enrolled agent not heard from for longer is shown as silent. An agent speaks only when its
  // user sends to an AI application or it reports a breakage, so silence is worth a look rather
  // than an alarm; the default lets a night pass unmarked.
  std::chrono::hours silentAfter{24};
  std::optional<std::size_t> maxDatabaseBytes;  // none: as large as the disk allows
  std::size_t threads = 64;  // run the handlers; connections wait on one event loop
  // The daemon gives a whole exchange 10 s: a request still arriving after that is of no use.
  std::chrono::seconds requestTimeout{10};
  // Longer than the daemon keeps a quiet connection (60 s), so that the daemon closes it and
  // never sends a request on a connection the server is closing.
  std::chrono::seconds idleTimeout{75};
  // A daemon sends some 200 bytes and 5 fields, a browser a few KiB and some 20 fields (with
  // the cookies of other services on the same host).
  std::size_t maxHeaderBytes = 16 * 1024;
  std::size_t maxHeaderCount = 64;
  // A quiet connection costs a few KiB: 10,000 cost tens of MiB and fit a descriptor limit of
  // 20,000. A daemon keeps one or two open (64 at most, after a burst); 256 from one address
  // serve an office behind one NAT, while no single address can take every connection.
  std::size_t maxConnections = 10'000;
  std::size_t maxConnectionsPerAddress = 256;
  // The administrators' file (see Administrators), and one more administrator, kAdminTokenName,
  // whose token is given whole. Neither: the admin API answers 401 to everyone.
  std::string adminTokensFile;
  std::string adminToken;
  // Both set: HTTPS alone, with this certificate chain and its private key (PEM files, the key
  // readable by its owner alone). Neither: plain HTTP, which carries agents' tokens and prompts
  // in the clear, so only on a loopback address unless allowPlainHttp says otherwise (for a
  // control plane behind a proxy that ends TLS).
  std::string tlsCertFile;
  std::string tlsKeyFile;
  bool allowPlainHttp = false;

  bool servesTls() const { return !tlsCertFile.empty(); }
  bool hasAdministrators() const { return !adminTokensFile.empty() || !adminToken.empty(); }

  // For the start-up line: everything but the listen address and the admin token.
  std::string describe() const;
};

// A variable that is set but empty counts as unset.
Result<Settings> loadSettings(const Environment& environment);

}  // namespace ml::cp
