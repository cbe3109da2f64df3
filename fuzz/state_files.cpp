// The small state files of the data folder, each read from where the program keeps it: mount.json (the drive
// preferences), telemetry.flag and usage.json (the last storage figure).
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/telemetry.hpp"
#include "fuzz.hpp"
#include "platform/utf8.hpp"
#include "storage/disk_usage.hpp"
#include "storage/drive_prefs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    // This is called for its effect on the data folder before any file there is written, and its
    // returned value is not used.
    fuzz::own_data_folder();
    std::string_view content = fuzz::text_of(data, size);
    // content is passed so pick can take its choice from it. Each of the three cases writes the
    // bytes left in content to a different state file.
    switch (fuzz::pick(content, 3)) {
        case 0: {
            fuzz::check(write_file_bytes(app_data_dir() / "mount.json", content).has_value(),
                        "mount.json written");
            // load_mount_prefs reads the file just written. Whatever it makes of the bytes is
            // serialized. Its drive is handed to pick_drive_letter, whose callback answers true
            // only for 'Z', so one letter is answered differently from the rest.
            const MountPrefs prefs = load_mount_prefs();
            (void)to_json_text(serialize_mount_prefs(prefs));
            (void)pick_drive_letter(prefs.drive, [](char letter) { return letter == 'Z'; });
            break;
        }
        case 1:
            fuzz::check(write_file_bytes(app_data_dir() / "telemetry.flag", content).has_value(),
                        "flag written");
            (void)telemetry_enabled();
            break;
        default: {
            fuzz::check(write_file_bytes(usage_file(), content).has_value(), "usage.json written");
            // This is read from disk before the checks below, so it reflects exactly the bytes
            // written above.
            const std::int64_t figure = read_disk_usage();
            if (const auto parsed = parse_disk_usage(content)) {
                // Printing the parsed figure in decimal must parse back to it. For example, a
                // parsed 42 prints as "42", which must read as 42.
                fuzz::check(parse_disk_usage(std::to_string(*parsed)) == parsed, "a figure reads back");
                // The figure from disk must match only for well-formed UTF-8 no larger than
                // SMALL_FILE_MAX_BYTES. For other content the check holds whatever read_disk_usage
                // returned.
                fuzz::check(!platform::valid_utf8(content) || content.size() > SMALL_FILE_MAX_BYTES ||
                                figure == *parsed,
                            "the stored figure is read");
            }
            break;
        }
    }
    return 0;
}
