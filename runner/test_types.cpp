#include "runner/test_types.h"

namespace runner {

BodyResult termination_result(std::int64_t status) {
  if (status == 0) return std::nullopt;
  return "the test returned a termination value with a non-zero status code (" +
         std::to_string(status) + ") which indicates a failure";
}

}  // namespace runner
