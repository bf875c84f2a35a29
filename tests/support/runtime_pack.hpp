// The machine's Java runtime packed like a vendor's runtime archive, and a
// small launcher jar that proves it was started; both kept between test runs.
#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/archive_builder.hpp"

namespace testsupport {

inline constexpr const char* system_jre_dir = "/usr/lib/jvm/java-17-openjdk-amd64";

// The system JRE (bin, conf, lib, release) under one top folder `jre-17/`,
// links followed, without the class-data archives (so -Xshare:dump has work
// to do) and without what a runtime does not need. Built once into `cache_dir`.
std::filesystem::path packed_system_runtime(ArchiveFormat format, const std::filesystem::path& cache_dir);

// A jar whose main class writes what it saw (java.home, java.vm.info, the
// launcher.noJavaCheck property, its arguments and the two driver variables)
// to the file named by the environment variable TRELVIK_PROOF_FILE.
std::filesystem::path proof_launcher_jar(const std::filesystem::path& cache_dir);
inline constexpr const char* proof_file_variable = "TRELVIK_PROOF_FILE";

// The proof file's key=value lines once it exists; waits up to `wait`.
std::optional<std::map<std::string, std::string>> read_proof(const std::filesystem::path& file,
                                                             std::chrono::milliseconds wait);

// Hex SHA-1 of a file, by the system's sha1sum, independent of our own code.
std::string sha1sum(const std::filesystem::path& file);

}  // namespace testsupport
