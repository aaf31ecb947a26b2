// Test programs that run the real data engines include this header. Before
// the first test, every data service origin points at a closed port on this
// machine, so a request that no fixture serves (a start-up version check, a
// report) is refused at once instead of resolving a public host name: tests
// stay on loopback, and a slow name lookup cannot hold up the loopback
// requests queued behind it on the resolver. Fixtures still point the
// services they serve at their own server.
#pragma once

#include <gtest/gtest.h>

#include "engine/config/data_url_settings.h"

namespace korva_test {

class LoopbackDataOrigins final : public ::testing::Environment {
 public:
  void SetUp() override {
    using _korva_vi::EDataUrlBase;
    // Port 9 (discard) has no listener here: connections are refused. Every
    // default origin is https, and so is each stand-in.
    for (EDataUrlBase base :
         {EDataUrlBase::kTraffic, EDataUrlBase::kSatellite, EDataUrlBase::kHeatMap,
          EDataUrlBase::kOfflineSearch, EDataUrlBase::kOfflineSearchDownload, EDataUrlBase::kGrid,
          EDataUrlBase::kVectorData, EDataUrlBase::kIndoor, EDataUrlBase::kOperation,
          EDataUrlBase::kTravel, EDataUrlBase::kBar, EDataUrlBase::kViewReport,
          EDataUrlBase::kFeatureReport}) {
      ASSERT_TRUE(_korva_vi::SetDataUrlOrigin(base, "https://127.0.0.1:9"));
    }
    ASSERT_TRUE(_korva_vi::SetDataUrlProxyOrigin("https://127.0.0.1:9"));
  }
};

// Registered once per test program, however many files include this.
inline ::testing::Environment* const g_loopbackDataOrigins =
    ::testing::AddGlobalTestEnvironment(new LoopbackDataOrigins);

}  // namespace korva_test
