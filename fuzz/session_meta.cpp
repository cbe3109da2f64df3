// The stored session's record, as the credential store gives it back.
#include "core/session.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const auto meta = parse_session_meta(fuzz::text_of(data, size));
    // A text parse_session_meta refuses ends the run, so only an accepted record is written back
    // and read again.
    if (!meta) return 0;
    const auto again = parse_session_meta(serialize_session_meta(*meta));
    // The records are compared field by field rather than whole. The user info built from the same
    // fields after this is only written and its text discarded, so it is exercised only for
    // running through.
    fuzz::check(again && again->access_exp_ms == meta->access_exp_ms && again->username == meta->username &&
                    again->email == meta->email && again->tier == meta->tier &&
                    again->is_platform_owner == meta->is_platform_owner &&
                    again->box_remote == meta->box_remote,
                "a record written back reads as the same session");
    (void)to_json_text(
        serialize_user_info({meta->username, meta->email, meta->tier, meta->is_platform_owner}));
    return 0;
}
