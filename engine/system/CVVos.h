// CVVos: the counted start and stop of the engine's platform layer (error
// record, code-page tables, file system, thread gates) and, separately, of the
// message bus. Start-up is expected on one thread; only the count is locked.
#pragma once

namespace _korva_vi {

struct _VosEnv_t {};

class CVVos {
 public:
  // 1 on success; only the first call does the work.
  static int GlobalInit(const _VosEnv_t* env = nullptr);
  // The call that brings the count to 0 takes the layer down: it stops and
  // joins the timer thread before the gates it waits at are freed.
  static void GlobalUnInit();
  static int GlobalInitMapMsg();
  static void GlobalUnInitMapMsg();
  static unsigned int RefCount();
};

}  // namespace _korva_vi
