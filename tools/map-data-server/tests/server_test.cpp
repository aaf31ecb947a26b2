// The map-data server through the engine's own HTTP client over HTTPS with
// the server's test authority: tile replies, ranges, CheckCode changes,
// headers, statuses, signatures and the proxy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/system/CVUrlUtility.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVSocketMan.h"
#include "engine/system/http/tests/client_support.h"
#include "tools/datagen/digest.h"
#include "tools/datagen/features.h"
#include "tools/datagen/grid.h"
#include "tools/datagen/images.h"
#include "tools/datagen/indoor_reply.h"
#include "tools/datagen/replies.h"
#include "tools/datagen/world.h"
#include "tools/http-peer/tests/raw_client.h"
#include "tools/map-data-server/map_data_server.h"

namespace {

using _korva_vi::CVString;
using _korva_vi::vi_map::CVHttpClient;
using korva::datagen::Bytes;
using korva_test::EventRecorder;
using korva_test::Narrow;
using korva_test::Wide;
namespace mds = korva::map_data_server;
using Codes = std::vector<unsigned int>;

// Gives each test a fresh demo world on disk, a server on a free TLS port and at most one engine
// client at a time. Expected replies are built from spec_ with the datagen encoders, so the tests
// check which records the server picks and in what order. Get() replaces both client_ and events_,
// so a recorder reference from an earlier Get() must not be used after the next one.
class MapDataServerTest : public korva_test::HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("map-data-" + std::to_string(::getpid()));
    spec_ = korva::datagen::demo_world();
    // One more tile without content, on top of the demo world; the tile reply test asks for it to
    // get an empty entry.
    spec_.tiles.push_back({"10101020305", std::nullopt});
    std::string error;
    ASSERT_TRUE(korva::datagen::write_world(dir_.string(), spec_, &error)) << error;
    // The i / 256 term shifts the pattern by one in each 256-byte block: byte 0 is 0 and byte 256
    // is 1. Without it all blocks would be equal, and a piece put in the wrong place could go
    // unnoticed. At 300000 bytes the file is also longer than the 204800 that Get() passes to
    // Init().
    Bytes big(300000);
    for (std::size_t i = 0; i < big.size(); ++i)
      big[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    ASSERT_TRUE(korva::datagen::write_file(dir_.string() + "/styles/big.sty", big, &error));
    big_ = std::string(big.begin(), big.end());
    mds::ServerConfig config;
    config.dataset = dir_.string();
    config.tls_port = 0;
    server_ = mds::MapDataServer::start(config, error);
    ASSERT_TRUE(server_) << error;
    // A static setting, shared by all clients of the process: it has to be in place before the
    // first HTTPS request, and TearDown() resets it for the tests that follow.
    _korva_vi::CVSocketMan::SetCAFile(server_->ca_file());
  }
  void TearDown() override {
    // The client goes before the server it talks to, and the dataset folder is deleted only after
    // the server has stopped.
    client_.reset();
    if (server_) server_->stop();
    _korva_vi::CVSocketMan::SetCAFile("");
    std::filesystem::remove_all(dir_);
    HttpClientTest::TearDown();
  }
  // A GET through a client of `sockets` connections; the events it sent.
  EventRecorder& Get(const std::string& url, int sockets = 1) {
    // The client before goes first, and the socket thread with it.
    client_.reset();
    // Replaced only now, because the old client was attached to the old recorder through a raw
    // pointer.
    events_ = std::make_unique<EventRecorder>();
    client_ = std::make_unique<CVHttpClient>();
    EXPECT_NE(CVHttpClient::StartSocketProc(), 0);
    EXPECT_EQ(client_->Init(sockets, 204800), 1) << sockets;
    client_->AttachHttpEventObserver(events_.get());
    CVString wide = Wide(url);
    EXPECT_EQ(client_->RequestGet(wide, 3, 1, 1), 1);
    // Returns at the end event. Events that follow it may still be on their way, so a test that
    // needs one has to wait for it itself.
    EXPECT_TRUE(events_->WaitForEnd());
    return *events_;
  }
  std::string Url(mds::Base base, const std::string& query) {
    return server_->base(base, true) + query;
  }

