#include "tools/datagen/resource_packs.h"

#include <algorithm>

#include "tools/datagen/digest.h"

namespace korva::datagen {

Bytes raw_resource_pack(const std::string& head, const Bytes& data, const RawPackOptions& options) {
  Bytes out(2, 0);
  std::copy_n(options.magic.begin(), std::min<std::size_t>(2, options.magic.size()), out.begin());
  append_le32(out, options.version);
  append_le32(out, options.compatibility);
  append_le32(out, options.head_length.value_or(static_cast<std::uint32_t>(head.size())));
  out.resize(46, 0);
  append(out, head);
  append(out, data);
  if (options.stamp) {
    const std::string stamp = digest_after(out, 46);
    std::copy(stamp.begin(), stamp.end(), out.begin() + 14);
  }
  return out;
}

}  // namespace korva::datagen
