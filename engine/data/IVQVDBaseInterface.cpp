/*
 * Holds the answers of an engine that does not override these operations: a plain 0, with the
 * output arguments untouched, so a caller must check the result before reading them. IsInitOK
 * alone reads state, m_bInitOK, which is 0 until an engine sets it.
 */
#include "engine/data/IVQVDBaseInterface.h"

namespace _korva_vi {

std::atomic<int> g_bItsSwitchToShow{0};

int IVQVDBaseInterface::GetIDSet(std::uint16_t, tagQuadrangle*, const CVString&, CVArray<CQVDBID>&,
                                 int) {
  return 0;
}

int IVQVDBaseInterface::IsExisted(const CVArray<CQVDBID>&) { return 0; }

int IVQVDBaseInterface::GetIDThumb(std::uint16_t, tagQuadrangle*, CVArray<CQVDBID>&, int) {
  return 0;
}

int IVQVDBaseInterface::GetIDTab(std::uint16_t, tagQuadrangle*, const CVArray<CQVDBID>&,
                                 CVArray<CQVDBID>&, CVBundle*) {
  return 0;
}

int IVQVDBaseInterface::GetLable(CQVDBID*, int, CQVDBEntiySet*&) { return 0; }

void IVQVDBaseInterface::ReleaseCacheData() {}

int IVQVDBaseInterface::OpenCache() { return 0; }

int IVQVDBaseInterface::CloseCache() { return 0; }

int IVQVDBaseInterface::ResumeCache() { return 0; }

int IVQVDBaseInterface::IsInitOK() { return m_bInitOK; }

}  // namespace _korva_vi
