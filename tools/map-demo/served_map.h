// A map controller drawing the datagen block world (tools/datagen/
// block_world.h) off screen, its tiles served on loopback by the map-data
// server: what the demo's map frames and the base-map benchmark share. The
// controller is made through the component registry and started as the map
// view starts it; frames are drawn as the view's display link draws them,
// on the calling thread, with the process's real clock.
//
// Threads: everything on the thread that runs the main run loop (the
// program's main thread).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "engine/base/CVBundle.h"
#include "engine/map/GridLayer.h"
#include "engine/map/VMapControl.h"
#include "platform/gl/gl_context.h"
#include "tools/datagen/world.h"
#include "tools/map-data-server/map_data_server.h"

namespace korva::map_demo {

// The start bundle the map view gives a controller drawing a width x height
// view: the style folder and the data roots under `root` (made when
// missing), "viewsize", "ndpi" 163, "fdpi" 326 and a 20 MiB map temp store.
_korva_vi::CVBundle ViewStartBundle(const std::string& stylePath, const std::string& root,
                                    int width, int height);

class ServedMap {
 public:
  // Writes the world and its style under `dir` (made when missing), starts
  // the server, the engine's socket thread and message bus, and a
  // controller drawing into a width x height offscreen surface with the base
  // map added. Null with `error` set on failure.
  static std::unique_ptr<ServedMap> Start(const std::string& dir, int width, int height,
                                          std::string* error);
  // The same serving `world` (with the block world's style) instead of the
  // block world.
  static std::unique_ptr<ServedMap> Start(const std::string& dir, int width, int height,
                                          const datagen::WorldSpec& world, std::string* error);
  ~ServedMap();
  ServedMap(const ServedMap&) = delete;
  ServedMap& operator=(const ServedMap&) = delete;

  // Centres the view on the map point at a level, tilt and rotation and
  // draws frames until one of that status shows every tile of the view and
  // the controller asks for no more; false when `limit` passed first.
  bool Show(double x, double y, float level, float overlook, float rotation,
            std::chrono::seconds limit);
  // One frame as the display link draws it; 1 while the controller wants
  // another.
  int Frame();
  // The last frame as a PNG file.
  bool SavePng(const std::string& path, std::string* error);

  _korva_framework::CVMapControl* Control() const { return m_control; }
  _korva_framework::CGridLayer* Layer() const { return m_layer; }

 private:
  class Listener;
  ServedMap() = default;
  bool Open(const std::string& dir, int width, int height, const datagen::WorldSpec& world,
            std::string* error);
  bool ShowsWholeView() const;

  std::unique_ptr<map_data_server::MapDataServer> m_server;
  std::unique_ptr<GLContext> m_context;
  std::unique_ptr<OffscreenFramebuffer> m_framebuffer;
  std::unique_ptr<Listener> m_listener;
  _korva_framework::CVMapControl* m_control = nullptr;
  _korva_framework::CGridLayer* m_layer = nullptr;
  bool m_busStarted = false;
  int m_width = 0, m_height = 0;
};

}  // namespace korva::map_demo
