// Every decode entry followed by its release: nothing read past the input,
// nothing leaked, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/model/fuzz/fuzz_input.h"
#include "engine/model/nanopb_map.h"

namespace {

// M appears in no parameter, so each call names it, while the two function types are deduced.
template <class M, class Decode, class Release>
void Run(Decode decode, Release release, std::vector<unsigned char>& data) {
  M message{};  // a refused decode leaves the message as it was
  // The answer is ignored on purpose: release has to cope with a refused message as well as a
  // decoded one, and a leak on either path shows up.
  decode(data.data(), static_cast<int>(data.size()), &message);
  release(&message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  // A copy of its own, because the decoders take a mutable buffer and the fuzzer's input must stay
  // unchanged. An input of one byte leaves it empty, so the decoder is run with length 0.
  std::vector<unsigned char> data(bytes + 1, bytes + size);
  using namespace model_fuzz;
  // The remainder is always one of the eight entries, so there is no default: byte 10 gives 2,
  // which is kRepHead. An entry added to the enum needs a case here, or its inputs do nothing, and
  // it also shifts the entry that existing inputs reach.
  switch (bytes[0] % kEntryCount) {
    case kScene:
      Run<pb_dezadu_vectorstyle_SceneMessage>(nanopb_decode_vectorstyle_scenemessage,
                                              nanopb_release_vectorstyle_scenemessage, data);
      break;
    case kContainer:
      Run<pb_dezadu_vectorstyle_ContainerMessage>(nanopb_decode_container_message,
                                                  nanopb_release_container_message, data);
      break;
    case kRepHead:
      Run<nano_RepHead>(nanopb_decode_map_rephead, nanopb_release_map_rephead, data);
      break;
    case kOfflineVersion:
      Run<OfflineVersion>(nanopb_decode_offline_version, nanopb_release_offline_version, data);
      break;
    case kNames:
      Run<pb_dezadu_vectordata_AllNameMessage>(nanopb_decode_repeated_all_name_message,
                                               nanopb_release_repeated_all_name_message, data);
      break;
    case kBlock:
      Run<pb_dezadu_vectordata_BlockUnitMessage>(nanopb_decode_repeated_vmap_block_unit_message,
                                                 nanopb_release_repeated_vmap_block_unit_message,
                                                 data);
      break;
    case kPackageHeader:
      Run<pb_dezadu_vectordata_PackageHeader>(nanopb_decode_vmap_package_header,
                                              nanopb_release_vmap_package_header, data);
      break;
    case kDesExt: Run<DesExt>(nanopb_decode_des_ext, nanopb_release_des_ext, data); break;
  }
  return 0;
}
