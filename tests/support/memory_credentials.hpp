#pragma once

#include <memory>

#include "platform/credentials.hpp"

namespace zorv::test {

// An in-memory credential store in place of the system's for one scope.
class MemoryCredentials {
  public:
    MemoryCredentials() : backend_(platform::make_memory_credentials()) {
        platform::use_credential_backend(backend_.get());
    }
    ~MemoryCredentials() { platform::use_credential_backend(nullptr); }
    MemoryCredentials(const MemoryCredentials&) = delete;
    MemoryCredentials& operator=(const MemoryCredentials&) = delete;

    platform::CredentialBackend& backend() { return *backend_; }

  private:
    std::unique_ptr<platform::CredentialBackend> backend_;
};

}  // namespace zorv::test
