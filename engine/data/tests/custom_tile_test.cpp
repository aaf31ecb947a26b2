// The custom tile engine: its URL-template source against the map-data
// server's custom tile path over HTTPS (test CA) with four downloaders, the
// pending list's rules, failed downloads and the store of each template;
// the synchronous and asynchronous callback sources with their pixel
// conversion and the asynchronous expiry on the stepped tick source; the log.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/data/custom_tile/CQVDEDataSDKTile.h"
#include "engine/data/tests/image_world.h"
#include "engine/model/CQVDBGeoImage.h"
#include "engine/model/CQVDBGeoLayer.h"
#include "engine/model/CQVDBGeoObjSet.h"
#include "tools/datagen/digest.h"

namespace {

using _korva_vi::CQVDBEntiy;
using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDBID;
using _korva_vi::CQVDEDataSDKTile;
using _korva_vi::CQVDSTDataSet;
using _korva_vi::CQVDSTDataTMP;
using _korva_vi::CVArray;
using _korva_vi::CVBundle;
using _korva_vi::CVRect;
using _korva_vi::CVString;
using _korva_vi::tagQuadrangle;
using data_test::Quad;
namespace dg = korva::datagen;
namespace mds = korva::map_data_server;
namespace fs = std::filesystem;

// Message 65289 / 2081, counted on the main queue.
class TileArrived : public _korva_vi::vi_map::CVMsgObserver {
 public:
  // The count is atomic so that a test can poll it whichever thread delivers the message. The
  // answer is 0 whether or not the message was counted.
  int Update(void*, unsigned int msgId, unsigned int wParam, int) override {
    if (msgId == 65289 && wParam == 2081) ++count;
    return 0;
  }
  std::atomic<int> count{0};
};

// Gives the image only when the entity has the full shape: three layers, the first of type 9 with
// an object in it, the other two of type 4. The size is tested first, so an entity without layers
// yields null before layers[0] is touched. The pointer belongs to the entity and is valid no
// longer than it.
const _korva_vi::CQVDBGeoImage* ImageOf(CQVDBEntiy* entity) {
  if (entity == nullptr || entity->GetSize() != 3 || entity->layers[0]->type != 9 ||
      entity->layers[0]->GetSize() < 1 || entity->layers[0]->sets[0]->objects.GetSize() < 1 ||
      entity->layers[1]->type != 4 || entity->layers[2]->type != 4) {
    return nullptr;
  }
  return static_cast<const _korva_vi::CQVDBGeoImage*>(entity->layers[0]->sets[0]->objects[0]);
}

// Builds by hand the key that a view would yield, so a test can ask for a chosen tile. The level
// must not be above 22, or the shift below would be negative.
CQVDBID TileKey(int level, int column, int row) {
  CQVDBID key;
  key.kind = 0x1000010;
  key.level = static_cast<std::uint8_t>(level);
  key.requestLevel = key.level;
  key.column = static_cast<std::uint32_t>(column);
  key.row = static_cast<std::uint32_t>(row);
  // At level 15 the side is 16 << 7 = 2048 units. Column 100 and row 200 then give left 204800,
  // right 206848, bottom 409600 and top 411648; the rectangle takes them as left, top, right,
  // bottom.
  const int side = 16 << (22 - level);
  key.bound = CVRect(column * side, (row + 1) * side, (column + 1) * side, row * side);
  return key;
}

// A premultiplied pixel block as a callback hands it over: `bytes` long,
// every pixel {64, x, 0, 128}.
unsigned char* PixelBlock(unsigned bytes, int x) {
  auto* block = static_cast<unsigned char*>(_korva_vi::CVMem::Allocate(bytes, __FILE__, 0));
  // Writes whole pixels only; a rest of fewer than four bytes would stay unset. 1000 bytes make
  // 250 pixels.
  for (unsigned i = 0; i + 3 < bytes; i += 4) {
    block[i] = 64;
    // The tile's column is stored in a colour channel, so a test can tell from the pixels which
    // tile was answered. Only its low byte is kept.
    block[i + 1] = static_cast<unsigned char>(x);
    block[i + 2] = 0;
    block[i + 3] = 128;
  }
  return block;
}

// The synchronous data callback of the tests.
struct Sync {
  enum Mode {
    kRefuse,
    kTile,            // a tile and its length
    kWrongLength,     // a tile's block with the length 1000
    kImageOnly,       // a tile as the protocol hands it: "imagedata" only
    kShortImageOnly,  // a 1,000-byte block, "imagedata" only
    kShortLying,      // a 1,000-byte block said to be a tile
  };
  static int Give(CVBundle& bundle, unsigned long layer, void*& slot) {
    EXPECT_EQ(layer, 77u);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(slot), 23);
    EXPECT_EQ(bundle.GetInt(CVString("isSync")), 1);
    // Counted before the mode is looked at, so refused calls count too.
    ++calls;
    if (mode == kRefuse) return 0;
    const int x = bundle.GetInt(CVString("x"));
    const bool isShort = mode == kShortImageOnly || mode == kShortLying;
    // 262144 is 256 x 256 pixels of 4 bytes. The block is passed on in the bundle and the tests do
    // not free it.
    bundle.SetHandle(CVString("imagedata"), PixelBlock(isShort ? 1000 : 262144, x));
    if (mode == kTile || mode == kShortLying) bundle.SetInt(CVString("imagedatalength"), 262144);
    if (mode == kWrongLength) bundle.SetInt(CVString("imagedatalength"), 1000);
    return 1;
  }
  // The engine takes a plain function pointer, which carries no object, so the mode and the count
  // have to be static.
  static inline int calls = 0;
  static inline Mode mode = kRefuse;
};

