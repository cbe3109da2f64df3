# The updater's two settings, built into the program: the address of the update manifest and the public key
# every update package must be signed with (the Base64 text of a whole minisign public-key file). The
# project's release key is packaging/zorv-files-release.pub; tests and the demo point both elsewhere.

execute_process(COMMAND base64 -w0 ${PROJECT_SOURCE_DIR}/packaging/zorv-files-release.pub
    OUTPUT_VARIABLE release_pubkey RESULT_VARIABLE encoded)
if(NOT encoded EQUAL 0)
    message(FATAL_ERROR "cannot read packaging/zorv-files-release.pub")
endif()

set(ZORV_UPDATE_ENDPOINT "https://tessko.no/updates/files/latest.json" CACHE STRING
    "Address of the update manifest; its path is /updates/files/latest.json")
set(ZORV_UPDATER_PUBKEY "${release_pubkey}" CACHE STRING
    "Public key of update packages: base64 -w0 of a minisign public-key file (152 characters)")

if(NOT ZORV_UPDATE_ENDPOINT MATCHES "^https?://[^/]+/updates/files/latest\\.json$")
    message(FATAL_ERROR "ZORV_UPDATE_ENDPOINT must be an http(s) address whose path is /updates/files/latest.json: "
                        "${ZORV_UPDATE_ENDPOINT}")
endif()

# A key the program could never verify with is refused here, not found out by the first update: 152 characters
# of Base64 that decode to a comment line naming the key's id and a key line of 56 characters that holds the
# algorithm "Ed", that same id and the 32-byte Ed25519 key.
function(zorv_check_updater_key key)
    set(refused "ZORV_UPDATER_PUBKEY is not the Base64 text of a minisign public-key file")
    string(LENGTH "${key}" length)
    if(NOT length EQUAL 152 OR NOT key MATCHES "^[A-Za-z0-9+/]+=?=?$")
        message(FATAL_ERROR "${refused} (152 characters of Base64): ${key}")
    endif()
    set(scratch ${CMAKE_BINARY_DIR}/updater-key-check)
    file(WRITE ${scratch}.b64 "${key}")
    execute_process(COMMAND base64 -d ${scratch}.b64 OUTPUT_FILE ${scratch}.pub RESULT_VARIABLE decoded)
    file(STRINGS ${scratch}.pub lines)
    list(LENGTH lines count)
    file(READ ${scratch}.pub whole)
    if(NOT decoded EQUAL 0 OR NOT count EQUAL 2 OR NOT whole MATCHES "\n$")
        message(FATAL_ERROR "${refused}: it must decode to two lines, each ended by a line feed")
    endif()
    list(GET lines 0 comment)
    list(GET lines 1 key_line)
    if(NOT comment MATCHES "^untrusted comment: .* ([0-9A-F]+)$")
        message(FATAL_ERROR "${refused}: the comment line names no key id: ${comment}")
    endif()
    set(comment_id ${CMAKE_MATCH_1})
    string(LENGTH "${key_line}" key_line_length)
    if(NOT key_line_length EQUAL 56 OR NOT key_line MATCHES "^[A-Za-z0-9+/]+$")
        message(FATAL_ERROR "${refused}: the key line is not 56 characters of Base64")
    endif()
    file(WRITE ${scratch}.line "${key_line}")
    execute_process(COMMAND base64 -d ${scratch}.line OUTPUT_FILE ${scratch}.bin RESULT_VARIABLE decoded)
    file(READ ${scratch}.bin key_hex HEX)
    string(LENGTH "${key_hex}" key_hex_length)
    if(NOT decoded EQUAL 0 OR NOT key_hex_length EQUAL 84 OR NOT key_hex MATCHES "^4564")
        message(FATAL_ERROR "${refused}: the key line is not an Ed25519 key (algorithm \"Ed\", id, 32 bytes)")
    endif()
    # The id is stored little-endian; the comment writes it as a number.
    set(id "")
    foreach(offset RANGE 18 4 -2)
        string(SUBSTRING "${key_hex}" ${offset} 2 byte)
        string(APPEND id "${byte}")
    endforeach()
    # minisign writes the id without leading zeros.
    string(TOUPPER "${id}" id)
    string(REGEX REPLACE "^0+(.)" "\\1" id "${id}")
    string(REGEX REPLACE "^0+(.)" "\\1" comment_id "${comment_id}")
    if(NOT id STREQUAL comment_id)
        message(FATAL_ERROR "${refused}: the comment names the key ${comment_id}, the key line holds ${id}")
    endif()
    file(REMOVE ${scratch}.b64 ${scratch}.pub ${scratch}.line ${scratch}.bin)
endfunction()
zorv_check_updater_key("${ZORV_UPDATER_PUBKEY}")
