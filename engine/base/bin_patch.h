// Binary patches for incremental updates of data files: making a patch from
// two versions (suffix sorting and a greedy scan for approximate matches),
// its serialized and zlib-compressed forms, and applying it.
//
// Patches arrive from the network, so the reading side trusts nothing in
// them: every length, offset and control number is checked against both
// buffers and a bad patch fails with -1. It must never write past a buffer
// the caller sized, and never allocate more than the patch's own header and
// the caller's capacity allow.
//
// Serialized layout (little-endian): old size, new size, control length C,
// diff length D, extra length E (five int32), then the C control bytes
// (triples of 4-byte sign-and-magnitude numbers), the D diff bytes and the
// E extra bytes. Each triple (x, y, z): add x diff bytes to the old bytes at
// the old position, copy y extra bytes, move the old position by x + z.
#pragma once

namespace _korva_vi {

// A growable byte block on the C heap.
struct _bin_block_t {
  int capacity;
  int length;
  int read_pos;
  unsigned char* data;
};

// A parsed patch.
struct _bin_patch_data_t {
  int old_size;
  int new_size;
  _bin_block_t control;
  _bin_block_t diff;
  _bin_block_t extra;
};

// Zeroes the record and reserves 1 MiB for each block. 0, or -1 (with
// everything released) when memory runs out.
int bin_patch_init(_bin_patch_data_t* p);
// Zeroes both sizes and frees the blocks' storage.
void bin_patch_release(_bin_patch_data_t* p);
// Empties the blocks and zeroes both sizes, keeping the storage. 0.
int bin_patch_reset(_bin_patch_data_t* p);

// Grows the capacity by 1 MiB, or by extra + 1 MiB when extra is larger.
// 0, or -1 when memory runs out or the size would overflow.
int bin_block_realloc(_bin_block_t* block, int extra);
// Appends n bytes. 0, or -1.
int bin_block_write(_bin_block_t* block, const unsigned char* src, int n);
// Copies the next n bytes into dst and advances. 0, or -1 (nothing copied)
// when fewer than n bytes remain.
int bin_block_read(_bin_block_t* block, unsigned char* dst, int n);

// Computes the patch from old to new into a record made by bin_patch_init.
// 0, or -1 when memory runs out (the record then holds no usable patch).
int bin_patch_diff(_bin_patch_data_t* p, const unsigned char* oldData, int oldLen,
                   const unsigned char* newData, int newLen);

// Writes the serialized patch into out. *outLen is out's capacity on entry
// and the written length on success; returns that length, or -1 when the
// capacity is short (nothing written).
int bin_patch_serialize(_bin_patch_data_t* p, unsigned char* out, int* outLen);

// Initialises p and copies the header and blocks out of a serialized patch;
// prints the three block lengths to standard output. Returns the bytes the
// patch occupies (20 + C + D + E), or -1 when the header is malformed or the
// blocks reach past inLen (p is then released).
int bin_patch_reserialize(_bin_patch_data_t* p, const unsigned char* in, int inLen);

// Diffs, serializes and compresses into out. *outLen is out's capacity on
// entry (it must hold the uncompressed patch) and the compressed length on
// success; returns that length, or -1.
int bin_patch_diff_ex(unsigned char* out, int* outLen, const unsigned char* oldData, int oldLen,
                      const unsigned char* newData, int newLen);

// Applies a parsed patch to old into out. *outLen is out's capacity on entry
// and the new size on success. 0, or -1; a failure that is detected late may
// leave partial output in out, never beyond the capacity.
int bin_patch_patch(_bin_patch_data_t* p, const unsigned char* oldData, int oldLen,
                    unsigned char* out, int* outLen);
// The same for patches whose control numbers take 8 bytes (a 32-bit
// magnitude in bytes 0 to 3, the sign in bit 7 of byte 7).
int bin_patch_patch_origin(_bin_patch_data_t* p, const unsigned char* oldData, int oldLen,
                           unsigned char* out, int* outLen);

// Inflates, parses and applies a compressed patch. *outLen is out's capacity
// on entry; on success it holds the new size, which is also returned. On any
// failure returns -1 and leaves *outLen unchanged.
int bin_patch_patch_ex(const unsigned char* patch, int patchLen, const unsigned char* oldData,
                       int oldLen, unsigned char* out, int* outLen);

}  // namespace _korva_vi
