#pragma once
// The device host's message fuzzer: one input against the host, and the seeds it starts from.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace devhost::fuzz {

void RunInput(const std::uint8_t* data, std::size_t size);
// Writes the seed corpus (well-formed sessions of each kind) into `directory`.
void WriteSeeds(const std::filesystem::path& directory);

}  // namespace devhost::fuzz
