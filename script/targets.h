// The files a command reads and writes, checked before anything is read or written: an output
// must never replace an input or another output, and a target that cannot be written is told at
// once rather than after an analysis of minutes.
#pragma once

#include <string>
#include <vector>

namespace brelvan::script {

// A file a command reads or writes, as a message names it ("--json out.json", "the series
// s.txt", "--out d for the window 'x' (d/x/rampout.dat)") and its path.
struct FileUse {
  std::string what;
  std::string path;
};

// Refuses (OptionError naming both) an output that is the same file as an input ("... would
// replace ...") or as another output ("... one would replace the other"). Two paths name the same
// file when both exist with equal device and inode (links and hard links included), or when
// neither exists and their resolved paths (symbolic links of the existing part followed) are
// equal. "-", empty paths and paths that exist as neither a regular file nor a directory (a
// device, a pipe) are never the same as anything. Inputs may share a file.
void refuse_shared_files(const std::vector<FileUse>& inputs, const std::vector<FileUse>& outputs);

// Refuses (OptionError: the option, the path and the cause) a file the command is to write that
// cannot be: a directory, a device without write permission, or a file whose folder is missing,
// is not a directory or cannot be written. "-" and an empty path pass.
void check_file_target(const std::string& option, const std::string& path);

// Refuses a folder for files named after the path (FILE-NAME.EXT beside path): the folder of
// path must exist and be writable.
void check_folder_of(const std::string& option, const std::string& path);

// Refuses a directory the command is to write into, made if missing: an existing one must be a
// writable directory; otherwise the nearest part of its path that exists must be.
void check_directory_target(const std::string& option, const std::string& dir);

}  // namespace brelvan::script
