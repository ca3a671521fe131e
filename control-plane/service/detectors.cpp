#include "control-plane/service/detectors.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "control-plane/service/checksums.h"

namespace ml::cp {
namespace {

struct Span {
  std::size_t begin;
  std::size_t end;
};

// The lines of a table whose header has been found, by the start of each: rows of one table
// are confirmed one after another, so each finds its header through the row before it.
using TableHeaders = std::map<std::size_t, std::size_t>;

// One text being searched, with what its confirmations learn about its layout.
struct Scan {
  std::string_view text;
  TableHeaders headers;
};

// Confirms a candidate, or refuses it; it may also move the candidate's end (a key block runs
// to its end marker, an account number stops at its registered length).
using Confirm = std::optional<Span> (*)(Scan& scan, Span candidate);

// How a rule's pattern is read: whole, or as the words of a name (alternatives, in any case)
// that the shape places in an assignment or in an HCL variable's declaration.
enum class Shape { whole, assigned, hclDefault };

struct RuleSpec {
  Kind kind;
  std::string_view pattern;  // the value is group 1, or the whole match when there is no group
  Confirm confirm;
  Shape shape = Shape::whole;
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
constexpr std::string_view kAwsAccessKeyID =
    R"((?:AKIA|ASIA|AGPA|AIDA|AROA|ANPA|ANVA|AIPA)[A-Z2-7]{16}\b)";

const re2::RE2& awsAccessKeyPattern() {
  static const re2::RE2 pattern(R"(\b)" + std::string(kAwsAccessKeyID));
  return pattern;
}

bool isWordByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

bool startsWord(std::string_view text, Span candidate) {
  return candidate.begin == 0 || !isWordByte(text[candidate.begin - 1]);
}

std::optional<Span> confirmStartsWord(Scan& scan, Span candidate) {
  const std::string_view text = scan.text;
  if (!startsWord(text, candidate)) return std::nullopt;
  return candidate;
}

// Forty base64 characters are everywhere in code and data; only one that is random and sits
// next to an access key id, or after the word "secret", is an AWS secret.
std::optional<Span> confirmAwsSecret(Scan& scan, Span candidate) {
  const std::string_view text = scan.text;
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

std::optional<Span> confirmRandomEnough(Scan& scan, Span candidate) {
  const std::string_view text = scan.text;
  if (shannonEntropy(valueOf(text, candidate)) < 3.0) return std::nullopt;
  return candidate;
}

std::optional<Span> confirmStartsWordRandomly(Scan& scan, Span candidate) {
  const std::string_view text = scan.text;
  if (!startsWord(text, candidate)) return std::nullopt;
  return confirmRandomEnough(scan, candidate);
}

// Classic tokens have 36 characters after their prefix, fine-grained ones 82 after theirs.
std::optional<Span> confirmGithubToken(Scan& scan, Span candidate) {
  const std::string_view text = scan.text;
  const auto value = valueOf(text, candidate);
  const bool fineGrained = value.starts_with("github_pat_");
  if (value.size() != (fineGrained ? 11u + 82u : 4u + 36u)) return std::nullopt;
  return confirmStartsWordRandomly(scan, candidate);
}

std::optional<Span> confirmGoogleApiKey(Scan& scan, Span candidate) {
  if (candidate.end - candidate.begin != 39) return std::nullopt;
  return confirmStartsWordRandomly(scan, candidate);
}

// A key block is sensitive up to its end marker, or to the end of the text when cut short.
std::optional<Span> extendKeyBlock(Scan& scan, Span candidate) {
  const std::string_view text = scan.text;
  constexpr std::string_view kEnd = "-----END ";
  constexpr std::string_view kEndTail = "PRIVATE KEY-----";
  const auto end = text.find(kEnd, candidate.end);
  const auto tail = end == std::string_view::npos ? end : text.find(kEndTail, end);
  candidate.end = tail == std::string_view::npos ? text.size() : tail + kEndTail.size();
  return candidate;
}

std::string lowerCase(std::string_view value) {
  std::string lower(value);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool hasSymbol(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](unsigned char c) {
    return std::ispunct(c) != 0 && c != '_' && c != '-' && c != '.';
  });
}

// An identifier path such as os.environ or settings.db.password: code that names where a secret
// is kept.
bool dottedIdentifier(std::string_view value) {
  if (value.find('.') == std::string_view::npos) return false;
  bool atStart = true;
  for (char c : value) {
    if (c == '.') {
      if (atStart) return false;
      atStart = true;
    } else if (std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_') {
      atStart = false;
    } else if (std::isdigit(static_cast<unsigned char>(c)) == 0 || atStart) {
      return false;
    }
  }
  return !atStart;
}

// What configuration files and documentation write where a secret would go: a reference to where
// it is kept (${VAR}, $VAR, %VAR%, {{ var }}, <password>, os.environ[...], a call), a word that
// stands in for one (changeme, your_password_here, REDACTED), or a row of one character (xxxx,
// ****).
bool placeholderOrReference(std::string_view value) {
  static constexpr std::array<std::string_view, 6> kReferenceStarts{"$", "%", "<", "{", "@", "&"};
  static constexpr std::array<std::string_view, 10> kStandIns{
      "changeme", "change_me",   "change-me", "your_", "your-",
      "example",  "placeholder", "redacted",  "dummy", "here"};
  static constexpr std::array<std::string_view, 17> kWords{
      "password", "passwd", "pass",      "pwd",    "secret", "token", "null",  "none",   "nil",
      "true",     "false",  "undefined", "string", "str",    "test",  "empty", "unknown"};
  for (auto start : kReferenceStarts) {
    if (value.starts_with(start)) return true;
  }
  if (value.find_first_of("()[]{}") != std::string_view::npos || dottedIdentifier(value)) {
    return true;
  }
  if (std::all_of(value.begin(), value.end(), [&](char c) { return c == value.front(); })) {
    return true;
  }
  const std::string lower = lowerCase(value);
  for (auto standIn : kStandIns) {
    if (lower.find(standIn) != std::string::npos) return true;
  }
  return std::find(kWords.begin(), kWords.end(), lower) != kWords.end();
}

// The name a value is assigned to: the identifier before the separator ("db_password" in
// db_password = "…", "apiToken" in "apiToken": "…").
std::string_view keyBefore(std::string_view text, Span candidate) {
  std::size_t end = candidate.begin;
  while (end > 0 && std::string_view(" \t\"'`:=>").find(text[end - 1]) != std::string_view::npos) {
    --end;
  }
  std::size_t begin = end;
  while (begin > 0 && (isWordByte(text[begin - 1]) || text[begin - 1] == '.')) --begin;
  return text.substr(begin, end - begin);
}

// Names that hold something about a secret, not the secret: its digest, its length, where it is
// kept, how it is checked.
bool namesAboutASecret(std::string_view key) {
  static constexpr std::array<std::string_view, 22> kSuffixes{
      "hash",   "digest", "length", "len",     "count",    "min",    "max", "policy",
      "file",   "path",   "field",  "type",    "name",     "expiry", "ttl", "timeout",
      "header", "prefix", "regex",  "pattern", "endpoint", "dir"};
  const std::string lower = lowerCase(key);
  for (auto suffix : kSuffixes) {
    if (lower.ends_with(suffix)) return true;
  }
  return false;
}

bool hasLetterOrSymbol(std::string_view value) {
  return hasLetter(value) || hasSymbol(value);
}

// A password is chosen by a person: it needs no more than a digit, a symbol or mixed case, or
// some length, to stand apart from a word of code.
bool passwordLike(std::string_view value) {
  if (value.size() < 6 || placeholderOrReference(value)) return false;
  if (!hasLetterOrSymbol(value)) return false;
  return hasDigit(value) || hasSymbol(value) || (hasLower(value) && hasUpper(value)) ||
         value.size() >= 12;
}

// A token is made by a machine: long, with letters and digits, and random.
bool tokenLike(std::string_view value) {
  return value.size() >= 10 && value.size() <= 256 && hasDigit(value) && hasLetter(value) &&
         shannonEntropy(value) >= 3.0 && !placeholderOrReference(value);
}

// The password of a connection string or of a command's credentials: short ones count too,
// since the shape already says what they are.
std::optional<Span> confirmGivenPassword(Scan& scan, Span candidate) {
  const auto value = valueOf(scan.text, candidate);
  if (value.size() < 3 || placeholderOrReference(value) || !hasLetterOrSymbol(value)) {
    return std::nullopt;
  }
  return candidate;
}

// A value read from a URL's query stops where the next parameter begins: "…&useSSL=false".
Span beforeNextParameter(std::string_view text, Span candidate) {
  const auto value = valueOf(text, candidate);
  for (auto amp = value.find('&'); amp != std::string_view::npos; amp = value.find('&', amp + 1)) {
    std::size_t name = amp + 1;
    while (name < value.size() && isWordByte(value[name])) ++name;
    if (name > amp + 1 && name < value.size() && value[name] == '=') {
      return {candidate.begin, candidate.begin + amp};
    }
  }
  return candidate;
}

// A value assigned to a name: the name is the secret's own, and the value looks like one.
std::optional<Span> confirmAssigned(Scan& scan, Span candidate,
                                    bool (*looksLikeOne)(std::string_view value)) {
  candidate = beforeNextParameter(scan.text, candidate);
  if (namesAboutASecret(keyBefore(scan.text, candidate)) ||
      !looksLikeOne(valueOf(scan.text, candidate))) {
    return std::nullopt;
  }
  return candidate;
}

std::optional<Span> confirmKeyedPassword(Scan& scan, Span candidate) {
  return confirmAssigned(scan, candidate, passwordLike);
}

std::optional<Span> confirmKeyedSecret(Scan& scan, Span candidate) {
  return confirmAssigned(scan, candidate, tokenLike);
}

std::optional<Span> confirmBearerToken(Scan& scan, Span candidate) {
  if (!tokenLike(valueOf(scan.text, candidate))) return std::nullopt;
  return candidate;
}

// HTTP Basic credentials are base64 of "user:password"; anything else after "Basic" is prose.
std::optional<Span> confirmBasicCredentials(Scan& scan, Span candidate) {
  const auto decoded = base64Decode(valueOf(scan.text, candidate));
  if (!decoded) return std::nullopt;
  const auto colon = decoded->find(':');
  if (colon == 0 || colon == std::string::npos || colon + 1 == decoded->size()) return std::nullopt;
  const bool printable = std::all_of(decoded->begin(), decoded->end(),
                                     [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
  if (!printable || placeholderOrReference(std::string_view(*decoded).substr(colon + 1))) {
    return std::nullopt;
  }
  return candidate;
}

// "icon@2x.png" and "git@github.com:org/repo" have the shape of an address and are not ones;
// nor has an address a local part over 64 characters or a top-level domain over 24.
std::optional<Span> confirmEmail(Scan& scan, Span candidate) {
  const std::string_view text = scan.text;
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

std::optional<Span> confirmCard(Scan& scan, Span candidate) {
  const std::string_view text = scan.text;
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
std::optional<Span> confirmIban(Scan& scan, Span candidate) {
  const std::string_view text = scan.text;
  for (std::size_t end = candidate.end; end > candidate.begin + 4; --end) {
    if (text[end - 1] == ' ') continue;
    const Span trimmed{candidate.begin, end};
    if (ibanValid(valueOf(text, trimmed))) return trimmed;
  }
  return std::nullopt;
}

// Nine digits in the SSN's shape are common (part numbers, dates); without the word nearby they
// are not taken for one. Numbers never issued are refused too.
bool namesAnSsn(std::string_view words) {
  return containsWord(words, "ssn") || containsWord(words, "social security") ||
         containsWord(words, "ss#");
}

// The start of the line that holds `position`, and its end.
std::size_t lineStart(std::string_view text, std::size_t position) {
  const auto newline = text.rfind('\n', position == 0 ? 0 : position - 1);
  return position == 0 || newline == std::string_view::npos ? 0 : newline + 1;
}
std::string_view lineAt(std::string_view text, std::size_t start) {
  const auto end = text.find('\n', start);
  return text.substr(start, end == std::string_view::npos ? end : end - start);
}

// The column separator of a table row, and how many the row holds.
constexpr std::string_view kColumnSeparators = ",\t;|";
char separatorOf(std::string_view row) {
  const auto first = row.find_first_of(kColumnSeparators);
  return first == std::string_view::npos ? '\0' : row[first];
}

// The header of the table whose row starts at `row`: the first of the lines above it, up to a
// blank line or a line of another shape, that has as many separators. Rows already seen lead
// straight to it.
std::size_t tableHeader(Scan& scan, std::size_t row, char separator) {
  const auto rowLine = lineAt(scan.text, row);
  const auto shape = std::count(rowLine.begin(), rowLine.end(), separator);
  std::size_t header = row;
  while (header > 0) {
    if (const auto known = scan.headers.find(header);
        known != scan.headers.end() && header != row) {
      header = known->second;
      break;
    }
    const std::size_t above = lineStart(scan.text, header - 1);
    const auto line = lineAt(scan.text, above);
    if (line.empty() || std::count(line.begin(), line.end(), separator) != shape) break;
    header = above;
  }
  scan.headers[row] = header;
  return header;
}

// The cell of `row` numbered `column`, separators counted from the left.
std::string_view cellOf(std::string_view row, char separator, std::ptrdiff_t column) {
  std::size_t begin = 0;
  for (std::ptrdiff_t i = 0; i < column; ++i) {
    begin = row.find(separator, begin);
    if (begin == std::string_view::npos) return {};
    ++begin;
  }
  return row.substr(begin, row.find(separator, begin) - begin);
}

// A number in a column headed "SSN" or "social security number".
bool inAnSsnColumn(Scan& scan, Span candidate) {
  const std::size_t row = lineStart(scan.text, candidate.begin);
  const auto line = lineAt(scan.text, row);
  const char separator = separatorOf(line);
  if (separator == '\0') return false;
  const auto column =
      std::count(scan.text.begin() + static_cast<std::ptrdiff_t>(row),
                 scan.text.begin() + static_cast<std::ptrdiff_t>(candidate.begin), separator);
  const std::size_t header = tableHeader(scan, row, separator);
  return header != row && namesAnSsn(cellOf(lineAt(scan.text, header), separator, column));
}

// Nine digits in the SSN's shape are common (part numbers, dates); without the words in their
// setting they are not taken for one: before the number on its line (a label, a JSON member),
// on the line above (the question that asked for it, a label alone), or heading its table
// column. Numbers never
// issued are refused too.
std::optional<Span> confirmSsn(Scan& scan, Span candidate) {
  const std::string_view text = scan.text;
  const auto value = valueOf(text, candidate);
  if (value[3] != value[6]) return std::nullopt;
  const std::string digits = digitsOf(value);
  const int area = std::stoi(digits.substr(0, 3));
  if (area == 0 || area == 666 || area >= 900 || digits.substr(3, 2) == "00" ||
      digits.substr(5) == "0000") {
    return std::nullopt;
  }
  const std::size_t line = lineStart(text, candidate.begin);
  const std::size_t near = candidate.begin > 48 ? candidate.begin - 48 : 0;
  if (namesAnSsn(text.substr(std::max(line, near), candidate.begin - std::max(line, near)))) {
    return candidate;
  }
  // The line above asks for the number or labels it, and holds no number of its own.
  if (line > 0) {
    const auto above = lineAt(text, lineStart(text, line - 1));
    if (above.size() <= 200 && !hasDigit(above) && namesAnSsn(above)) return candidate;
  }
  if (inAnSsnColumn(scan, candidate)) return candidate;
  return std::nullopt;
}

// E.164 numbers have at most 15 digits; a country code and a subscriber number need 8 or more.
std::optional<Span> confirmPhone(Scan& scan, Span candidate) {
  const std::string_view text = scan.text;
  const auto value = valueOf(text, candidate);
  const std::size_t digits = digitsOf(value).size();
  if (digits < 8 || digits > 15) return std::nullopt;
  if (std::count(value.begin(), value.end(), '(') != std::count(value.begin(), value.end(), ')')) {
    return std::nullopt;
  }
  return candidate;
}

// What follows a word of a name in an assignment: the rest of the name, a closing quote or
// bracket (app.config['SECRET_KEY']), a type annotation ("apiToken: string = …"), the separator
// of code and configuration ("=", ":", "=>", ":=", or a comma between quoted arguments, as in
// define('DB_PASSWORD', '…')), a byte-slice conversion, and the value, quoted or bare.
constexpr std::string_view kAssignedValue =
    R"([A-Za-z0-9_.\-]*(?:["']?\]?(?:\s*:\s*[A-Za-z][A-Za-z0-9_<>\[\]]*)?\s*(?::|=|=>|:=)\s*)"
    R"((?:\[\]byte\()?["'`]?|["']\s*,\s*["']))"
    R"(([^\s"'`,;]{3,256}))";

// In the order of the kinds, one or more rules each: where findings overlap, the earlier rule
// is the more specific.
constexpr std::array kRules{
    RuleSpec{Kind::awsAccessKey, kAwsAccessKeyID, confirmStartsWord},
    RuleSpec{Kind::awsSecretKey, R"((?:^|[^A-Za-z0-9/+])([A-Za-z0-9/+]{40})(?:[^A-Za-z0-9/+=]|$))",
             confirmAwsSecret},
    RuleSpec{Kind::githubToken,
             R"(((?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]+|github_pat_[A-Za-z0-9_]+))",
             confirmGithubToken},
    RuleSpec{Kind::slackToken, R"((xox[abposr]-[0-9A-Za-z]{8,}(?:-[0-9A-Za-z]{4,}){1,5})\b)",
             confirmStartsWordRandomly},
    RuleSpec{Kind::stripeSecretKey, R"(\b((?:sk|rk)_live_[0-9A-Za-z]{24,})\b)",
             confirmRandomEnough},
    RuleSpec{Kind::googleApiKey, R"((AIza[0-9A-Za-z_\-]+))", confirmGoogleApiKey},
    RuleSpec{
        Kind::privateKey,
        R"((-----BEGIN (?:RSA |EC |DSA |OPENSSH |ENCRYPTED |PGP )?PRIVATE KEY(?: BLOCK)?-----))",
        extendKeyBlock},
    RuleSpec{Kind::jwt, R"((eyJ[A-Za-z0-9_\-]{8,}\.eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{16,}))",
             confirmStartsWord},
    // scheme://user:password@host, in URLs, DSNs and DATABASE_URL-style settings.
    RuleSpec{Kind::password, R"(\b[A-Za-z][A-Za-z0-9+.\-]*://[^\s:/@"'<>]+:([^\s/@"'<>]+)@)",
             confirmGivenPassword},
    // curl -u user:password, --user=user:password
    RuleSpec{Kind::password,
             R"(\b(?:curl|wget|http)\b[^\n]*?\s(?:-u|--user|--http-user)(?:\s+|=)["']?)"
             R"([^\s:"']+:([^\s"']+))",
             confirmGivenPassword},
    RuleSpec{Kind::password, R"((?i)\bbasic\s+([A-Za-z0-9+/]{6,}={0,2}))", confirmBasicCredentials},
    // The password flags of database clients: -pSECRET, -a SECRET, --password=SECRET.
    RuleSpec{Kind::password,
             R"(\b(?:mysql|mysqldump|mysqladmin|mariadb|mongosh|mongo|redis-cli)\b[^\n]*?\s)"
             R"((?:-p|-a\s+|--password[= ]|--pass[= ])["']?([^\s"']+))",
             confirmKeyedPassword},
    RuleSpec{Kind::password, R"((?i)ConvertTo-SecureString\s+(?:-String\s+)?["']([^"'\n]+)["'])",
             confirmGivenPassword},
    RuleSpec{Kind::password, "password|passwd|passphrase|pwd", confirmKeyedPassword,
             Shape::assigned},
    RuleSpec{Kind::password, "password|passwd|pwd", confirmKeyedPassword, Shape::hclDefault},
    RuleSpec{Kind::genericSecret,
             R"(secret|token|api[_\-]?key|apikey|access[_\-]?key|private[_\-]?key|credential|)"
             R"(auth[_\-]?key)",
             confirmKeyedSecret, Shape::assigned},
    RuleSpec{Kind::genericSecret, R"((?i)\bbearer\s+([A-Za-z0-9._~+/\-]{16,}=*))",
             confirmBearerToken},
    RuleSpec{Kind::genericSecret, "secret|token|api_?key", confirmKeyedSecret, Shape::hclDefault},
    RuleSpec{Kind::email, R"(\b([A-Za-z0-9._%+\-]+@(?:[A-Za-z0-9\-]+\.)+[A-Za-z]{2,})\b)",
             confirmEmail},
    RuleSpec{Kind::iban, R"(\b([A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,4})?)\b)",
             confirmIban},
    RuleSpec{Kind::paymentCard, R"(\b((?:\d[ \-]?){12,18}\d)\b)", confirmCard},
    RuleSpec{Kind::usSsn, R"(\b(\d{3}[ \-]\d{2}[ \-]\d{4})\b)", confirmSsn},
    RuleSpec{Kind::phone, R"((?:^|[^0-9A-Za-z+])(\+[1-9][0-9 ().\-]{6,22}[0-9])(?:[^0-9]|$))",
             confirmPhone},
};

