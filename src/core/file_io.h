// The few file operations that the converter and the benchmark's copy floor
// share, so that both do the same I/O.
#pragma once

#include <cstddef>
#include <string>

// Writes all n bytes, going on after short writes and interruptions; false
// on a failed write.
bool write_all(int fd, const unsigned char* bytes, std::size_t n);

// The directory part of a path: "." for a bare name, "/" for the root.
std::string directory_of(const std::string& path);

// Flushes the directory's entries to disk (best effort: a rename is durable
// only once its directory is).
void sync_directory(const std::string& directory);
