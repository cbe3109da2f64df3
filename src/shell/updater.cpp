/*
 * Registers the two updater commands on the bridge and keeps what passes between them in one
 * shared UpdaterState. check runs as a task, asks the endpoint for an offer against this
 * installation, stores any offer under a new handle and answers with the offer's JSON plus that
 * handle as "rid". download_and_install looks the handle up, claims the single installing flag,
 * then in a task downloads and installs the offer while ProgressMessages batches the download
 * callbacks into channel messages. The task clears the flag when it ends, whatever the outcome.
 */
#include "shell/updater.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/data_dir.hpp"

namespace zorv::shell {
namespace {

// Progress goes to the page at most this often, each message with every byte since the last one: a fast
// download would otherwise send the page thousands of messages a second.
constexpr std::chrono::milliseconds kProgressInterval{50};

// Failure text for a "rid" that check never handed out.
constexpr std::string_view kUnknownHandle =
    "Oppdateringen er ikke lenger kjent — se etter oppdateringer på nytt";
// Failure text for a second download_and_install while one is still running.
constexpr std::string_view kAlreadyInstalling = "En oppdatering installeres allerede";

// What the plugin keeps between calls: the offers the page was given, by the handle it got with each, and
// whether an installation is running. Shared by the command bodies and their tasks.
struct UpdaterState {
    explicit UpdaterState(UpdaterSetup given) : setup(std::move(given)) {}

    const UpdaterSetup setup;
    // The command body sets this before its task is spawned and that task clears it, so at most
    // one installation runs at a time.
    std::atomic<bool> installing = false;

    // Resolves the installation once, under the mutex, and caches it: the setup's own when given,
    // else the running program's for setup.current. Later calls from any task return the same
    // value.
    updater::Installation installation() {
        std::lock_guard lock(mutex);
        if (!found)
            found = setup.installation ? *setup.installation : updater::running_installation(setup.current);
        return *found;
    }

    // Handles count up from 1 within each state, so the first offer gets 1 and the next 2. Nothing
    // here removes an offer, so an older handle still installs its own offer.
    std::int64_t keep(updater::UpdateOffer offer) {
        std::lock_guard lock(mutex);
        offers.emplace(++last_handle, std::move(offer));
        return last_handle;
    }

    // Returns a copy, so the caller can move it into a task while later checks add to the map.
    std::optional<updater::UpdateOffer> offer(std::int64_t handle) {
        std::lock_guard lock(mutex);
        const auto kept = offers.find(handle);
        if (kept == offers.end()) return std::nullopt;
        return kept->second;
    }

  private:
    // Guards found, offers and last_handle, which check and install tasks may reach at the same
    // time. installing is atomic and takes no lock.
    std::mutex mutex;
    std::optional<updater::Installation> found;
    std::map<std::int64_t, updater::UpdateOffer> offers;
    std::int64_t last_handle = 0;
};

// Turns the download's pieces into the page's messages, several pieces to one Progress when they come fast.
class ProgressMessages {
  public:
    explicit ProgressMessages(Channel channel) : channel_(std::move(channel)) {}

    // The lambdas capture this, so the ProgressMessages must outlive the download call that they
    // are handed to.
    updater::DownloadProgress callbacks() {
        return {
            .started =
                [this](std::optional<std::uint64_t> length) {
                    Json data = Json::object();
                    data["contentLength"] = length ? Json(*length) : Json(nullptr);
                    send("Started", std::move(data));
                    // Starts the interval here, so the first Progress waits at least 50 ms after
                    // Started.
                    last_sent_ = std::chrono::steady_clock::now();
                },
            .progress =
                [this](std::size_t bytes) {
                    pending_ += bytes;
                    // For example, 16 KiB pieces every 10 ms pile up and leave as one Progress of
                    // about 80 KiB once 50 ms have passed since the last message.
                    if (std::chrono::steady_clock::now() - last_sent_ >= kProgressInterval) flush();
                },
            .finished =
                [this] {
                    // Sends whatever is still pending, so the chunkLength values add up to every
                    // byte reported before Finished.
                    flush();
                    channel_.send(Json{{"event", "Finished"}});
                },
        };
    }

