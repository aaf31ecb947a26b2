// Patches that turn one offline package into another, as a server would
// send them instead of a whole new package: the marker and digest, the new
// package's head parts copied, one index-part block, data-part blocks that
// copy old tile records (11), insert new ones (9) and patch a run of
// records (8), and a name-part block. The binary patches themselves come
// from the engine base's bin_patch_diff, which the format names as the
// codec. Called from any thread; no shared state.
#pragma once

#include <cstddef>
#include <string>

#include "tools/datagen/bytes.h"
#include "tools/datagen/offline_package.h"

namespace korva::datagen {

struct PatchOptions {
  // New tile records after the records both packages share that go out as
  // literal bytes (kind 9); the rest come from a patch of the old records.
  std::size_t insert_records = 1;
  bool compress_blocks = true;     // zlib blocks; stored as they are when false
  bool upper_case_digest = false;  // the digest text in capitals (refused)
  bool wrong_digest = false;       // one digest character changed
  // The first packed record of the patched tile records gets a stored
  // length one more than packing its content gives (refused by the merge).
  bool restamp_stored_length = false;
};

// False with `error` set when the packages cannot be diffed (a part that
// does not parse as tile records, a run that leaves the codec nothing).
bool build_patch(const Package& old_package, const Package& new_package,
                 const PatchOptions& options, Bytes& patch, std::string* error);

}  // namespace korva::datagen
