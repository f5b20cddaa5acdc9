// OLE2 compound files: the container of a BIFF8 workbook stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xls::detail {

// Finds the stream named `name` (case-insensitive, as the format compares
// names) in a compound file image and copies it out. Every sector index, chain
// and size is checked against the image before anything is allocated; a
// damaged file gives false with *error set.
bool readCompoundStream(const uint8_t* image, size_t size, const std::u16string& name, std::vector<uint8_t>& out,
                        std::string* error);

// True when the image holds a stream of that name (for clearer errors).
bool hasCompoundStream(const uint8_t* image, size_t size, const std::u16string& name);

// Builds a compound file holding one stream under `name`. Streams below the
// mini-stream cutoff are padded to it, so every stream sits in regular sectors.
bool buildCompoundFile(const std::u16string& name, std::vector<uint8_t> stream, std::vector<uint8_t>& image,
                       std::string* error);

} // namespace xls::detail
