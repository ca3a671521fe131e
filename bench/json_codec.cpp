// The JSON codec on the daemon's request path, on a 2 KB and a just-under-4 MiB request: the
// socket line decoded into a request, and the control-plane body encoded from it. The peer is
// a copy of the same bytes into a new string, the least either step could do. Repetitions are
// interleaved at random; the ratios printed at the end are of medians.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/daemon/control_plane_client.h"
#include "bench/support/report.h"
#include "bench/support/requests.h"
#include "common/json.h"
#include "protocol/ipc_messages.h"

namespace ml::bench {
namespace {

constexpr std::int64_t kSmallText = 2048;
constexpr std::int64_t kLargeText = 4 * 1024 * 1024 - 256;

std::size_t textBytes(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0));
}

void copyBytes(benchmark::State& state) {
  const std::string line = inspectLine(proseText(textBytes(state)));
  for (auto _ : state) {
    std::string copy(line);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

void decodeRequestLine(benchmark::State& state) {
  const std::string line = inspectLine(proseText(textBytes(state)));
  for (auto _ : state) {
    auto request = ipc::readRequest(withoutLineFeed(line));
    if (!request) state.SkipWithError(request.error().text.c_str());
    benchmark::DoNotOptimize(request->Text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

void encodeControlPlaneBody(benchmark::State& state) {
  agentd::InspectRequest request;
  request.Prompt = proseText(textBytes(state));
  request.Provider = "com.anthropic.claudefordesktop";
  request.ConversationID = "bench-conversation";
  request.Channel = "uihook";
  std::size_t bodyBytes = 0;
  for (auto _ : state) {
    const std::string body = json::encode(request, json::Escaping::html);
    bodyBytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bodyBytes));
}

void sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(kSmallText)->Arg(kLargeText);
  benchmark->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(5);
  benchmark->ReportAggregatesOnly(true);
}

BENCHMARK(copyBytes)->Apply(sizes);
BENCHMARK(decodeRequestLine)->Apply(sizes);
BENCHMARK(encodeControlPlaneBody)->Apply(sizes);

// Shows the usual table and keeps each benchmark's median for the ratios.
class MedianKeeper : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: scripts/bench.sh pipes the table into its log.
  MedianKeeper() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.aggregate_name == "median")
        medians_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
    }
  }

  // Nothing for a benchmark that a filter left out.
  std::optional<double> median(const std::string& name, std::int64_t textBytes) const {
    const auto found = medians_.find(name + "/" + std::to_string(textBytes));
    if (found == medians_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, double> medians_;
};

void printRatios(const MedianKeeper& medians) {
  std::string summary;
  for (const std::int64_t text : {kSmallText, kLargeText}) {
    const auto copyTime = medians.median("copyBytes", text);
    const auto decodeTime = medians.median("decodeRequestLine", text);
    const auto encodeTime = medians.median("encodeControlPlaneBody", text);
    if (!copyTime || !decodeTime || !encodeTime) continue;
    const double copy = *copyTime;
    const double decode = *decodeTime;
    const double encode = *encodeTime;
    fmt::print(
        "text {} bytes: decode {:.1f} us ({:.1f} x copy), encode {:.1f} us ({:.1f} x copy), "
        "copy {:.1f} us\n",
        text, decode, decode / copy, encode, encode / copy, copy);
    summary += fmt::format(
        "{}{} B text decode {:.1f} us ({:.1f} x copy), encode {:.1f} us ({:.1f} x copy)",
        summary.empty() ? "" : "; ", text, decode, decode / copy, encode, encode / copy);
  }
  if (!summary.empty()) fmt::print("{}json codec: {}\n", kSummaryPrefix, summary);
}

}  // namespace
}  // namespace ml::bench

int main(int argc, char** argv) {
  // The machine is shared: interleaving repetitions spreads its noise over every benchmark.
  std::vector<char*> arguments(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave.data());
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  ml::bench::MedianKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ml::bench::printRatios(reporter);
  return 0;
}