std::string patternOf(const RuleSpec& spec) {
  const std::string words(spec.pattern);
  switch (spec.shape) {
    case Shape::whole:
      return words;
    case Shape::assigned:
      return "(?i)(?:" + words + ")" + std::string(kAssignedValue);
    case Shape::hclDefault:
      // The default of a variable so named: variable "db_password" { … default = "…" }.
      return R"((?i)variable\s+"[^"\n]*(?:)" + words + R"()[^"\n]*"\s*\{[^}]*?)" +
             R"re(\bdefault\s*=\s*"([^"\n]+)")re";
  }
  return words;
}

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

struct Detectors::Rule {
  Kind kind;
  Confirm confirm;
  std::unique_ptr<re2::RE2> regex;
};

// The patterns are built in, so one that does not compile is a programming error, which every
// test that makes a Detectors would meet: it throws rather than give each caller a failure
// that cannot happen in a build that passed its tests.
Detectors::Detectors() : set_(std::make_unique<re2::RE2::Set>(setOptions(), re2::RE2::UNANCHORED)) {
  for (const auto& spec : kRules) {
    const std::string pattern = patternOf(spec);
    auto regex = std::make_unique<re2::RE2>(pattern, ruleOptions());
    if (!regex->ok() || set_->Add(pattern, nullptr) < 0) {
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
  Scan scan{text, {}};
  std::vector<Finding> refused;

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
      const auto confirmed = rule.confirm(scan, candidate);
      if (!confirmed) refused.push_back(Finding{rule.kind, candidate.begin, candidate.end});
      if (!confirmed || overlaps(*confirmed)) continue;
      claimed.emplace(confirmed->begin, Finding{rule.kind, confirmed->begin, confirmed->end});
      position = std::max(position, confirmed->end);
    }
  }

  // A value found once is found wherever it occurs: its other copies may lack the setting that
  // confirmed it, such as a second number on a line without the word.
  std::unordered_map<std::string_view, Kind> found;
  for (const auto& [begin, finding] : claimed) {
    found.emplace(text.substr(begin, finding.end - begin), finding.kind);
  }
  for (const auto& copy : refused) {
    const auto known = found.find(text.substr(copy.begin, copy.end - copy.begin));
    if (known == found.end() || known->second != copy.kind || overlaps({copy.begin, copy.end})) {
      continue;
    }
    claimed.emplace(copy.begin, copy);
  }

  std::vector<Finding> findings;
  findings.reserve(claimed.size());
  for (const auto& [begin, finding] : claimed) findings.push_back(finding);
  return findings;
}

}  // namespace ml::cp