  std::filesystem::path dir_;
  korva::datagen::WorldSpec spec_;
  // The content of styles/big.sty, kept as a string to compare with reply bodies.
  std::string big_;
  std::unique_ptr<mds::MapDataServer> server_;
  // Declared before client_ so that it is destroyed after it: the client reports to this object
  // through a raw pointer.
  std::unique_ptr<EventRecorder> events_;
  std::unique_ptr<CVHttpClient> client_;
};

TEST_F(MapDataServerTest, TileReplyHoldsARecordAnEmptyTileAndAnUnchangedOne) {
  namespace dg = korva::datagen;
  const std::vector<dg::TileKey> keys = dg::feature_tiles(spec_.features, 18);
  ASSERT_GE(keys.size(), 2u);
  // Ids and versions pair up by position: the first tile with 0 gets its record, the added tile is
  // empty, and the last one is sent with the dataset's own version and so counts as unchanged.
  const std::string c = dg::GetMapRID(keys[0]) + ",10101020305," + dg::GetMapRID(keys[1]);
  EventRecorder& e = Get(Url(mds::Base::grid, "?qt=vUnit&c=" + c + "&v=0,0," +
                                                  std::to_string(spec_.data_version) + "&fv=3000"));
  EXPECT_EQ(e.Codes().back(), 1003u);
  dg::TileRecordOptions options;
  options.version = spec_.data_version;
  const Bytes expected =
      dg::VectorReply()
          .record(dg::tile_record(dg::block_unit(spec_.features, keys[0]).encode(), options))
          .empty()
          .unchanged()
          .encode();
  EXPECT_TRUE(korva_test::SameBytes(e.Body(), std::string(expected.begin(), expected.end())));
  const auto journal = server_->journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].route, "vUnit");
  EXPECT_TRUE(journal[0].tls);
}

TEST_F(MapDataServerTest, RangesAreHonouredOrIgnoredAndACheckCodeChangeEndsTheDownload) {
  // Over three connections the file is fetched in ranges, hence status 206 although the observer
  // receives the complete body.
  EventRecorder& whole = Get(Url(mds::Base::vector_data, "?qt=vSty&c=big.sty"), 3);
  EXPECT_EQ(whole.Codes().back(), 1003u);
  EXPECT_TRUE(korva_test::SameBytes(whole.Body(), big_));
  EXPECT_EQ(client_->GetResStatus(), 206);

  mds::Control ignore;
  ignore.ranges = false;
  server_->set_control("vSty", ignore);
  EXPECT_EQ(Get(Url(mds::Base::vector_data, "?qt=vSty&c=big.sty"), 3).Codes().back(), 1008u);

  mds::Control change;
  change.check_code = "first";
  // The code changes at offset 204800, inside the 300000-byte file, so a single download meets
  // both values and cannot be pieced together from them.
  change.check_code_at = {{204800, "second"}};
  server_->set_control("vSty", change);
  Get(Url(mds::Base::vector_data, "?qt=vSty&c=big.sty"), 3);
  // 1009 follows the receive error that ends the download, on the same thread.
  events_->WaitFor([](const std::vector<korva_test::RecordedEvent>& e) {
    return std::any_of(e.begin(), e.end(),
                       [](const korva_test::RecordedEvent& x) { return x.event == 1009; });
  });
  // One copy of the codes serves both checks: 1009 must be among them, and the completion 1003
  // must not appear at any position.
  const Codes codes = events_->Codes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), 1009u), codes.end())
      << ::testing::PrintToString(codes);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 1003u), 0);
}

