// HandleBasemapMerge: builds a new offline package from the installed one
// and a patch the server sent instead of the whole package, part by part,
// never holding either file whole in memory.
//
// Patch (little-endian): "*", the MD5 text of everything from byte 33 on
// (for more than 999999 bytes: of three 200000-byte samples at its start,
// middle and end), the new package's leading 32 bytes, N, its header
// message, map head and range heads; then blocks {stored length C, length
// L, C bytes of zlib data or L raw bytes} whose bodies name a range of the
// old package and say what to do with it: 11 copy it, 9 insert literal
// bytes, 8 apply a binary patch (to the range, or for tile records to the
// run of records with their contents inflated). One index-part block, data
// blocks up to the header's map length, and a name-part block when the new
// header lists a name set.
//
// Everything in a patch is checked before it is used: a header message over
// 8192 bytes, more than 21 range heads, an old range outside the old file, a
// literal count beyond its block, a binary patch whose old size is not the
// length it applies to or whose sizes are 0, and blocks or results over
// 64 MiB are refused; a data part that ends past the header's map length or
// a name part of another stored length than the header's fails the merge.
//
// Paths go to the file system as UTF-8; the file layer seeks with a signed
// 32-bit offset, so old ranges at or past 2 GiB are refused.
//
// Threads: any; each call keeps its own state (merges may run at once on
// different files). The caller keeps readers off the old package.
#pragma once

#include <functional>

#include "engine/base/CVString.h"
#include "engine/system/CVFile.h"

namespace _korva_framework {

// 1 when `newPath` was written completely from `oldPath` and `patchPath`;
// else 0 (the new file may then be incomplete: the caller deletes it).
// Refuses an empty patch or new path and equal old and new paths before
// opening anything. `unused` is not read.
int HandleBasemapMerge(const _korva_vi::CVString& oldPath, const _korva_vi::CVString& patchPath,
                       const _korva_vi::CVString& newPath, const _korva_vi::CVString* unused);
// The same over files the caller opened: `oldFile` and `patch` for reading,
// `out` empty and writable. The new file counts as written only once the
// stream's last bytes reached it. `unwritten`, when given, tells a merge
// that failed because the new file could not be written (no room, a failing
// disk) from one that failed for what the patch or the old package hold.
// With `going`, the merge fails as soon as it answers false between two
// blocks of the data part.
int HandleBasemapMerge(_korva_vi::CVFile& oldFile, _korva_vi::CVFile& patch, _korva_vi::CVFile& out,
                       bool* unwritten = nullptr, const std::function<bool()>& going = nullptr);

}  // namespace _korva_framework