  private:
    void flush() {
        // Sends no empty Progress, so a download with nothing pending at the end sends only
        // Finished.
        if (pending_ == 0) return;
        Json data = Json::object();
        data["chunkLength"] = std::exchange(pending_, 0);
        send("Progress", std::move(data));
        last_sent_ = std::chrono::steady_clock::now();
    }

    void send(std::string_view event, Json data) {
        Json message = Json::object();
        message["event"] = event;
        message["data"] = std::move(data);
        channel_.send(std::move(message));
    }

    Channel channel_;
    std::uint64_t pending_ = 0;
    std::chrono::steady_clock::time_point last_sent_{};
};

}  // namespace

// Only the first configured endpoint is used, and with none the endpoint is an empty string.
// installation, private_base and pkexec keep their defaults.
UpdaterSetup updater_setup(const config::ApplicationContext& context) {
    const auto& settings = context.updater;
    return UpdaterSetup{
        .endpoint = settings.endpoints.empty() ? std::string() : settings.endpoints.front(),
        .pubkey = settings.pubkey,
        .current = context.package.version,
    };
}

void add_updater_commands(Bridge& bridge, TaskRuntime& runtime, UpdaterSetup setup) {
    // One state is shared by both commands' lambdas and their tasks, so download_and_install finds
    // the offers that check kept.
    auto state = std::make_shared<UpdaterState>(std::move(setup));

    bridge.add_plugin_command("plugin:updater|check", [state, &runtime](const PluginCall&, Reply reply) {
        runtime.spawn([state, reply = std::move(reply)]() mutable {
            auto offer = updater::check_for_update(state->setup.endpoint, state->installation());
            // An error fails the reply, and an empty result answers null to the page.
            if (!offer) return reply.send(fail(offer.error()));
            if (!*offer) return reply.send(Json(nullptr));
            Json answer = updater::offer_json(**offer);
            // The page gets the handle as "rid" and sends it back to install this very offer.
            answer["rid"] = state->keep(std::move(**offer));
            reply.send(std::move(answer));
        });
    });

    bridge.add_plugin_command("plugin:updater|download_and_install", [state, &bridge, &runtime](
                                                                         const PluginCall& call,
                                                                         Reply reply) {
        // Every check runs on the calling thread before the flag is claimed, so a bad rid, a
        // missing channel or an unknown handle never leaves installing set.
        const PluginArgs args(call);
        auto handle = args.int64("rid");
        if (!handle) return reply.send(fail(handle.error()));
        auto channel = bridge.channel(call, "onEvent");
        if (!channel) return reply.send(fail(channel.error()));
        auto offer = state->offer(*handle);
        if (!offer) return reply.send(fail(std::string(kUnknownHandle)));
        // exchange sets the flag and returns its old value. True means another install holds the
        // flag, so this call fails and leaves the flag as it was.
        if (state->installing.exchange(true)) return reply.send(fail(std::string(kAlreadyInstalling)));

        runtime.spawn([state, offer = std::move(*offer), channel = std::move(*channel),
                       reply = std::move(reply)]() mutable {
            const UpdaterSetup& setup = state->setup;
            const updater::InstallContext context{
                .pubkey = setup.pubkey,
                .private_base = setup.private_base.empty() ? app_data_subdir("updates") : setup.private_base,
                .pkexec = setup.pkexec,
            };
            ProgressMessages messages(std::move(channel));
            auto installed =
                updater::download_and_install(offer, state->installation(), context, messages.callbacks());
            // Cleared after success or failure alike, before the reply, so the page may retry at
            // once.
            state->installing = false;
            reply.send(installed ? Result<Json>(Json(nullptr)) : fail(installed.error()));
        });
    });
}

}  // namespace zorv::shell