TEST_F(MapDataServerTest, OfflineTrafficFilesComeByCityInRangesWithTheFileDigestAsCheckCode) {
  Bytes file;
  for (const std::string city : {"131", "0"}) {
    std::ifstream in(dir_ / "traffic" / "offline" / (city + ".dat"), std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    ASSERT_FALSE(expected.empty()) << city;
    EventRecorder& got =
        Get(Url(mds::Base::traffic, "?qt=geovtra&city=" + city + "&fv=13&gv=0&stv=4"), 3);
    EXPECT_EQ(got.Codes().back(), 1003u) << city;
    EXPECT_TRUE(korva_test::SameBytes(got.Body(), expected)) << city;
    EXPECT_EQ(client_->GetResStatus(), 206) << city;
    CVString check;
    client_->GetCheckCode(check);
    // The CheckCode is the MD5 of the whole file, even though the reply itself is a 206 range.
    EXPECT_EQ(Narrow(check),
              korva::datagen::md5_hex(reinterpret_cast<const std::uint8_t*>(expected.data()),
                                      expected.size()));
  }

  mds::Control changed;
  changed.check_code = "0123456789abcdef0123456789abcdef";
  server_->set_control("geovtra", changed);
  // answer() asks the server directly, without a connection, so a control's effect can be read
  // from the returned fields.
  EXPECT_EQ(server_->answer("/its.php?qt=geovtra&city=131", true).check_code,
            "0123456789abcdef0123456789abcdef");
  // Controls in turn, the last one staying until cleared.
  mds::Control failing;
  // With this list the first of three equal requests gets the 500, the second the forced
  // CheckCode, and the third that same code again.
  failing.status = 500;
  server_->set_controls("geovtra", {failing, changed});
  const std::string target = "/its.php?qt=geovtra&city=131";
  EXPECT_EQ(server_->answer(target, true).status, 500);
  EXPECT_EQ(server_->answer(target, true).check_code, changed.check_code);
  EXPECT_EQ(server_->answer(target, true).check_code, changed.check_code);
  server_->clear_controls("geovtra");
  // Once cleared, the code is a 32-digit MD5 again and no longer the forced value.
  EXPECT_EQ(server_->answer(target, true).check_code->size(), 32u);
  EXPECT_NE(server_->answer(target, true).check_code, changed.check_code);

  // The files are named after the city, so a path, a negative number and an empty value have to be
  // refused just like the unknown 999.
  for (const std::string city : {"999", "../131", "-1", ""}) {
    Get(Url(mds::Base::traffic, "?qt=geovtra&city=" + city + "&fv=13"));
    EXPECT_EQ(client_->GetResStatus(), 404) << city;
  }
  const auto journal = server_->journal();
  ASSERT_EQ(journal.size(), 12u);
  // Refused requests are journaled under the same route as the served ones.
  for (const auto& entry : journal) EXPECT_EQ(entry.route, "geovtra") << entry.target;
  EXPECT_EQ(journal.back().status, 404);
}

TEST_F(MapDataServerTest, HeadersAndStatusesComeFromOneShotControls) {
  mds::Control headers;
  headers.error_code = 3;
  headers.data_version = 20240601;
  server_->set_control("version", headers);
  // Controls are kept by route: this one stays untouched by the "version" request below and waits
  // for the first vFile request.
  mds::Control empty;
  empty.status = 204;
  server_->set_control("vFile", empty);
  Get(Url(mds::Base::vector_data, "?qt=version&fv=300&p=map"));
  // The control adds headers only; status and body are still those of a normal version reply.
  EXPECT_EQ(client_->GetResStatus(), 200);
  EXPECT_EQ(events_->Body().rfind("{\"result\":{\"error\":0},\"content\":[", 0), 0u);
  CVString name = Wide("ErrorCode"), value;
  ASSERT_TRUE(client_->GetResHeader(name, value));
  EXPECT_EQ(Narrow(value), "3");
  name = Wide("DataVersion");
  ASSERT_TRUE(client_->GetResHeader(name, value));
  EXPECT_EQ(Narrow(value), "20240601");

  Get(Url(mds::Base::vector_data, "?qt=vFile&c=cityidx&fv=3000"));
  EXPECT_EQ(client_->GetResStatus(), 204);
  EXPECT_TRUE(events_->Body().empty());
  // One-shot: the next request has the directory again.
  Get(Url(mds::Base::vector_data, "?qt=vFile&c=cityidx&fv=3000"));
  EXPECT_EQ(client_->GetResStatus(), 200);
  EXPECT_EQ(events_->Body().rfind("{\"fver\":3000", 0), 0u);

  mds::Control failed;
  failed.status = 500;
  // The directory is replaced by a body of exactly 7 bytes, which the client still hands to the
  // observer despite the 500.
  failed.body_size = 7;
  server_->set_control("vFile", failed);
  Get(Url(mds::Base::vector_data, "?qt=vFile&c=cityidx&fv=3000"));
  EXPECT_EQ(client_->GetResStatus(), 500);
  EXPECT_EQ(events_->Body().size(), 7u);
}

TEST_F(MapDataServerTest, AnswersCanBeChunkedBrokenOffOrHeld) {
  const std::string url = Url(mds::Base::vector_data, "?qt=vSty&c=big.sty");
  // Reads the bytes off the connection, because the engine client would hide the chunk framing and
  // the announced length that are checked here. Returns an empty string when it cannot connect.
  const auto raw_get = [&] {
    std::string error;
    auto client = korva::http_peer::testing::RawClient::connect(server_->tls_port(), error,
                                                                server_->ca_file());
    EXPECT_TRUE(client) << error;
    if (!client) return std::string();
    client->send(
        "GET /vecdata/?qt=vSty&c=big.sty HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    return client->read_until_closed();
  };
  mds::Control chunked;
  chunked.chunks = {1000, 77};
  server_->set_control("vSty", chunked);
  const std::string pieces = raw_get();
  const std::size_t body = pieces.find("\r\n\r\n") + 4;
  EXPECT_NE(pieces.find("Transfer-Encoding: chunked"), std::string::npos);
  // Chunk sizes are in hex: 1000 is 3e8 and 77 is 4d. The first size line takes 5 characters and
  // its data 1000, so the line break that ends the data and the second size line start at body +
  // 1005.
  EXPECT_EQ(pieces.substr(body, 5), "3e8\r\n");
  EXPECT_EQ(pieces.substr(body + 5 + 1000, 6), "\r\n4d\r\n");

  mds::Control broken;
  // Counted from the start of the body, without the headers. The header still announces all 300000
  // bytes, which is how a client can tell that the answer was cut.
  broken.close_after = 5000;
  server_->set_control("vSty", broken);
  const std::string cut = raw_get();
  EXPECT_NE(cut.find("Content-Length: 300000\r\n"), std::string::npos);
  EXPECT_EQ(cut.size() - (cut.find("\r\n\r\n") + 4), 5000u);

  mds::Control held;
  held.hold = true;
  server_->set_control("vSty", held);
  // Set up by hand instead of through Get(), which would wait for an end event that cannot come
  // before release().
  client_.reset();
  events_ = std::make_unique<EventRecorder>();
  client_ = std::make_unique<CVHttpClient>();
  ASSERT_NE(CVHttpClient::StartSocketProc(), 0);
  ASSERT_EQ(client_->Init(1, 204800), 1);
  client_->AttachHttpEventObserver(events_.get());
  CVString wide = Wide(url);
  ASSERT_EQ(client_->RequestGet(wide, 4, 1, 1), 1);
  // Without this wait the check below could pass merely because the request had not reached the
  // server yet.
  ASSERT_TRUE(
      server_->wait_for(true, [](const korva::http_peer::Journal& j) { return j.held == 1; }));
  // Nothing has ended while the answer is held.
  for (const unsigned int code : events_->Codes())
    EXPECT_FALSE(korva_test::IsEndEvent(code)) << code;
  server_->release();
  ASSERT_TRUE(events_->WaitForEnd());
  EXPECT_EQ(events_->Codes().back(), 1003u);
  EXPECT_TRUE(korva_test::SameBytes(events_->Body(), big_));
}

// Through the engine client: data events never add up to more than the body,
// and a completion means the exact body.
TEST_F(MapDataServerTest, TheClientNeverHandsOutMoreThanTheBody) {
  const std::string url = Url(mds::Base::vector_data, "?qt=vSty&c=big.sty");
  // Requests the TLS peer has read so far, once it has read `n` of them.
  const auto journaled = [&](std::size_t n) {
    // Holds the count from the last look at the journal. If the wait gives up early, the smaller
    // number is returned and the caller's comparison fails. The count covers the whole test, not
    // just the latest request.
    std::size_t seen = 0;
    server_->wait_for(true, [&](const korva::http_peer::Journal& j) {
      seen = j.requests.size();
      return seen >= n;
    });
    return seen;
  };

  // Broken off after 5000 bytes: those already reached the observer, so the
  // request fails instead of starting the body again behind them.
  mds::Control broken;
  broken.close_after = 5000;
  server_->set_control("vSty", broken);
  EventRecorder& cut = Get(url);
  EXPECT_TRUE(korva_test::IsEndEvent(cut.Codes().back()));
  EXPECT_NE(cut.Codes().back(), 1003u) << ::testing::PrintToString(cut.Codes());
  // How much arrives before the break may vary, but it can be no more than the 5000 bytes sent and
  // has to be a prefix of the file.
  EXPECT_LE(cut.Body().size(), 5000u);
  EXPECT_EQ(big_.compare(0, cut.Body().size(), cut.Body()), 0);
  // A single request in the journal shows that the client did not try again.
  EXPECT_EQ(journaled(1), 1u);

  // Small chunks arrive whole, in one try.
  mds::Control chunked;
  chunked.chunks = {1000, 77};
  server_->set_control("vSty", chunked);
  EventRecorder& small = Get(url);
  EXPECT_EQ(small.Codes().back(), 1003u);
  EXPECT_TRUE(korva_test::SameBytes(small.Body(), big_));
  // One request from the broken download and one from this: a retry here would make it three.
  EXPECT_EQ(journaled(2), 2u);

  // Without data events nothing has left the client yet, so the break is
  // retried and the second try completes with the whole body.
  server_->set_control("vSty", broken);
  // Get() leaves no room for a setting between Init() and the request, so its steps are repeated
  // here with the data events switched off.
  client_.reset();
  events_ = std::make_unique<EventRecorder>();
  client_ = std::make_unique<CVHttpClient>();
  ASSERT_NE(CVHttpClient::StartSocketProc(), 0);
  ASSERT_EQ(client_->Init(1, 204800), 1);
  client_->SetNeedReceivedMSG(0);
  client_->AttachHttpEventObserver(events_.get());
  CVString wide = Wide(url);
  ASSERT_EQ(client_->RequestGet(wide, 5, 1, 1), 1);
  ASSERT_TRUE(events_->WaitForEnd());
  EXPECT_EQ(events_->Codes().back(), 1003u);
  EXPECT_TRUE(korva_test::SameBytes(events_->Body(), big_));
  // The two earlier requests, the broken try and its retry. The break applied to one answer only,
  // so the retry could get the whole file.
  EXPECT_EQ(journaled(4), 4u);
}

TEST_F(MapDataServerTest, SignedFormsPassWithTheTestSaltAndAreRefusedWithAnother) {
  // The engine signs the query and the server checks it, so both sides have to build the same text
  // to sign. The rg_x pair is there because such pairs are left out of that text.
  const auto signed_url = [&](const std::string& salt) {
    CVString query = Wide("action=citylist&qt=vOSList&offsfv=1&cuid=abc&rg_x=1"), sign;
    EXPECT_EQ(_korva_vi::CVUrlUtility::Sign(query, sign, Wide(salt)), 1);
    return Url(mds::Base::offline_search, Narrow(query) + "&sign=" + Narrow(sign));
  };
  // Written so that a request which passes the signature check has a file to be answered from.
  ASSERT_TRUE(korva::datagen::write_file(dir_.string() + "/config/DVSDirectory.cfg",
                                         korva::datagen::to_bytes("{\"fver\":1}"), nullptr));
  Get(signed_url(std::string(mds::kTestSalt)));
  EXPECT_EQ(client_->GetResStatus(), 200);
  // Same query, different salt: only the signature differs, so the 403 can come from nothing else.
  Get(signed_url("00000000000000000000000000000000"));
  EXPECT_EQ(client_->GetResStatus(), 403);
  const auto journal = server_->journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].verdict, mds::Verdict::good);
  EXPECT_EQ(journal[1].verdict, mds::Verdict::wrong);
}

