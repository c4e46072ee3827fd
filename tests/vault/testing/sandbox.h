// What every secret-store test runs in: a private HOME, no cloud credentials or settings from the
// machine, and metadata services that can only ever be loopback peers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "http/testing/scoped_env.h"
#include "logger/logger.h"
#include "utils/testing/temp_dir.h"

namespace kyt::testing {

// Fixture base that sets up its surroundings in the constructor, so they are in place before a
// derived fixture's members are built and before SetUp runs. Cloud and proxy variables are listed
// one by one, so a variable that a client library newly reads has to be added here to be covered.
class Sandbox : public ::testing::Test {
 protected:
  Sandbox()
      : home_(Made(home_dir_)),
        env_({
            {"HOME", home_.c_str()},
            {"AWS_EC2_METADATA_DISABLED", "true"},
            {"AWS_EC2_METADATA_SERVICE_ENDPOINT", nullptr},
            {"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", nullptr},
            {"AWS_CONTAINER_CREDENTIALS_FULL_URI", nullptr},
            {"AWS_CONTAINER_AUTHORIZATION_TOKEN", nullptr},
            {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", nullptr},
            {"AWS_ACCESS_KEY_ID", nullptr},
            {"AWS_ACCESS_KEY", nullptr},
            {"AWS_SECRET_ACCESS_KEY", nullptr},
            {"AWS_SECRET_KEY", nullptr},
            {"AWS_SESSION_TOKEN", nullptr},
            {"AWS_PROFILE", nullptr},
            {"AWS_DEFAULT_PROFILE", nullptr},
            {"AWS_REGION", nullptr},
            {"AWS_DEFAULT_REGION", nullptr},
            {"AWS_CONFIG_FILE", nullptr},
            {"AWS_SHARED_CREDENTIALS_FILE", nullptr},
            {"AWS_CA_BUNDLE", nullptr},
            {"AWS_ENDPOINT_URL", nullptr},
            {"AWS_ENDPOINT_URL_SECRETS_MANAGER", nullptr},
            {"AWS_ENDPOINT_URL_SSM", nullptr},
            {"AWS_WEB_IDENTITY_TOKEN_FILE", nullptr},
            {"GOOGLE_APPLICATION_CREDENTIALS", nullptr},
            {"CLOUDSDK_CONFIG", nullptr},
            // Trusted and closed: a stray metadata lookup fails at once on loopback.
            {"GCE_METADATA_HOST", "127.0.0.1:1"},
            {"CLOUDSDK_API_ENDPOINT_OVERRIDES_SECRETMANAGER", nullptr},
            {"CLOUDSDK_API_ENDPOINT_OVERRIDES_STORAGE", nullptr},
            {"CLOUDSDK_API_ENDPOINT_OVERRIDES_CLOUDKMS", nullptr},
            {"VAULT_ADDR", nullptr},
            {"VAULT_TOKEN", nullptr},
            {"VAULT_NAMESPACE", nullptr},
            {"VAULT_CACERT", nullptr},
            {"http_proxy", nullptr},
            {"HTTPS_PROXY", nullptr},
            {"https_proxy", nullptr},
            {"ALL_PROXY", nullptr},
            {"all_proxy", nullptr},
        }) {}

  const std::filesystem::path& home() const { return home_; }
  ScopedEnv& env() { return env_; }

 private:
  // No test runs without its private HOME.
  static std::filesystem::path Made(const TempDir& dir) {
    // Thrown from the constructor, this makes GoogleTest report a failure without running the test
    // body. A fatal assertion would not compile here, as it needs a function returning void.
    if (dir.path().empty()) throw std::runtime_error("mkdtemp");
    return dir.path();
  }

  // Declaration order is the initialization order: the directory must exist before its path is
  // taken, and the path before HOME points at it. Destruction runs the other way, so the
  // environment object goes before the directory.
  TempDir home_dir_;
  std::filesystem::path home_;
  ScopedEnv env_;
};

// Collects the process-wide logger's lines at debug level for one scope.
class LogCapture {
 public:
  // The old level and logger are read in the initializer list, before the body replaces them.
  LogCapture()
      : sink_(std::make_shared<Sink>()), old_level_(logger::GlobalLevel()), old_(logger::Global()) {
    logger::SetGlobal(logger::NewConsoleWriter(sink_, true));
    logger::SetGlobalLevel(logger::Level::kDebug);
  }
  // The logger is process-wide, so captures must nest. If an outer one ended first, the inner one
  // would then put the outer one's logger back for good.
  ~LogCapture() {
    logger::SetGlobal(old_);
    logger::SetGlobalLevel(old_level_);
  }
  // Returns a copy made under the lock, as other threads may still be logging while a test looks
  // at the text.
  std::string text() const {
    std::lock_guard lock(sink_->mu);
    return sink_->text;
  }

 private:
  struct Sink : logger::Writer {
    std::mutex mu;
    std::string text;
    Result<size_t> Write(std::string_view bytes) override {
      std::lock_guard lock(mu);
      text.append(bytes);
      return bytes.size();
    }
  };
  // Shared with the console writer, which receives the same pointer and writes into it.
  std::shared_ptr<Sink> sink_;
  logger::Level old_level_;
  std::shared_ptr<const logger::Logger> old_;
};

}  // namespace kyt::testing
