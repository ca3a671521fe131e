#include "control-plane/detectors.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>

#include "control-plane/checksums.h"

namespace ml::cp {
namespace {

constexpr std::array<KindInfo, kKindCount> kKinds{{
    {"aws_access_key", "AWS_ACCESS_KEY", Category::credential},
    {"aws_secret_key", "AWS_SECRET_KEY", Category::credential},
    {"github_token", "GITHUB_TOKEN", Category::credential},
    {"slack_token", "SLACK_TOKEN", Category::credential},
    {"stripe_secret_key", "STRIPE_KEY", Category::credential},
    {"google_api_key", "GOOGLE_API_KEY", Category::credential},
    {"private_key", "PRIVATE_KEY", Category::credential},
    {"jwt", "JWT", Category::credential},
    {"generic_secret", "SECRET", Category::credential},
    {"email", "EMAIL", Category::personalData},
    {"iban", "IBAN", Category::personalData},
    {"payment_card", "CARD", Category::personalData},
    {"us_ssn", "SSN", Category::personalData},
    {"phone", "PHONE", Category::personalData},
}};

struct Span {
  std::size_t begin;
  std::size_t end;
};

// Confirms a candidate, or refuses it; it may also move the candidate's end (a key block runs
// to its end marker, an account number stops at its registered length).
using Confirm = std::optional<Span> (*)(std::string_view text, Span candidate);

struct RuleSpec {
  Kind kind;
  std::string_view pattern;  // the value is group 1, or the whole match when there is no group
  Confirm confirm;
};

std::string_view valueOf(std::string_view text, Span span) {
  return text.substr(span.begin, span.end - span.begin);
}

std::string_view before(std::string_view text, Span span, std::size_t window) {
  const std::size_t from = span.begin > window ? span.begin - window : 0;
  return text.substr(from, span.begin - from);
}

bool containsWord(std::string_view haystack, std::string_view lowerWord) {
  const auto it =
      std::search(haystack.begin(), haystack.end(), lowerWord.begin(), lowerWord.end(),
                  [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  return it != haystack.end();
}

bool hasDigit(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool hasLower(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}
bool hasUpper(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}
bool hasLetter(std::string_view value) {
  return hasLower(value) || hasUpper(value);
}

std::string digitsOf(std::string_view value) {
  std::string digits;
  for (char c : value) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

// Rules whose values begin with a fixed prefix leave the word boundary before it to their
// confirmation: a pattern that starts with a literal lets RE2 skip ahead to that literal,
// which makes these scans several times faster.
constexpr std::string_view kAwsAccessKeyId =
    R"((?:AKIA|ASIA|AGPA|AIDA|AROA|ANPA|ANVA|AIPA)[A-Z2-7]{16}\b)";

const re2::RE2& awsAccessKeyPattern() {
  static const re2::RE2 pattern(R"(\b)" + std::string(kAwsAccessKeyId));
  return pattern;
}

bool isWordByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

bool startsWord(std::string_view text, Span candidate) {
  return candidate.begin == 0 || !isWordByte(text[candidate.begin - 1]);
}

std::optional<Span> confirmStartsWord(std::string_view text, Span candidate) {
  if (!startsWord(text, candidate)) return std::nullopt;
  return candidate;
}

// Forty base64 characters are everywhere in code and data; only one that is random and sits
// next to an access key id, or after the word "secret", is an AWS secret.
std::optional<Span> confirmAwsSecret(std::string_view text, Span candidate) {
  const auto value = valueOf(text, candidate);
  if (!hasDigit(value) || !hasLower(value) || !hasUpper(value) || shannonEntropy(value) < 4.2) {
    return std::nullopt;
  }
  // Subresource and lock-file digests are written "sha512-<base64>".
  const auto label = before(text, candidate, 7);
  for (std::string_view digest : {"sha1-", "sha256-", "sha384-", "sha512-"}) {
    if (label.ends_with(digest)) return std::nullopt;
  }
  constexpr std::size_t kNear = 256;
  const std::size_t from = candidate.begin > kNear ? candidate.begin - kNear : 0;
  const auto around = text.substr(from, candidate.end + kNear - from);
  if (re2::RE2::PartialMatch(around, awsAccessKeyPattern()) ||
      containsWord(before(text, candidate, 64), "secret")) {
    return candidate;
  }
  return std::nullopt;
}

std::optional<Span> confirmRandomEnough(std::string_view text, Span candidate) {
  if (shannonEntropy(valueOf(text, candidate)) < 3.0) return std::nullopt;
  return candidate;
}

std::optional<Span> confirmStartsWordRandomly(std::string_view text, Span candidate) {
  if (!startsWord(text, candidate)) return std::nullopt;
  return confirmRandomEnough(text, candidate);
}

// Classic tokens have 36 characters after their prefix, fine-grained ones 82 after theirs.
std::optional<Span> confirmGithubToken(std::string_view text, Span candidate) {
  const auto value = valueOf(text, candidate);
  const bool fineGrained = value.starts_with("github_pat_");
  if (value.size() != (fineGrained ? 11u + 82u : 4u + 36u)) return std::nullopt;
  return confirmStartsWordRandomly(text, candidate);
}

std::optional<Span> confirmGoogleApiKey(std::string_view text, Span candidate) {
  if (candidate.end - candidate.begin != 39) return std::nullopt;
  return confirmStartsWordRandomly(text, candidate);
}

// A key block is sensitive up to its end marker, or to the end of the text when cut short.
std::optional<Span> extendKeyBlock(std::string_view text, Span candidate) {
  constexpr std::string_view kEnd = "-----END ";
  constexpr std::string_view kEndTail = "PRIVATE KEY-----";
  const auto end = text.find(kEnd, candidate.end);
  const auto tail = end == std::string_view::npos ? end : text.find(kEndTail, end);
  candidate.end = tail == std::string_view::npos ? text.size() : tail + kEndTail.size();
  return candidate;
}

// Identifiers and words next to "token" or "password" are code, not secrets: a secret has
// letters and digits and looks random.
std::optional<Span> confirmGenericSecret(std::string_view text, Span candidate) {
  const auto value = valueOf(text, candidate);
  if (value.size() > 128 || !hasDigit(value) || !hasLetter(value) || shannonEntropy(value) < 3.0) {
    return std::nullopt;
  }
  return candidate;
}

// "icon@2x.png" and "git@github.com:org/repo" have the shape of an address and are not ones;
// nor has an address a local part over 64 characters or a top-level domain over 24.
std::optional<Span> confirmEmail(std::string_view text, Span candidate) {
  static constexpr std::array<std::string_view, 12> kFileExtensions{
      "png", "jpg", "jpeg", "gif", "svg", "webp", "ico", "bmp", "pdf", "css", "js", "ts"};
  const auto value = valueOf(text, candidate);
  std::string tld(value.substr(value.rfind('.') + 1));
  if (value.find('@') > 64 || tld.size() > 24) return std::nullopt;
  std::transform(tld.begin(), tld.end(), tld.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::find(kFileExtensions.begin(), kFileExtensions.end(), tld) != kFileExtensions.end()) {
    return std::nullopt;
  }
  const bool scpRemote = candidate.end + 1 < text.size() && text[candidate.end] == ':' &&
                         !std::isspace(static_cast<unsigned char>(text[candidate.end + 1]));
  if (scpRemote) return std::nullopt;
  return candidate;
}

// The networks' prefixes and the lengths they issue: a Luhn-valid run of digits of another
// shape is an account or reference number, not a card.
bool issuedCard(std::string_view digits) {
  const auto prefix = [&](std::size_t n) { return std::stoi(std::string(digits.substr(0, n))); };
  const std::size_t length = digits.size();
  const int two = prefix(2);
  const int three = prefix(3);
  const int four = prefix(4);
  if (digits[0] == '4') return length == 13 || length == 16 || length == 19;
  if (two == 34 || two == 37) return length == 15;
  if ((two >= 51 && two <= 55) || (four >= 2221 && four <= 2720)) return length == 16;
  const bool otherNetwork = four == 6011 || two == 65 || (three >= 644 && three <= 649) ||
                            two == 35 || two == 36 || two == 30 || two == 38 || two == 39 ||
                            two == 62;
  return otherNetwork && length >= 14;
}

// Numbers that payment providers publish for testing, quoted in documentation and code samples.
bool publishedTestCard(std::string_view digits) {
  static constexpr std::array<std::string_view, 14> kTestCards{
      "4242424242424242", "4111111111111111", "4000056655665556", "4012888888881881",
      "5555555555554444", "5105105105105100", "5200828282828210", "2223003122003222",
      "378282246310005",  "371449635398431",  "6011111111111117", "6011000990139424",
      "3566002020360505", "30569309025904"};
  return std::find(kTestCards.begin(), kTestCards.end(), digits) != kTestCards.end();
}

std::optional<Span> confirmCard(std::string_view text, Span candidate) {
  const auto value = valueOf(text, candidate);
  const std::string digits = digitsOf(value);
  if (digits.size() < 13 || digits.size() > 19) return std::nullopt;
  const auto separator = value.find_first_of(" -");
  if (separator != std::string_view::npos) {
    const char used = value[separator];
    if (value.find(used == ' ' ? '-' : ' ') != std::string_view::npos) return std::nullopt;
  }
  if (std::all_of(digits.begin(), digits.end(), [&](char c) { return c == digits[0]; })) {
    return std::nullopt;
  }
  if (!issuedCard(digits) || !luhnValid(digits) || publishedTestCard(digits)) {
    return std::nullopt;
  }
  return candidate;
}

// The pattern may run into a following word; an IBAN ends at its country's registered length.
std::optional<Span> confirmIban(std::string_view text, Span candidate) {
  for (std::size_t end = candidate.end; end > candidate.begin + 4; --end) {
    if (text[end - 1] == ' ') continue;
    const Span trimmed{candidate.begin, end};
    if (ibanValid(valueOf(text, trimmed))) return trimmed;
  }
  return std::nullopt;
}

// Nine digits in the SSN's shape are common (part numbers, dates); without the word nearby they
// are not taken for one. Numbers never issued are refused too.
std::optional<Span> confirmSsn(std::string_view text, Span candidate) {
  const auto value = valueOf(text, candidate);
  if (value[3] != value[6]) return std::nullopt;
  const std::string digits = digitsOf(value);
  const int area = std::stoi(digits.substr(0, 3));
  if (area == 0 || area == 666 || area >= 900 || digits.substr(3, 2) == "00" ||
      digits.substr(5) == "0000") {
    return std::nullopt;
  }
  auto context = before(text, candidate, 48);
  // The word belongs to this number only when it is on the same line.
  if (const auto newline = context.rfind('\n'); newline != std::string_view::npos) {
    context.remove_prefix(newline + 1);
  }
  if (containsWord(context, "ssn") || containsWord(context, "social security") ||
      containsWord(context, "ss#")) {
    return candidate;
  }
  return std::nullopt;
}

// E.164 numbers have at most 15 digits; a country code and a subscriber number need 8 or more.
std::optional<Span> confirmPhone(std::string_view text, Span candidate) {
  const auto value = valueOf(text, candidate);
  const std::size_t digits = digitsOf(value).size();
  if (digits < 8 || digits > 15) return std::nullopt;
  if (std::count(value.begin(), value.end(), '(') != std::count(value.begin(), value.end(), ')')) {
    return std::nullopt;
  }
  return candidate;
}

// In the order of the kinds: where findings overlap, the earlier rule is the more specific.
constexpr std::array<RuleSpec, kKindCount> kRules{{
    {Kind::awsAccessKey, kAwsAccessKeyId, confirmStartsWord},
    {Kind::awsSecretKey, R"((?:^|[^A-Za-z0-9/+])([A-Za-z0-9/+]{40})(?:[^A-Za-z0-9/+=]|$))",
     confirmAwsSecret},
    {Kind::githubToken, R"(((?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]+|github_pat_[A-Za-z0-9_]+))",
     confirmGithubToken},
    {Kind::slackToken, R"((xox[abposr]-[0-9A-Za-z]{8,}(?:-[0-9A-Za-z]{4,}){1,5})\b)",
     confirmStartsWordRandomly},
    {Kind::stripeSecretKey, R"(\b((?:sk|rk)_live_[0-9A-Za-z]{24,})\b)", confirmRandomEnough},
    {Kind::googleApiKey, R"((AIza[0-9A-Za-z_\-]+))", confirmGoogleApiKey},
    {Kind::privateKey,
     R"((-----BEGIN (?:RSA |EC |DSA |OPENSSH |ENCRYPTED |PGP )?PRIVATE KEY(?: BLOCK)?-----))",
     extendKeyBlock},
    {Kind::jwt, R"((eyJ[A-Za-z0-9_\-]{8,}\.eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{16,}))",
     confirmStartsWord},
    {Kind::genericSecret,
     R"((?i)(?:password|passwd|pwd|secret|token|api[_\-]?key|access[_\-]?key|credential)[A-Za-z0-9_\-]*["']?\s*(?::|=|=>|:=)\s*["']?([A-Za-z0-9_\-+/=!@#$%^&*~]{10,}))",
     confirmGenericSecret},
    {Kind::email, R"(\b([A-Za-z0-9._%+\-]+@(?:[A-Za-z0-9\-]+\.)+[A-Za-z]{2,})\b)", confirmEmail},
    {Kind::iban, R"(\b([A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,4})?)\b)", confirmIban},
    {Kind::paymentCard, R"(\b((?:\d[ \-]?){12,18}\d)\b)", confirmCard},
    {Kind::usSsn, R"(\b(\d{3}[ \-]\d{2}[ \-]\d{4})\b)", confirmSsn},
    {Kind::phone, R"((?:^|[^0-9A-Za-z+])(\+[1-9][0-9 ().\-]{6,22}[0-9])(?:[^0-9]|$))",
     confirmPhone},
}};

re2::RE2::Options ruleOptions() {
  re2::RE2::Options options;
  options.set_log_errors(false);
  return options;
}

// The combined set's DFA holds the states of every rule at once; with a single rule's budget a
// long, varied text exhausts it and the set gives up.
re2::RE2::Options setOptions() {
  re2::RE2::Options options = ruleOptions();
  options.set_max_mem(64 << 20);
  return options;
}

}  // namespace

const KindInfo& kindInfo(Kind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

std::optional<Kind> kindNamed(std::string_view name) {
  for (Kind kind : allKinds()) {
    if (kindInfo(kind).name == name) return kind;
  }
  return std::nullopt;
}

const std::array<Kind, kKindCount>& allKinds() {
  static const std::array<Kind, kKindCount> kinds = [] {
    std::array<Kind, kKindCount> all{};
    for (std::size_t i = 0; i < kKindCount; ++i) all[i] = static_cast<Kind>(i);
    return all;
  }();
  return kinds;
}

struct Detectors::Rule {
  Kind kind;
  Confirm confirm;
  std::unique_ptr<re2::RE2> regex;
};

Detectors::Detectors() : set_(std::make_unique<re2::RE2::Set>(setOptions(), re2::RE2::UNANCHORED)) {
  for (const auto& spec : kRules) {
    auto regex = std::make_unique<re2::RE2>(spec.pattern, ruleOptions());
    if (!regex->ok() || set_->Add(spec.pattern, nullptr) < 0) {
      throw std::logic_error("detector pattern does not compile: " +
                             std::string(kindInfo(spec.kind).name));
    }
    rules_.push_back(Rule{spec.kind, spec.confirm, std::move(regex)});
  }
  if (!set_->Compile()) throw std::logic_error("detector set does not compile");
}

Detectors::~Detectors() = default;

std::vector<int> Detectors::candidateRules(std::string_view text) const {
  std::vector<int> matched;
  re2::RE2::Set::ErrorInfo error{};
  if (set_->Match(text, &matched, &error)) return matched;
  if (error.kind == re2::RE2::Set::kNoError) return {};
  // The set's DFA ran out of memory: every rule then searches on its own, which stays linear.
  matched.clear();
  for (std::size_t i = 0; i < rules_.size(); ++i) matched.push_back(static_cast<int>(i));
  return matched;
}

std::vector<Finding> Detectors::find(std::string_view text) const {
  std::vector<int> candidates = candidateRules(text);
  std::sort(candidates.begin(), candidates.end());

  // Earlier rules claim their bytes first; a later finding that overlaps a claimed one is dropped.
  std::map<std::size_t, Finding> claimed;  // by begin
  const auto overlaps = [&](Span span) {
    auto next = claimed.lower_bound(span.begin);
    if (next != claimed.end() && next->second.begin < span.end) return true;
    return next != claimed.begin() && std::prev(next)->second.end > span.begin;
  };

  for (int index : candidates) {
    const Rule& rule = rules_[static_cast<std::size_t>(index)];
    const int groupCount = rule.regex->NumberOfCapturingGroups() + 1;
    re2::StringPiece groups[2];
    std::size_t position = 0;
    while (position < text.size() && rule.regex->Match(text, position, text.size(),
                                                       re2::RE2::UNANCHORED, groups, groupCount)) {
      const re2::StringPiece& value = groups[groupCount - 1];
      const auto begin = static_cast<std::size_t>(value.data() - text.data());
      const Span candidate{begin, begin + value.size()};
      position = candidate.end;
      const auto confirmed = rule.confirm(text, candidate);
      if (!confirmed || overlaps(*confirmed)) continue;
      claimed.emplace(confirmed->begin, Finding{rule.kind, confirmed->begin, confirmed->end});
      position = std::max(position, confirmed->end);
    }
  }

  std::vector<Finding> findings;
  findings.reserve(claimed.size());
  for (const auto& [begin, finding] : claimed) findings.push_back(finding);
  return findings;
}

}  // namespace ml::cp