TEST_F(MapDataServerTest, AProxiedSatelliteUrlIsRoutedByItsInnerQuery) {
  namespace dg = korva::datagen;
  const dg::DirectoryCity& city = spec_.cities[0].directory;
  const auto key = dg::grid_key_at(dg::GridKind::kSatellite, 15, city.x, city.y);
  ASSERT_TRUE(key);
  const std::string inner = server_->base(mds::Base::satellite, false) +
                            "?type=rawsate&l=15&c=" + dg::GetDOMRID(*key) + ",0_0&ctm=1";
  // The inner URL is encoded as a whole; otherwise its own '&' would split it into parameters of
  // the proxy URL. The inner address is plain HTTP while the proxy is reached over HTTPS.
  Get(server_->proxy_prefix(true) + mds::percent_encode(inner));
  EXPECT_EQ(client_->GetResStatus(), 200);
  // One entry per id in "c": the tile at the city's centre has a picture generated from the city's
  // id, and 0_0 has none.
  const Bytes expected =
      dg::SatelliteReply()
          .image(dg::encode_jpeg(dg::pattern_image(256, 256, static_cast<std::uint32_t>(city.id))))
          .no_image()
          .encode();
  EXPECT_TRUE(
      korva_test::SameBytes(events_->Body(), std::string(expected.begin(), expected.end())));
  const auto journal = server_->journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].route, "rawsate");
  // The journal lists the decoded parameters of the inner query, not those of the proxy request.
  EXPECT_NE(std::find(journal[0].parameters.begin(), journal[0].parameters.end(),
                      std::make_pair(std::string("type"), std::string("rawsate"))),
            journal[0].parameters.end());

  // Heat-map tiles come the same way, as one package.
  const auto heat = dg::grid_key_at(dg::GridKind::kHeatMap, 15, city.x, city.y);
  ASSERT_TRUE(heat);
  Get(server_->proxy_prefix(true) +
      mds::percent_encode(server_->base(mds::Base::heat_map, false) +
                          "qt=heatmap&l=15&type=0&c=" + dg::GetDOMRID(*heat)));
  const Bytes package =
      dg::HeatMapPackage(1, 3600)
          .image(dg::encode_png(dg::pattern_image(256, 256, static_cast<std::uint32_t>(city.id))))
          .encode();
  EXPECT_TRUE(korva_test::SameBytes(events_->Body(), std::string(package.begin(), package.end())));
}

