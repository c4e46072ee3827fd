// The internal stop: an inconsistency that well-formed input cannot cause. Thrown with a fixed
// message and caught at the service boundary, which reports it as gRPC status 13.
#pragma once

#include <stdexcept>
#include <string>

namespace kyt {

class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kyt
