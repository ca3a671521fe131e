// The control plane's masking at scale: the time to mask one new address in a conversation that
// already holds many masked values, against the same mask in a new conversation, and a mask of
// another agent's conversation made while a large one is being masked. The service runs in this
// process on a database file, as the control plane runs it.

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bench/support/report.h"
#include "bench/support/samples.h"
#include "common/log.h"
#include "control-plane/service/inspection_service.h"
#include "tests/support/temp_dir.h"

namespace ml::bench {
namespace {

constexpr int kRounds = 200;
constexpr std::size_t kLargeConversation = cp::kMaxPlaceholdersPerConversation - kRounds;
constexpr double kGrowthGoal = 1.5;

endpoint::InspectRequest requestOf(std::string prompt, std::string conversation) {
  return {std::move(prompt), "com.anthropic.claudefordesktop", "", std::move(conversation), "",
          "uihook"};
}

std::string addresses(std::size_t count, std::string_view prefix) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += fmt::format("{}{}@example.com\n", prefix, i);
  return text;
}

// Masks of one new address each in `conversation`, timed.
Samples oneAddressMasks(cp::InspectionService& service, std::string_view agent,
                        const std::string& conversation, std::string_view prefix) {
  Samples samples;
  for (int i = 0; i < kRounds; ++i) {
    const auto request = requestOf(
        fmt::format("Please forward this to {}{}@example.org today.", prefix, i), conversation);
    const auto start = Clock::now();
    const auto verdict = service.inspect(agent, request);
    samples.add(microsecondsSince(start));
    if (verdict.Action != "mask")
      throw std::runtime_error("a mask was refused: " + verdict.Message);
  }
  return samples;
}

void run() {
  testing::TempDir dir;
  auto storage = cp::Storage::open(dir / "cp.db");
  if (!storage) throw std::runtime_error(storage.error().text);
  const cp::Detectors detectors;
  DescriptorSink standardError(STDERR_FILENO);
  const Logger logger(standardError);
  cp::InspectionWriter pendingInspections(**storage, logger);
  cp::InspectionService service(detectors, cp::Policy(), **storage, pendingInspections,
                                std::chrono::hours(1), logger);

  const Samples fresh = oneAddressMasks(service, "alice", "small", "a");
  if (service.inspect("alice", requestOf(addresses(kLargeConversation, "u"), "large")).Action !=
      "mask") {
    throw std::runtime_error("the large conversation could not be filled");
  }
  const Samples large = oneAddressMasks(service, "alice", "large", "b");

  // Another agent's masks while the large conversation's values are masked again.
  std::atomic<bool> done{false};
  std::thread busy([&] {
    for (std::size_t i = 0; !done; ++i) {
      service.inspect(
          "alice",
          requestOf(fmt::format("note for u{}@example.com", i % kLargeConversation), "large"));
    }
  });
  const Samples beside = oneAddressMasks(service, "bob", "other", "c");
  done = true;
  busy.join();

  fmt::print("mask of one new address, {} rounds each:\n", kRounds);
  const auto line = [](std::string_view label, const Samples& samples) {
    fmt::print("  {:<52} p50 {:8.1f} us  p95 {:8.1f} us\n", label, samples.median(),
               samples.percentile(0.95));
  };
  line("in a new conversation", fresh);
  line(fmt::format("in a conversation holding {} values", kLargeConversation), large);
  line("in another agent's, beside masks of the large one", beside);
  const double growth = large.percentile(0.95) / fresh.percentile(0.95);
  fmt::print(
      "{}masking at scale: p95 in a conversation of {} values / in a new one = {:.2f} (goal <= "
      "{}: {}); beside the large one's masks = {:.2f}\n",
      kSummaryPrefix, kLargeConversation, growth, kGrowthGoal, goalState(growth <= kGrowthGoal),
      beside.percentile(0.95) / fresh.percentile(0.95));
}

}  // namespace
}  // namespace ml::bench

int main() {
  return ml::bench::runBenchmark(ml::bench::run);
}
