#include "agent/companion/conversation_id.h"

namespace ml::companion {

std::string conversationID(const std::string& key, TapContext& context, platform::Uuids& uuids) {
  const auto found = context.conversationIds.find(key);
  if (found != context.conversationIds.end()) return found->second;
  return context.conversationIds.emplace(key, uuids.newUuidString()).first->second;
}

}  // namespace ml::companion
