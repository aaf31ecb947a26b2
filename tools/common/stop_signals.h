// How the tool programs (test peers, servers) stop: SIGINT or SIGTERM, taken by
// one sigwait on the main thread. Construct it before any thread starts, so
// every thread inherits the blocked mask and no handler runs elsewhere.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace korva_tools {

class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }

  // Blocks until one of the signals arrives; answers which.
  int wait() {
    int sig = 0;
    sigwait(&set_, &sig);
    return sig;
  }

 private:
  sigset_t set_;
};

}  // namespace korva_tools
