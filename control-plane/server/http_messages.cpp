/*
 * Wraps error messages and already serialised documents as JSON responses with no extra headers.
 */
#include "control-plane/server/http_messages.h"

#include "common/json.h"

namespace ml::cp {

HttpResponse jsonError(int status, std::string_view message) {
  json::ObjectWriter writer(json::Escaping::html);
  writer.text(kErrorKey, message);
  return HttpResponse{status, std::string(kJsonType), {}, std::move(writer).finish()};
}

// The body is moved through unparsed, so callers must pass complete JSON.
HttpResponse jsonAnswer(int status, std::string body) {
  return HttpResponse{status, std::string(kJsonType), {}, std::move(body)};
}

}  // namespace ml::cp
