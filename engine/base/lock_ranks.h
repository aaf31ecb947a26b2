// The engine's one lock order, and the check the test build makes of it.
//
// Every lock that others wait for across the offline data (the import, the
// holds of search data, the records, the data folder, the offline store's
// missions, the downloader, the city directory, the open package) has a
// rank below. A thread takes a lock only while every lock it already holds
// has a lower rank; retaking a recursive lock it holds already is fine. Two
// threads that obey this can never wait for each other in a circle.
// docs/engine-data.md ("Lock order") says what each lock guards and why the
// order is this one.
//
// Built with KORVA_LOCK_RANKS (on wherever the tests are built, off in the
// release and benchmark builds, where none of this runs): each thread keeps
// a stack of the ranked locks it holds; a lock that would wait while this
// thread holds one of an equal or higher rank stops the process with a line
// naming both locks and their ranks and the stack of the call, so an
// inversion fails a test instead of hanging a user. A lock that cannot wait
// (a try-lock, a budget below one poll) cannot close a circle: it is not
// checked, but once taken it is recorded like any other, so whatever is
// taken under it is checked against it. A lock of rank 0 is not ranked and
// never checked or recorded.
//
// Any thread; each thread's stack is its own.
#pragma once

namespace _korva_vi::lock_ranks {

// Outer to inner: the lower rank is taken first.
enum Rank : int {
  kUnranked = 0,
  // The import's one-at-a-time mutex (CQVMDOfflineImport): one piece of
  // import work at a time, around everything else it takes.
  kImport = 10,
  // The holds' lock (CVHeldSearch::Lock, a flock on the hold area): search
  // data held for their package; the engine's import and the SDK's
  // importer, each for a few renames.
  kHolds = 20,
  // The records' writer mutex (CQVDCUserdat::lock): whoever changes the
  // records, the writers' only (readers read a snapshot and never take
  // it); taken first by every DataFolderLock::Guard.
  kRecords = 30,
  // The data folder's lock (DataFolderLock, a flock on
  // "vmp/DVUserdat.lock", then the writers' mark on "vmp/" itself): one
  // writing process at a time; within a process always taken under
  // kRecords, by the same guard.
  kDataFolder = 40,
  // The offline store's mission mutex (CQVMDDataVMP): its queue of
  // missions and the one running, which the app's calls and the socket
  // thread take; never held while a record is changed or the data folder
  // is waited for.
  kMission = 45,
  // The downloader's mutex (CQVMDOfflineNet): its own state only; let go
  // before it changes a record.
  kDownloader = 50,
  // The city directory's lock (CQVDCDirectory::lock): copy what is needed
  // and let it go.
  kDirectory = 60,
  // The frame lock (CQVMDDataVMP): the open package, which the renderer
  // reads; never held while waiting for the records or the data folder.
  kFrame = 70,
};

// The lock of `rank`, for a line.
const char* NameOf(int rank);

// Whether this build checks the order (KORVA_LOCK_RANKS).
bool Checked();
// Whether this thread holds a lock of `rank` (never, in a build that does
// not check).
bool Holds(int rank);
// The highest rank this thread holds (0: none, or a build that does not
// check).
int Highest();

#if defined(KORVA_LOCK_RANKS)
// The hooks the ranked locks call, in a build that checks alone: elsewhere
// they do not exist and the locks leave their calls out (see CVMutex.cpp),
// so that no other build's locks carry any of the check.
//
// This thread is about to wait for `lock` (of `rank`, `recursive` when this
// thread may hold it already): stops the process when that breaks the order.
void Taking(int rank, const void* lock, bool recursive);
// This thread took `lock` (waited for or tried).
void Taken(int rank, const void* lock);
// This thread let one level of `lock` go.
void Released(const void* lock);
#endif

}  // namespace _korva_vi::lock_ranks
