/*
 * Sends each line to one process-wide logger over standard error, built at the first call.
 */
#include "control-plane/service/log.h"

#include <unistd.h>

#include "common/log.h"

namespace ml::cp {

void logLine(std::string_view line) {
  static DescriptorSink standardError(STDERR_FILENO);
  static const Logger logger(standardError);
  logger.log(line);
}

}  // namespace ml::cp
