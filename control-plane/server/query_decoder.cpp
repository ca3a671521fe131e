/*
 * Cuts the query at each '&' and each pair at its first '=', and only then decodes the two halves,
 * so an encoded '&' or '=' stays inside its name or value.
 */
#include "control-plane/server/query_decoder.h"

#include <cctype>

namespace ml::cp {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

std::string percentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound is tested before either digit is read. -1 stands for no digit, and the second
    // character is looked up only once the first has proved to be one.
    const int high = i + 2 < text.size() && text[i] == '%' ? hexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low >= 0) {
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      decoded += text[i] == '+' ? ' ' : text[i];
    }
  }
  return decoded;
}

}  // namespace

std::map<std::string, std::string> decodeQuery(std::string_view query) {
  std::map<std::string, std::string> parameters;
  while (!query.empty()) {
    const auto ampersand = query.find('&');
    const std::string_view pair = query.substr(0, ampersand);
    query = ampersand == std::string_view::npos ? std::string_view() : query.substr(ampersand + 1);
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    // emplace leaves an existing entry alone, which is what makes the first value of a repeated
    // name stand.
    parameters.emplace(
        percentDecoded(pair.substr(0, equals)),
        equals == std::string_view::npos ? std::string() : percentDecoded(pair.substr(equals + 1)));
  }
  return parameters;
}

}  // namespace ml::cp