// The asynchronous data callback of the tests.
struct Async {
  // Answers 1 without handing over a block: the tile follows later through SetSDKTileData, and the
  // test decides when.
  static int Ask(CVBundle& bundle, unsigned long, void*&) {
    EXPECT_EQ(bundle.GetInt(CVString("isSync")), 0);
    asked.push_back(bundle.GetInt(CVString("x")));
    return 1;
  }
  static inline std::vector<int> asked;
};

class CustomTiles : public data_test::ImageWorld {
 protected:
  void SetUp() override {
    ImageWorld::SetUp();
    // A failed ASSERT in the base's SetUp only leaves that function, so the failure has to be
    // checked here before its server is used.
    if (HasFatalFailure()) return;
    _korva_vi::vi_map::CVMsg::AttachMsgObserver(65289, &m_arrived);
    // The trailing slash matters, because the tests append the store's file name to this string
    // directly.
    m_folder = (m_dir / "sdk").string() + "/";
    // The callbacks' records are static: each test starts them afresh.
    Sync::calls = 0;
    Sync::mode = Sync::kRefuse;
    Async::asked.clear();
  }
  void TearDown() override {
    // Held answers are let go first, so that no download is still waiting on the server when the
    // engine is destroyed. The server pointer is tested because SetUp may have stopped early.
    if (m_server) m_server->release();
    m_engine.reset();
    _korva_vi::vi_map::CVMsg::DetachMsgObserver(65289, &m_arrived);
    // The switch is shared by all engines, so a test that turned it on must not leave it on for
    // the next.
    _korva_vi::CQVDSTSetLogSwitch(false);
    ImageWorld::TearDown();
  }

  // The placeholders stay in the text; the engine fills them in for each tile.
  std::string Template(const std::string& path = "{z}/{x}/{y}.png") const {
    return "https://127.0.0.1:" + std::to_string(m_server->tls_port()) + "/customtile/" + path;
  }
  void MakeEngine(const std::string& urlTemplate) {
    m_engine = std::make_unique<CQVDEDataSDKTile>();
    // The third argument chooses the source: 1 is the URL template, while the callback tests below
    // pass 0 for the synchronous and 2 for the asynchronous one.
    ASSERT_EQ(m_engine->Init(Str(m_folder), Str(urlTemplate), 1, 52428800), 1);
  }
  CQVDSTDataTMP& Store() { return m_engine->Dataset().Store(); }
  // Puts the file where the filled-in template will look for it. The extension has to match the
  // template's, or the server finds no such tile.
  void Serve(const CQVDBID& key, const dg::Bytes& bytes, const char* ext = ".png") {
    WriteDataset("customtile/" + std::to_string(key.level) + "/" +
                     std::to_string(static_cast<int>(key.column)) + "/" +
                     std::to_string(static_cast<int>(key.row)) + ext,
                 bytes);
  }
  std::size_t Requests() const { return Route("customtile").size(); }
  // Tells only that no downloader is working; tiles may still wait in the pending list, so tests
  // that care check both.
  bool Idle() {
    for (int i = 0; i < CQVDSTDataTMP::kDownloaders; ++i) {
      if (Store().Downloader(i)->IsBusy()) return false;
    }
    return true;
  }
  // Goes straight to the store with one key, past the engine's choice of the tiles in a view.
  int Ask(CQVDBID& key) {
    CQVDBID* keys[] = {&key};
    return Store().Request(keys, 1);
  }