// Descriptions by building id: the record when the version sent differs,
// -2 when it is the stamp, -1 for an unknown or malformed id.
TEST_F(MapDataServerTest, IndoorDescriptionsComeByBuildingIdWithUnchangedAndMissingEntries) {
  namespace dg = korva::datagen;
  const std::vector<dg::IndoorBuilding>& world = spec_.indoor;
  ASSERT_EQ(world.size(), 3u);
  // The four ids meet the versions 0, the second building's own, 0 and 0. The last id decodes to
  // "../../x", which must count as malformed and not be followed as a path.
  const std::string c = world[0].id() + "," + world[1].id() + ",00000000000000009999,..%2F..%2Fx";
  EventRecorder& e =
      Get(Url(mds::Base::indoor,
              "?qt=vDesc&c=" + c + "&v=0," + std::to_string(world[1].version) + ",0,0&fv=1000"));
  EXPECT_EQ(e.Codes().back(), 1003u);
  dg::IndoorDescription d = world[0].description;
  // The record carries the building's version as its stamp; sending that number back as "v" is
  // what turns the second entry into -2.
  d.stamp = world[0].version;
  const Bytes expected = dg::indoor_reply_package(
      {dg::IndoorReplyRecord::of(dg::indoor_description_record(d)),
       dg::IndoorReplyRecord::missing(-2), dg::IndoorReplyRecord::missing(-1),
       dg::IndoorReplyRecord::missing(-1)});
  EXPECT_TRUE(korva_test::SameBytes(e.Body(), std::string(expected.begin(), expected.end())));
  ASSERT_EQ(server_->journal().size(), 1u);
  EXPECT_EQ(server_->journal()[0].route, "indoor-vDesc");
}

