// The control plane's detectors: precision and recall per kind on the labelled corpus, and how
// matching time grows with the prompt from 1 KB to 1 MB, for realistic prompts and for text
// built of near-misses that keep every rule's candidates alive.

#include <fmt/format.h>

#include <map>
#include <set>

#include "bench/support/labelled_corpus.h"
#include "bench/support/report.h"
#include "bench/support/samples.h"
#include "control-plane/service/detectors.h"
#include "control-plane/service/policy.h"

namespace ml::bench {
namespace {

constexpr double kQualityGoal = 0.95;
constexpr double kLinearityGoal = 1.5;  // time per byte at 1 MB against 1 KB

// Counts for one kind; a finding with the right kind but the wrong extent adds a false positive,
// and the planted value it missed adds a false negative.
struct Tally {
  int truePositives = 0;
  int falsePositives = 0;
  int falseNegatives = 0;
};

// What the default policy should answer for the planted kinds: a credential blocks, personal
// data alone is masked.
Action expectedAction(const LabelledPrompt& prompt) {
  // std::max keeps the strictest answer, which relies on Action's enumerators rising from allow
  // through mask to block; a prompt with nothing planted stays at allow.
  Action action = Action::allow;
  for (const auto& planted : prompt.planted) {
    const auto kind = cp::kindNamed(planted.kind);
    // A planted name that kindNamed does not resolve falls on the mask side.
    const bool credential = kind && cp::kindInfo(*kind).category == cp::Category::credential;
    action = std::max(action, credential ? Action::block : Action::mask);
  }
  return action;
}

// Whole prompts, as a user meets them: a sensitive prompt is caught when anything in it is
// found, a clean one is flagged when anything is, and the action is exact when the default
// policy answers what the planted kinds call for.
void reportPrompts(const cp::Detectors& detectors, const std::vector<LabelledPrompt>& corpus) {
  const cp::Policy policy;
  int sensitive = 0, caught = 0, clean = 0, flagged = 0, exact = 0;
  for (const auto& prompt : corpus) {
    const auto findings = detectors.find(prompt.text);
    (prompt.planted.empty() ? clean : sensitive) += 1;
    // Any finding counts here, even one of another kind or at another place than the planted
    // value; reportQuality does the strict matching.
    if (!findings.empty()) (prompt.planted.empty() ? flagged : caught) += 1;
    if (cp::decide(policy, findings).action == expectedAction(prompt)) ++exact;
  }
  // An empty denominator counts as perfect. For precision the whole is every prompt with a
  // finding: 90 caught and 10 flagged give 90 / 100 = 0.9.
  const auto ratio = [](int part, int whole) {
    return whole == 0 ? 1.0 : static_cast<double>(part) / whole;
  };
  fmt::print(
      "{}prompts: sensitive caught {} of {} (recall {:.3f}), clean flagged {} of {} (precision "
      "{:.3f}), exact action {} of {} ({:.3f})\n",
      kSummaryPrefix, caught, sensitive, ratio(caught, sensitive), flagged, clean,
      ratio(caught, caught + flagged), exact, corpus.size(),
      ratio(exact, static_cast<int>(corpus.size())));
}

bool reportQuality(const cp::Detectors& detectors) {
  // The 480 is written again in the heading printed below, so the two must change together.
  const auto corpus = labelledCorpus(2026, 80, 480);
  reportPrompts(detectors, corpus);
  std::map<std::string, Tally> tallies;
  for (const auto& prompt : corpus) {
    // A multiset, because a value planted twice in one prompt has to be found twice.
    std::multiset<std::pair<std::string, std::string>> expected;
    for (const auto& planted : prompt.planted) expected.emplace(planted.kind, planted.value);
    for (const auto& finding : detectors.find(prompt.text)) {
      const std::string kind(cp::kindInfo(finding.kind).name);
      const auto value = prompt.text.substr(finding.begin, finding.end - finding.begin);
      // Kind and exact text must agree, but the position is not compared.
      const auto it = expected.find({kind, value});
      if (it != expected.end()) {
        ++tallies[kind].truePositives;
        // Erasing by iterator removes one copy; erasing by key would drop every duplicate, and a
        // second finding of the same value would then count as false.
        expected.erase(it);
      } else {
        ++tallies[kind].falsePositives;
      }
    }
    // Whatever no finding has claimed was missed.
    for (const auto& [kind, value] : expected) ++tallies[kind].falseNegatives;
  }

  fmt::print("detection quality: {} prompts ({} hard negatives alone, half the others with one)\n",
             corpus.size(), 480);
  fmt::print("  {:<18} {:>5} {:>5} {:>5} {:>10} {:>8}\n", "kind", "TP", "FP", "FN", "precision",
             "recall");
  bool met = true;
  double worst = 1.0;
  for (cp::Kind kind : cp::allKinds()) {
    const std::string name(cp::kindInfo(kind).name);
    // Indexing creates a zero tally for a kind that was neither planted nor reported; both its
    // ratios are then 1.0 and it meets the goal.
    const Tally& t = tallies[name];
    // With 19 true and 1 false positive this is 19 / 20 = 0.95, which just meets the goal.
    const double precision =
        t.truePositives + t.falsePositives == 0
            ? 1.0
            : static_cast<double>(t.truePositives) / (t.truePositives + t.falsePositives);
    const double recall =
        t.truePositives + t.falseNegatives == 0
            ? 1.0
            : static_cast<double>(t.truePositives) / (t.truePositives + t.falseNegatives);
    worst = std::min({worst, precision, recall});
    met = met && precision >= kQualityGoal && recall >= kQualityGoal;
    fmt::print("  {:<18} {:>5} {:>5} {:>5} {:>10.3f} {:>8.3f}\n", name, t.truePositives,
               t.falsePositives, t.falseNegatives, precision, recall);
  }
  fmt::print("{}detection: lowest precision or recall of any kind {:.3f} (goal >= {}: {})\n",
             kSummaryPrefix, worst, kQualityGoal, goalState(met));
  return met;
}

// Cycles through the pieces, a line feed after each, then cuts to the exact size, possibly inside
// a piece: "ab" and "cde" at size 6 build "ab\ncde\n" and keep "ab\ncde". The pieces must not be
// empty, or the index would be taken modulo zero.
std::string textOfSize(const std::vector<std::string>& pieces, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += pieces[i % pieces.size()] + "\n";
  text.resize(size);
  return text;
}

// Nanoseconds per byte, the median of repetitions that together cover at least 8 MB.
double nanosecondsPerByte(const cp::Detectors& detectors, const std::string& text) {
  Samples samples;
  // A 1 KiB text runs 8192 times and a 1 MiB text 8 times; the minimum of 5 takes over above about
  // 1.6 MiB. The text must not be empty, since its size is the divisor.
  const std::size_t repetitions = std::max<std::size_t>(5, (8u << 20) / text.size());
  std::size_t found = 0;
  for (std::size_t i = 0; i < repetitions; ++i) {
    const auto start = Clock::now();
    found += detectors.find(text).size();
    samples.add(microsecondsSince(start) * 1000.0 / static_cast<double>(text.size()));
  }
  // Reading the sum gives the searches a visible use, so the optimizer cannot drop them as dead
  // work.
  if (found == static_cast<std::size_t>(-1)) fmt::print("unreachable\n");
  return samples.median();
}

bool reportGrowth(const cp::Detectors& detectors, std::string_view label,
                  const std::vector<std::string>& pieces) {
  fmt::print("matching time, {}:\n", label);
  // Keep these ascending from 1 KiB to 1 MiB: the ratio below compares the first with the last,
  // and its printed text names both sizes.
  const std::size_t sizes[] = {1 << 10, 4 << 10, 16 << 10, 64 << 10, 256 << 10, 1 << 20};
  double first = 0;
  double last = 0;
  for (std::size_t size : sizes) {
    const double perByte = nanosecondsPerByte(detectors, textOfSize(pieces, size));
    if (first == 0) first = perByte;
    last = perByte;
    fmt::print("  {:>8} bytes: {:8.2f} ns/byte, {:10.1f} us per prompt\n", size, perByte,
               perByte * static_cast<double>(size) / 1000.0);
  }
  // Linear matching keeps this near 1, while quadratic matching would approach 1024. For example,
  // 2.0 ns/byte at 1 KiB and 2.8 at 1 MiB give 1.4, within the goal.
  const double ratio = last / first;
  const bool met = ratio <= kLinearityGoal;
  fmt::print("{}matching {}: time per byte at 1 MB / at 1 KB = {:.2f} (linear: goal <= {}: {})\n",
             kSummaryPrefix, label, ratio, kLinearityGoal, goalState(met));
  return met;
}

}  // namespace
}  // namespace ml::bench

int main() {
  using namespace ml::bench;
  return runBenchmark([] {
    const ml::cp::Detectors detectors;
    reportQuality(detectors);

    std::vector<std::string> realistic;
    for (const auto& prompt : labelledCorpus(7, 4, 40)) realistic.push_back(prompt.text);
    reportGrowth(detectors, "realistic prompts", realistic);

    // The line feed textOfSize adds after each fragment keeps neighbours from running together
    // into one longer token.
    const std::vector<std::string> nearMisses{
        "AKIA",    "eyJhbGciOi.eyJ", "-----BEGIN PRIVATE", "+1 (",
        "a@b",     "4539 5787 ",     "DE89 3704 ",         "password=",
        "ghp_",    "xoxb-1",         "sk_live_",           "AIza",
        "123-45-", "[EMAIL_"};
    reportGrowth(detectors, "near-misses", nearMisses);
  });
}
