#pragma once

#include <string>
#include <string_view>

// The data URLs the pictures view shows: the bytes travel to the page inside the answer.
namespace zorv {

// Appends the Base64 of the bytes: standard alphabet, '=' padding, no line breaks.
void append_base64(std::string& out, std::string_view bytes);

// "data:{mime};base64,{Base64 of the bytes}".
std::string data_url(std::string_view mime, std::string_view bytes);

// The picture type by the extension of the path's last component (after '/' or '\'), compared with its
// ASCII letters lower-cased: png, gif, bmp and webp have their own types, anything else is "image/jpeg".
std::string_view mime_for_path(std::string_view path);

}  // namespace zorv