// Floor tiles by "BLOCK|BUILDING|FLOOR": one inner package per id, of the
// whole block's floor records (a building once per floor), of one
// building's, or a lone -2 / -1.
TEST_F(MapDataServerTest, IndoorFloorTilesComeAsInnerPackagesPerBlockOrBuilding) {
  namespace dg = korva::datagen;
  const std::vector<dg::IndoorBuilding>& world = spec_.indoor;
  ASSERT_EQ(world.size(), 3u);
  const std::string zeros(20, '0');
  const std::string block = dg::indoor_block_text(world[0].block);
  const std::string other = dg::indoor_block_text(world[2].block);
  // The whole-block case needs two buildings in one block; if the demo world changed this, the
  // expected list below would no longer fit.
  ASSERT_EQ(block, dg::indoor_block_text(world[1].block));
  const auto records = [](const dg::IndoorBuilding& b) {
    std::vector<dg::IndoorReplyRecord> out;
    for (const dg::IndoorFloor& f : b.floors)
      out.push_back(dg::IndoorReplyRecord::of(dg::indoor_floor_record(b, f)));
    return out;
  };
  // Replies are nested: the floor records of one id form a package, and that package is a single
  // record of the outer one.
  const auto inner = [](std::vector<dg::IndoorReplyRecord> r) {
    return dg::IndoorReplyRecord::of(dg::indoor_reply_package(r));
  };
  // The order matters for the byte comparison: all floors of the first building, then all of the
  // second.
  std::vector<dg::IndoorReplyRecord> whole = records(world[0]);
  for (auto& r : records(world[1])) whole.push_back(r);

  // Twenty zeros in place of a building select the whole block. Naming floor F1 does not narrow
  // the answer: all floors of that building are expected. The third id repeats the first, but is
  // sent with the known version.
  const std::string c = block + "|" + zeros + "|0000," +          // whole block
                        other + "|" + world[2].id() + "|F1," +    // one building
                        block + "|" + zeros + "|0000," +          // unchanged
                        block + "|" + world[2].id() + "|0000," +  // not in that block
                        "1189999999999|" + zeros + "|0000," +     // unknown block
                        "..%2F..%2Fx|" + zeros + "|0000";         // not a block
  EventRecorder& e =
      Get(Url(mds::Base::indoor, "?qt=vUnit&c=" + c + "&v=0,0," + std::to_string(world[0].version) +
                                     ",0,0,0&fv=1000"));
  EXPECT_EQ(e.Codes().back(), 1003u);
  // An id that yields nothing still gets an inner package with one lone code, so the six answers
  // stay in step with the six ids.
  const Bytes expected = dg::indoor_reply_package(
      {inner(whole), inner(records(world[2])), inner({dg::IndoorReplyRecord::missing(-2)}),
       inner({dg::IndoorReplyRecord::missing(-1)}), inner({dg::IndoorReplyRecord::missing(-1)}),
       inner({dg::IndoorReplyRecord::missing(-1)})});
  EXPECT_TRUE(korva_test::SameBytes(e.Body(), std::string(expected.begin(), expected.end())));
  ASSERT_EQ(server_->journal().size(), 1u);
  EXPECT_EQ(server_->journal()[0].route, "indoor-vUnit");
}

TEST(MapDataSignature, CanonicalTextSortsNamesAndLeavesOutRgPairs) {
  // Only names starting with "rg_" are left out: rg_a goes, while rgb stays and is sorted last.
  EXPECT_EQ(mds::canonical_query("qt=vOSList&action=citylist&rg_a=1&rgb=2"),
            "action=citylist&qt=vOSList&rgb=2");
  const std::string q = "qt=bar&action=getVersion";
  EXPECT_EQ(mds::check_signature(q, "salt"), mds::Verdict::not_signed);
  // The signature is computed before "sign" is appended, so the check has to leave that pair out
  // when it computes its own.
  EXPECT_EQ(mds::check_signature(q + "&sign=" + mds::sign_query(q, "salt"), "salt"),
            mds::Verdict::good);
  EXPECT_EQ(mds::check_signature(q + "&sign=" + mds::sign_query(q, "other"), "salt"),
            mds::Verdict::wrong);
}

}  // namespace