  TileArrived m_arrived;
  std::string m_folder;
  std::unique_ptr<CQVDEDataSDKTile> m_engine;
};

TEST_F(CustomTiles, AViewDownloadsFourTilesAtOnceAndShowsTheirPixels) {
  MakeEngine(Template());
  tagQuadrangle view = Quad(Tiles(2048, 2, 2));
  CVArray<CQVDBID> ids;
  // Asked with request 0, this only lists the keys, so the tiles can be put on the server before
  // anything is fetched.
  ASSERT_EQ(m_engine->GetIDSet(15, &view, ids, 0), 1);
  ASSERT_EQ(ids.GetSize(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ids[i].kind, 0x1000010u);
    // The side of a level 15 tile: 16 << (22 - 15) = 2048 units, so the view of 2 by 2 tiles has
    // four keys.
    EXPECT_EQ(ids[i].bound.right - ids[i].bound.left, 2048);
    Serve(ids[i], i == 3 ? dg::encode_jpeg(m_picture) : m_png);
  }
  // The last tile is a JPEG file (under the same template).
  mds::Control hold;
  // The server keeps its answers back until release, so the busy downloaders can be observed
  // without racing against fast replies.
  hold.hold = true;
  m_server->set_controls("customtile", {hold});
  CVArray<CQVDBID> again;
  ASSERT_EQ(m_engine->GetIDSet(15, &view, again, 1), 1);
  // Four downloads at once: every downloader is busy while the answers wait.
  for (int i = 0; i < CQVDSTDataTMP::kDownloaders; ++i) {
    EXPECT_TRUE(Store().Downloader(i)->IsBusy()) << i;
  }
  // Four tiles met four downloaders, so none had to wait.
  EXPECT_TRUE(Store().Pending().empty());
  // The control is removed before the held answers are released, so later requests are not held in
  // turn.
  m_server->clear_controls("customtile");
  m_server->release();
  ASSERT_TRUE(Eventually([&] { return m_arrived.count.load() >= 4; }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Store().IsExisted(ids[i]), 1) << i;

  // The store is "sdktile" + the MD5 of the template's UTF-16 units.
  const std::string url = Template();
  // The template is plain ASCII, so each UTF-16 unit is the character's byte followed by a zero
  // byte, low byte first.
  dg::Bytes units;
  for (char c : url) {
    units.push_back(static_cast<std::uint8_t>(c));
    units.push_back(0);
  }
  EXPECT_TRUE(fs::exists(m_folder + "sdktile" + dg::md5_hex(units) + ".sdb"));
  EXPECT_EQ(CQVDSTDataTMP::StoreName(Str(url)), Str("sdktile" + dg::md5_hex(units)));

  CQVDBEntiySet* set = nullptr;
  ASSERT_EQ(m_engine->GetBacks(&ids[0], 1, set), 1);
  const auto* image = ImageOf(set->GetData()[0]);
  ASSERT_NE(image, nullptr);
  // The length is that of the raw pixels and not of the PNG file, so the image has been decoded by
  // now.
  ASSERT_EQ(image->GetLength(), m_picture.pixels.size());
  unsigned w = 0, h = 0, bits = 0;
  const char* pixels = image->GetData(&w, &h, &bits);
  EXPECT_EQ(w, m_picture.width);
  EXPECT_EQ(bits, 32u);
  EXPECT_TRUE(std::equal(m_picture.pixels.begin(), m_picture.pixels.end(),
                         reinterpret_cast<const unsigned char*>(pixels)));
  // For this source, action 0 answers the size of the store's file in bytes.
  EXPECT_EQ(m_engine->OnCommand(0, nullptr, nullptr),
            static_cast<int>(fs::file_size(m_folder + "sdktile" + dg::md5_hex(units) + ".sdb")));
}

TEST_F(CustomTiles, JpegTilesDecodeAndTheTemplateNamesEveryPlaceholder) {
  // "{z}" appears twice, and the journal below must show 15 in both places.
  MakeEngine(Template("{z}/{x}/{y}.jpg?again={z}"));
  CQVDBID key = TileKey(15, 100, 200);
  Serve(key, dg::encode_jpeg(m_picture), ".jpg");
  ASSERT_EQ(Ask(key), 1);
  ASSERT_TRUE(Eventually([&] { return Store().IsExisted(key) == 1; }));
  const auto journal = Route("customtile");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_NE(journal[0].target.find("/customtile/15/100/200.jpg?again=15"), std::string::npos)
      << journal[0].target;
  CQVDBEntiySet* set = nullptr;
  ASSERT_EQ(m_engine->GetBacks(&key, 1, set), 1);
  const auto* image = ImageOf(set->GetData()[0]);
  ASSERT_NE(image, nullptr);
  // Only the size is compared: JPEG is lossy, so the pixels need not equal the source's.
  EXPECT_EQ(image->width, m_picture.width);
  EXPECT_EQ(image->height, m_picture.height);
}

TEST_F(CustomTiles, TwoTemplatesKeepTwoStores) {
  // The two templates differ only in the case of their last letter, and that is enough for another
  // store name.
  EXPECT_FALSE(CQVDSTDataTMP::StoreName(Str(Template("{z}/{x}/{y}.png"))) ==
               CQVDSTDataTMP::StoreName(Str(Template("{z}/{x}/{y}.pnG"))));
  MakeEngine(Template("{z}/{x}/{y}.png"));
  CQVDEDataSDKTile other;
  ASSERT_EQ(other.Init(Str(m_folder), Str(Template("{z}/{x}/{y}.pnG")), 1, 52428800), 1);
  std::size_t stores = 0;
  // Only files ending in ".sdb" are counted, since the storage may keep other files beside them.
  for (const auto& entry : fs::directory_iterator(m_folder)) {
    stores += entry.path().extension() == ".sdb" ? 1 : 0;
  }
  EXPECT_EQ(stores, 2u);
  CQVDEDataSDKTile none;
  EXPECT_EQ(none.Init(Str(m_folder), Str(""), 1, 0), 0);
  EXPECT_EQ(none.Init(Str(""), Str(Template()), 1, 0), 0);
}

TEST_F(CustomTiles, ThePendingListMovesNewTilesBehindItsHeadAndKeeps80) {
  // Without "{y}" no URL is made: nothing is fetched and the list stays.
  MakeEngine(Template("{z}/{x}.png"));
  std::vector<CQVDBID> keys;
  for (int i = 0; i < 82; ++i) keys.push_back(TileKey(15, i, 7));
  // The keys share level and row, so the column alone identifies an entry.
  auto columns = [&] {
    std::vector<int> out;
    for (const CQVDBID& k : Store().Pending()) out.push_back(static_cast<int>(k.column));
    return out;
  };
  // The first tile becomes the head, and each later one goes in at index 1: after three the list
  // is 0, 2, 1, after six 0, 5, 4, 3, 2, 1.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(Ask(keys[i]), 1);
  EXPECT_EQ(columns(), (std::vector<int>{0, 5, 4, 3, 2, 1}));
  Ask(keys[0]);
  Ask(keys[5]);
  EXPECT_EQ(columns(), (std::vector<int>{0, 5, 4, 3, 2, 1})) << "index 0 and 1 stay";
  Ask(keys[1]);
  EXPECT_EQ(columns(), (std::vector<int>{0, 1, 5, 4, 3, 2})) << "index 5 moves to 1";
  // 75 new tiles join the six. Behind the head come 80 down to 6, then 1, 5, 4, 3 and 2, which
  // makes 81 entries, one above the limit.
  for (int i = 6; i < 81; ++i) Ask(keys[i]);
  auto list = columns();
  ASSERT_EQ(list.size(), 80u);
  EXPECT_EQ(list[1], 80);
  EXPECT_EQ(list[79], 3) << "the 81st entry dropped the one at index 80 (column 2)";
  EXPECT_TRUE(Idle());
  EXPECT_EQ(Requests(), 0u);
  // A view asks the same way: nothing downloads without a URL.
  tagQuadrangle view = Quad(Tiles(2048, 2, 2));
  CVArray<CQVDBID> ids;
  ASSERT_EQ(m_engine->GetIDSet(15, &view, ids, 1), 1);
  EXPECT_EQ(Requests(), 0u);
}

TEST_F(CustomTiles, TheTileFetchedLastIsNotQueuedAgain) {
  MakeEngine(Template());
  CQVDBID key = TileKey(15, 3, 4);
  Serve(key, m_png);
  ASSERT_EQ(Ask(key), 1);
  // Waits for the downloader as well as for the tile: the tile can be in the store while its
  // download is still being finished, and the second Ask is meant to meet an idle store.
  ASSERT_TRUE(Eventually([&] { return Store().IsExisted(key) == 1 && Idle(); }));
  ASSERT_EQ(Ask(key), 1);
  EXPECT_TRUE(Store().Pending().empty());
  // The second Ask succeeds without another request to the server.
  EXPECT_EQ(Requests(), 1u);
}

TEST_F(CustomTiles, AGifIsDeletedOnItsFirstReadAndTheLogNamesTheTile) {
  MakeEngine(Template());
  CQVDBID key = TileKey(15, 9, 11);
  // The GIF is served under a ".png" name and is stored as it came. It is refused for its bytes,
  // and only once it is read.
  Serve(key, dg::encode_gif(dg::pattern_image(8, 8, 1)));
  ASSERT_EQ(Ask(key), 1);
  ASSERT_TRUE(Eventually([&] { return Store().IsExisted(key) == 1; }));
  _korva_vi::CQVDSTSetLogSwitch(true);
  // Capturing starts after the download, so the text holds what GetBacks writes.
  testing::internal::CaptureStdout();
  CQVDBEntiySet* set = nullptr;
  EXPECT_EQ(m_engine->GetBacks(&key, 1, set), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("read url tile data failed, tile image must be png or jpeg: (zoom_x_y) = "
                     "15_9_11"),
            std::string::npos)
      << log;
  // The unreadable file is gone from the store, so it does not stand in the way of fetching the
  // tile again.
  EXPECT_EQ(Store().IsExisted(key), 0);
}

// A tile image above 4096 pixels a side is refused from its header, before
// its pixels are decoded, and dropped like an undecodable one.
TEST_F(CustomTiles, ATileImageLargerThanATileCanShowIsRefusedBeforeItIsDecoded) {
  MakeEngine(Template());
  struct Case {
    std::uint32_t width, height;
    bool shown;
  };
  int column = 20;
  // 4096 is still shown and 4097 is not, tried once for each side. The other side is 2 pixels,
  // which keeps the images small.
  for (const Case c : {Case{4096, 2, true}, Case{4097, 2, false}, Case{2, 4097, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // Each case takes a new column, 21, 22 and 23, so no tile of an earlier case is found in the
    // store or the memory cache.
    CQVDBID key = TileKey(15, ++column, 11);
    Serve(key, dg::encode_png(dg::pattern_image(c.width, c.height, 1)));
    ASSERT_EQ(Ask(key), 1);
    ASSERT_TRUE(Eventually([&] { return Store().IsExisted(key) == 1; }));
    _korva_vi::CQVDSTSetLogSwitch(true);
    testing::internal::CaptureStdout();
    CQVDBEntiySet* set = nullptr;
    // GetBacks answers the number of tiles it could give, so a refused image makes it 0.
    EXPECT_EQ(m_engine->GetBacks(&key, 1, set), c.shown ? 1 : 0);
    const std::string log = testing::internal::GetCapturedStdout();
    _korva_vi::CQVDSTSetLogSwitch(false);
    const std::string refusal =
        "read url tile data failed, tile image larger than 4096 x 4096: "
        "(zoom_x_y) = 15_" +
        std::to_string(column) + "_11";
    // The refusal must be logged exactly when the image is not shown, hence one comparison for all
    // three cases.
    EXPECT_EQ(log.find(refusal) != std::string::npos, !c.shown) << log;
    EXPECT_EQ(Store().IsExisted(key), c.shown ? 1 : 0);
  }
}

TEST_F(CustomTiles, FailedDownloadsAreRepeatedTwiceThenQueuedAgain) {
  MakeEngine(Template());
  // Counts the requests for one path, because the journal also holds those of the other tiles in
  // this test.
  auto tries = [&](const char* path) {
    std::size_t n = 0;
    for (const auto& e : Route("customtile")) n += e.target.find(path) != std::string::npos ? 1 : 0;
    return n;
  };
  // A reply cut short by a closed connection stores nothing: the client
  // tries the read again by itself, and the tile is stored once an answer
  // comes whole.
  CQVDBID cut = TileKey(15, 3, 3);
  Serve(cut, m_png);
  mds::Control broken;
  // The connection closes after 100 bytes, and without ranges a repeated request cannot continue
  // where the last one stopped, so each try is cut short again.
  broken.close_after = 100;
  broken.ranges = false;
  m_server->set_controls("customtile", {broken});
  ASSERT_EQ(Ask(cut), 1);
  // By the third request the client has met the broken reply at least twice, so the check that
  // nothing was stored comes after real failures.
  ASSERT_TRUE(Eventually([&] { return tries("/15/3/3.png") >= 3; }));
  EXPECT_EQ(Store().IsExisted(cut), 0);
  m_server->clear_controls("customtile");
  ASSERT_TRUE(Eventually([&] { return Store().IsExisted(cut) == 1 && Idle(); }));

  // Successes reset the failure count...
  CQVDBID good = TileKey(15, 2, 2);
  Serve(good, m_png);
  ASSERT_EQ(Ask(good), 1);
  ASSERT_TRUE(Eventually([&] { return Store().IsExisted(good) == 1 && Idle(); }));
  // Two arrivals, for `cut` and `good`: both tiles are through before the failing one is asked.
  ASSERT_TRUE(Eventually([&] { return m_arrived.count.load() >= 2; }));

  // ...so a 404 page is tried three times again before it waits.
  CQVDBID missing = TileKey(15, 1, 1);
  // Nothing was served for this tile, so the server answers with its 404 page.
  ASSERT_EQ(Ask(missing), 1);
  // One entry in the list and no busy downloader means that the store has stopped repeating and
  // put the tile back to wait.
  ASSERT_TRUE(Eventually([&] { return Store().Pending().size() == 1 && Idle(); }));
  // The first request and two repeats.
  EXPECT_EQ(tries("/15/1/1.png"), 3u);
  EXPECT_EQ(Store().IsExisted(missing), 0);
}

TEST_F(CustomTiles, TheSynchronousSourceUnpremultipliesItsPixels) {
  // Four pixels, one for each case. 64 * 255 / 128 is cut down to 127; 200 * 255 / 100 = 510 is
  // limited to 255; alpha 0 leaves the pixel alone, avoiding a division by zero; alpha 255 changes
  // nothing.
  unsigned char pixels[] = {64, 32, 0, 128, 200, 100, 50, 100, 9, 9, 9, 0, 10, 20, 30, 255};
  CQVDSTDataSet::Unpremultiply(pixels, 4);
  EXPECT_EQ(std::vector<int>(pixels, pixels + 16),
            (std::vector<int>{127, 63, 0, 128, 255, 255, 127, 100, 9, 9, 9, 0, 10, 20, 30, 255}));

  CQVDEDataSDKTile engine;
  engine.SetDataCallBackFunc(&Sync::Give);
  engine.SetTileLayerID(77);
  ASSERT_EQ(engine.Init(Str(""), Str(""), 0, 0), 1);
  CQVDBID key = TileKey(15, 5, 6);
  CQVDBEntiySet* set = nullptr;
  // The same key is used for all three modes. A refused or wrongly sized answer is not kept, so
  // the next GetBacks asks the callback again.
  EXPECT_EQ(engine.GetBacks(&key, 1, set), 0) << "refused";
  Sync::mode = Sync::kWrongLength;
  EXPECT_EQ(engine.GetBacks(&key, 1, set), 0) << "wrongly sized";
  Sync::mode = Sync::kTile;
  ASSERT_EQ(engine.GetBacks(&key, 1, set), 1);
  const auto* image = ImageOf(set->GetData()[0]);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->GetLength(), 262144u);
  unsigned w = 0, h = 0, bits = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(image->GetData(&w, &h, &bits));
  EXPECT_EQ(w, 256u);
  EXPECT_EQ(p[0], 127);
  EXPECT_EQ(p[1], 9) << "x = 5, un-premultiplied: 5 * 255 / 128";
  // One call each for the refusal, the wrong length and the good tile.
  EXPECT_EQ(Sync::calls, 3);
  EXPECT_EQ(engine.GetBacks(&key, 1, set), 1) << "from the memory cache";
  // Still three, so the fourth GetBacks did not reach the callback.
  EXPECT_EQ(Sync::calls, 3);
  EXPECT_EQ(engine.OnCommand(0, nullptr, nullptr), 0);
  EXPECT_EQ(engine.OnCommand(1, nullptr, nullptr), 0);
}

// A callback that hands only "imagedata" gets its tile; the block's own size
// guards the read, so a short block is refused without reading past its end
// (the sanitizer build would stop at such a read), and logged once.
TEST_F(CustomTiles, TheSynchronousSourceTakesTheSizeFromTheBlock) {
  CQVDEDataSDKTile engine;
  engine.SetDataCallBackFunc(&Sync::Give);
  engine.SetTileLayerID(77);
  ASSERT_EQ(engine.Init(Str(""), Str(""), 0, 0), 1);
  CQVDBEntiySet* set = nullptr;
  Sync::mode = Sync::kShortImageOnly;
  // One tile for each mode: `a` gets a short block without a length, `b` a short block with a
  // false length, `c` a full block without a length.
  CQVDBID a = TileKey(15, 5, 6), b = TileKey(15, 7, 6), c = TileKey(15, 8, 6);
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine.GetBacks(&a, 1, set), 0);
  Sync::mode = Sync::kShortLying;
  // The bundle says 262144 but the block is shorter; the block's own size decides.
  EXPECT_EQ(engine.GetBacks(&b, 1, set), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  // The block's usable size is the allocator's (1000 under the sanitizers,
  // a little more with glibc's own), so the line is matched without it.
  const std::string line = " bytes, a tile needs 262144";
  const auto first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  // The capture spans both refusals, and the search goes on just behind the first match, so a
  // second line would be found.
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged once: " << log;

  Sync::mode = Sync::kImageOnly;
  ASSERT_EQ(engine.GetBacks(&c, 1, set), 1);
  const auto* image = ImageOf(set->GetData()[0]);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->GetLength(), 262144u);
  unsigned w = 0, h = 0, bits = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(image->GetData(&w, &h, &bits));
  EXPECT_EQ(p[1], 15) << "x = 8, un-premultiplied: 8 * 255 / 128";
  // The last pixel is converted too: 64 * 255 / 128 gives 127.
  EXPECT_EQ(p[262144 - 4], 127);
  EXPECT_EQ(engine.GetBacks(&a, 1, set), 1) << "a later answer for a refused tile is taken";
}

TEST_F(CustomTiles, TheAsynchronousSourceAsksOnceAndExpiresOnTheTickSource) {
  // Makes an answer as the application would send it, with a full block and a length that can be
  // set to disagree with it.
  auto tile = [](int x, int length) {
    CVBundle bundle;
    bundle.SetInt(CVString("x"), x);
    bundle.SetInt(CVString("y"), 6);
    bundle.SetInt(CVString("zoom"), 15);
    auto* block = static_cast<unsigned char*>(_korva_vi::CVMem::Allocate(262144, __FILE__, 0));
    // Opaque white, which un-premultiplying leaves as it is.
    std::fill(block, block + 262144, 255);
    bundle.SetHandle(CVString("imagedata"), block);
    bundle.SetInt(CVString("imagedatalength"), length);
    return bundle;
  };
  // Time moves only when the test advances it, so the 10 s limit is passed without waiting. The
  // source is global, and the last line of the test puts the usual one back.
  _korva_vi::VSetTickSource(data_test::SteppedTicks::Get());
  CQVDEDataSDKTile engine;
  engine.SetDataCallBackFunc(&Async::Ask);
  ASSERT_EQ(engine.Init(Str(""), Str(""), 2, 0), 1);
  CQVDBID a = TileKey(15, 1, 6), b = TileKey(15, 2, 6), c = TileKey(15, 3, 6);
  CQVDBEntiySet* set = nullptr;
  EXPECT_EQ(engine.GetBacks(&a, 1, set), 0);
  EXPECT_EQ(engine.GetBacks(&a, 1, set), 0);
  EXPECT_EQ(engine.GetBacks(&b, 1, set), 0) << "one request outstanding";
  // Three GetBacks made one call: `a` was already asked, and `b` had to wait for it.
  EXPECT_EQ(Async::asked, (std::vector<int>{1}));
  // An arrival is kept under the last asked key, whatever it names.
  CVBundle arrival = tile(9, 262144);
  engine.SetSDKTileData(arrival);
  // The arrival named column 9, a tile that was not asked for, and still answers `a`.
  ASSERT_EQ(engine.GetBacks(&a, 1, set), 1);
  EXPECT_NE(ImageOf(set->GetData()[0]), nullptr);
  EXPECT_EQ(engine.GetBacks(&b, 1, set), 0);
  // The arrival ended the outstanding request, so `b` can now be asked.
  EXPECT_EQ(Async::asked, (std::vector<int>{1, 2}));
  // No answer for 10 s: the request expires and another may go out; the
  // late answer for the expired tile is dropped.
  data_test::SteppedTicks::Get()->Advance(10001);
  EXPECT_EQ(engine.GetBacks(&c, 1, set), 0);
  EXPECT_EQ(Async::asked, (std::vector<int>{1, 2, 3}));
  // Column 2 names `b`, whose request has expired. Column 9 above was taken although nobody had
  // asked for it, so it is an answer to an expired request that is dropped.
  CVBundle late = tile(2, 262144);
  engine.SetSDKTileData(late);
  EXPECT_EQ(engine.GetBacks(&c, 1, set), 0) << "still waiting for c";
  // The late tile was not kept under its own key either.
  EXPECT_EQ(engine.Dataset().IsExisted(b), 0);
  // A wrongly sized answer leaves an entity without layers for c.
  CVBundle wrong = tile(3, 100);
  engine.SetSDKTileData(wrong);
  // The empty entity counts as an answer: GetBacks returns 1, but there is no layer to draw.
  ASSERT_EQ(engine.GetBacks(&c, 1, set), 1);
  EXPECT_EQ(set->GetData()[0]->GetSize(), 0);
  EXPECT_EQ(engine.OnCommand(0, nullptr, nullptr), 0);
  _korva_vi::VSetTickSource(nullptr);
}

TEST_F(CustomTiles, TheAsynchronousSourceTakesTheSizeFromTheBlock) {
  // Unlike the arrivals of the previous test, these carry no "imagedatalength", so the size can
  // come only from the block.
  auto arrival = [](int x, unsigned bytes) {
    CVBundle bundle;
    bundle.SetInt(CVString("x"), x);
    bundle.SetInt(CVString("y"), 6);
    bundle.SetInt(CVString("zoom"), 15);
    bundle.SetHandle(CVString("imagedata"), PixelBlock(bytes, x));
    return bundle;
  };
  _korva_vi::VSetTickSource(data_test::SteppedTicks::Get());
  CQVDEDataSDKTile engine;
  engine.SetDataCallBackFunc(&Async::Ask);
  ASSERT_EQ(engine.Init(Str(""), Str(""), 2, 0), 1);
  CQVDBID a = TileKey(15, 1, 6), b = TileKey(15, 2, 6);
  CQVDBEntiySet* set = nullptr;
  EXPECT_EQ(engine.GetBacks(&a, 1, set), 0);
  CVBundle tile = arrival(1, 262144);
  engine.SetSDKTileData(tile);
  ASSERT_EQ(engine.GetBacks(&a, 1, set), 1);
  const auto* image = ImageOf(set->GetData()[0]);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetLength(), 262144u);

  // A short block: an entity without layers, read no further than its end.
  EXPECT_EQ(engine.GetBacks(&b, 1, set), 0);
  EXPECT_EQ(Async::asked, (std::vector<int>{1, 2}));
  // The log switch is not turned on in this test; the line about a short block is expected all the
  // same.
  testing::internal::CaptureStdout();
  CVBundle shortBlock = arrival(2, 1000);
  engine.SetSDKTileData(shortBlock);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("its block holds 1000 bytes, a tile needs 262144"), std::string::npos) << log;
  ASSERT_EQ(engine.GetBacks(&b, 1, set), 1);
  EXPECT_EQ(set->GetData()[0]->GetSize(), 0);
  _korva_vi::VSetTickSource(nullptr);
}

TEST_F(CustomTiles, LoggedUrlsCarryNoQuery) {
  MakeEngine(Template("{z}/{x}/{y}.png?key=secret"));
  _korva_vi::CQVDSTSetLogSwitch(true);
  CQVDBID key = TileKey(15, 4, 4);
  testing::internal::CaptureStdout();
  // The request line is written before Ask returns, so the capture can end right after it without
  // waiting for the download.
  ASSERT_EQ(Ask(key), 1);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("request url tile success: request url = https://127.0.0.1:"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("/customtile/15/4/4.png"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  // Waits until the request has reached the server and its download has ended, so the journal has
  // an entry to look at.
  ASSERT_TRUE(Eventually([&] { return Idle() && Requests() >= 1; }));
  // The query is left out of the log only; the server still receives it.
  EXPECT_EQ(Route("customtile")[0].target.find("key=secret") != std::string::npos, true);
}

}  // namespace
