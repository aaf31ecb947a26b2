// CVHttpGet: a request that sends only its head.
#pragma once

#include "engine/system/http/CVHttpRequestBase.h"

namespace _korva_vi {
namespace vi_map {

class CVHttpGet : public CVHttpRequestBase {
 public:
  CVHttpGet();
  int GetSendDataSize() override;
  int GetSendData(unsigned char* buffer, int offset, int size) override;
  CVHttpRequestBase* Clone() override;
};

}  // namespace vi_map
}  // namespace _korva_vi
