#pragma once
// Temporary file names that carry the creating process's id ("<prefix>-p<pid>", then the usual
// "_<number>" and any extension), so that a later process can tell the files a dead process left
// behind from everything else in a temporary folder, and remove only those.
//
// Threads: any; no state.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The engine's temporary prefixes: the only names a sweep may remove.
const std::vector<std::string>& engineTemporaryPrefixes();

// `prefix` marked as this process's.
std::string ownedTemporaryPrefix(std::string_view prefix);

// The process that made a file of that name, when the name is one of `prefixes` followed by the
// mark and "_<number>" (an extension may follow; a leading dot marks a writer's unfinished file
// of that name); none otherwise.
std::optional<pid_t> ownerOfTemporaryName(std::string_view name, const std::vector<std::string>& prefixes);

// Removes, directly inside `folder`, the regular files with a marked name of `prefixes` whose
// process no longer exists; nothing else is touched (no folders, links or unmarked names, no
// file of a live process). Answers how many went.
std::size_t removeAbandonedTemporaryFiles(const std::string& folder,
                                          const std::vector<std::string>& prefixes = engineTemporaryPrefixes());
