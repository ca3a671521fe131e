#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ml::bench {

// The line the daemon sends back for the control-plane stand-in's verdict.
inline constexpr std::string_view kAllowReplyLine = "{\"action\":\"allow\"}\n";

// Readable ASCII text of exactly `bytes` bytes, with nothing that JSON must escape.
std::string proseText(std::size_t bytes);

// An "inspect" request line as the companion writes it, line feed included.
std::string inspectLine(std::string_view text);

// The same request without its line feed: the body the floor POSTs.
std::string_view withoutLineFeed(std::string_view line);

// One request as the companion makes it: a new connection, one line written, one line read,
// the connection closed. Returns the reply line.
std::string exchangeOnNewConnection(const std::string& socketPath, std::string_view line);

// Throws unless `reply` is the daemon's relay of the stand-in's verdict: a fail-closed "block"
// would mean the benchmark timed an error path.
void requireAllowReply(std::string_view reply);

}  // namespace ml::bench
