// An mbox held open under its locks, and the block reads and writes that
// the scan, the journal and the recovery make of it: every call by
// descriptor, each going on after an interruption.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The mbox being rewritten: the directory held open, its name there, the
// file (open for reading and writing, locked) and its state when found.
struct HeldMbox {
    int directory = -1;
    std::string name;
    std::string shown;  // as a person knows it, for words on the terminal
    int file = -1;
    struct stat status {};
};

// Up to n bytes at `at`: how many were read (fewer only at the file's end),
// or -1 with errno.
ssize_t read_at(int fd, void* bytes, std::size_t n, std::uint64_t at);

// All n bytes at `at`; false with errno.
bool write_at(int fd, const void* bytes, std::size_t n, std::uint64_t at);

// The file's state; false with errno.
bool status_of(int fd, struct stat& status);

// Reads through `fd` leave the file's access time alone, where the kernel
// allows that (the file's owner, or root); elsewhere the times are put back
// by keep_times.
void read_without_access_time(int fd);

// Access and modification times as in `as`: a mail reader tells new mail by
// them ("new" while the access time is before the modification time).
void keep_times(int fd, const struct stat& as);
