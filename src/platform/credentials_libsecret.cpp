// The credential store on the Secret Service, through libsecret. Each entry is one item of the default
// collection, found by its two attributes `service` and `account`.
//
// libsecret's blocking calls wait as long as the keyring takes; a keyring that is locked with no one to
// unlock it, or a daemon that hangs, would hold the caller (the window thread, for some commands) for ever.
// So every call runs the asynchronous form on a private main context and is cancelled at the time-out.
#include <libsecret/secret.h>

#include <atomic>
#include <string>

#include "platform/credentials.hpp"

namespace zorv::platform {
namespace {

std::atomic<long long> g_timeout_ms{DEFAULT_CREDENTIAL_TIMEOUT.count()};

const SecretSchema* entry_schema() {
    // Matching by the attributes alone lets other tools (secret-tool) find and clean up the entries.
    static const SecretSchema schema = {
        "no.tessko.karvelid.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

constexpr const char* kMissing = "no such entry in the keyring";

std::string timeout_text() {
    const long long ms = g_timeout_ms.load();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// One asynchronous libsecret call, waited for on a main context of its own with a time limit.
class BoundedCall {
  public:
    BoundedCall() : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
        g_main_context_push_thread_default(context_);
    }
    ~BoundedCall() {
        if (result_ != nullptr) g_object_unref(result_);
        g_object_unref(cancellable_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    BoundedCall(const BoundedCall&) = delete;
    BoundedCall& operator=(const BoundedCall&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    static void on_done(GObject*, GAsyncResult* result, gpointer self) {
        static_cast<BoundedCall*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
    }

    // Runs the context until the call has completed; cancels it when the time-out passes first. A
    // cancelled D-Bus call completes at once with G_IO_ERROR_CANCELLED.
    GAsyncResult* wait() {
        GSource* timer = g_timeout_source_new(static_cast<guint>(g_timeout_ms.load()));
        g_source_set_callback(
            timer,
            [](gpointer self) -> gboolean {
                auto* call = static_cast<BoundedCall*>(self);
                call->timed_out_ = true;
                g_cancellable_cancel(call->cancellable_);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(timer, context_);
        while (result_ == nullptr) g_main_context_iteration(context_, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        return result_;
    }

    // The failure text for an error the finished call reported.
    std::string failure(GError* error) const {
        std::string text = timed_out_
                               ? "the keyring did not answer within " + timeout_text()
                               : std::string(error != nullptr ? error->message : "unknown keyring error");
        if (error != nullptr) g_error_free(error);
        return text;
    }

  private:
    GMainContext* context_;
    GCancellable* cancellable_;
    GAsyncResult* result_ = nullptr;
    bool timed_out_ = false;
};

class LibsecretCredentials final : public CredentialBackend {
  public:
    std::expected<std::string, std::string> read(const CredentialEntry& entry) override {
        BoundedCall call;
        secret_password_lookup(entry_schema(), call.cancellable(), &BoundedCall::on_done, &call, "service",
                               entry.service.c_str(), "account", entry.account.c_str(), nullptr);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_finish(call.wait(), &error);
        if (error != nullptr) return std::unexpected(call.failure(error));
        if (value == nullptr) return std::unexpected(kMissing);
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string secret(bytes, length);
        secret_value_unref(value);
        return secret;
    }

    std::expected<void, std::string> write(const CredentialEntry& entry, std::string_view secret) override {
        BoundedCall call;
        SecretValue* value =
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        const std::string label = "Zorv Files (" + entry.account + ")";
        secret_password_store_binary(entry_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                     call.cancellable(), &BoundedCall::on_done, &call, "service",
                                     entry.service.c_str(), "account", entry.account.c_str(), nullptr);
        secret_value_unref(value);
        GError* error = nullptr;
        if (!secret_password_store_finish(call.wait(), &error)) return std::unexpected(call.failure(error));
        return {};
    }

    std::expected<void, std::string> remove(const CredentialEntry& entry) override {
        BoundedCall call;
        secret_password_clear(entry_schema(), call.cancellable(), &BoundedCall::on_done, &call, "service",
                              entry.service.c_str(), "account", entry.account.c_str(), nullptr);
        GError* error = nullptr;
        const gboolean removed = secret_password_clear_finish(call.wait(), &error);
        if (error != nullptr) return std::unexpected(call.failure(error));
        if (!removed) return std::unexpected(kMissing);
        return {};
    }
};

}  // namespace

CredentialBackend& system_credentials() {
    static LibsecretCredentials store;
    return store;
}

void set_credential_timeout(std::chrono::milliseconds timeout) {
    g_timeout_ms.store(timeout.count());
}

}  // namespace zorv::platform
