// Message base classes, their extension records, factories and the registry
// through which the frame engine finds the class for a business identifier.
//
// Factories are static objects registered at load time; the registry never
// owns them. Message objects live for one build or one parse.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <json-c/json_object.h>

#include "trace/protocol/ProtocolRequestData.h"

namespace tracesdk {

class SessionCrypto;

struct ProtocolRequestExtData {
  // The connect request's own public key (DER); empty for other requests,
  // whose session key stays inside `session`.
  std::string key;
  // Message number the frame carries; a builder may replace it.
  std::uint32_t msg_no = 0;
  // Seals payloads; null or not established before a session exists.
  const SessionCrypto* session = nullptr;
  // The request data to build from.
  const ProtocolRequestData* data = nullptr;
};

struct ProtocolResponseExtData {
  std::uint32_t msg_no = 0;
  std::uint32_t ext_data = 0;  // the frame's extension word as it arrived
  std::uint32_t time_stamp = 0;
};

class ProtocolRequestBase {
 public:
  virtual ~ProtocolRequestBase() = default;
  // Writes the payload; 0 on success.
  virtual int build_data(std::string& payload, ProtocolRequestExtData& ext) = 0;
};

class ProtocolResponseBase {
 public:
  virtual ~ProtocolResponseBase() = default;
  // Reads the plain payload and adds its keys to `answer`; 0 on success.
  virtual int parse_data(const std::string& payload, const ProtocolResponseExtData& ext,
                         json_object* answer) = 0;
};

class ProtocolRequestBaseFactory {
 public:
  virtual ~ProtocolRequestBaseFactory() = default;
  virtual std::unique_ptr<ProtocolRequestBase> create() const = 0;
  virtual std::uint16_t factory_id() const = 0;
};

class ProtocolResponseBaseFactory {
 public:
  virtual ~ProtocolResponseBaseFactory() = default;
  virtual std::unique_ptr<ProtocolResponseBase> create() const = 0;
  virtual std::uint16_t factory_id() const = 0;
};

class ProtocolFactoryManager {
 public:
  // Made on first call, never destroyed.
  static ProtocolFactoryManager& get_instance();

  // The first registration of an identifier wins; later ones are ignored.
  void register_request_factory(const ProtocolRequestBaseFactory* factory);
  void register_response_factory(const ProtocolResponseBaseFactory* factory);
  void unregister_request_factory(std::uint16_t id);
  void unregister_response_factory(std::uint16_t id);
  void unregister_request_factory(const ProtocolRequestBaseFactory* factory);
  void unregister_response_factory(const ProtocolResponseBaseFactory* factory);
  const ProtocolRequestBaseFactory* get_request_factory(std::uint16_t id) const;
  const ProtocolResponseBaseFactory* get_response_factory(std::uint16_t id) const;

 private:
  ProtocolFactoryManager() = default;
  mutable std::mutex mutex_;
  std::map<std::uint16_t, const ProtocolRequestBaseFactory*> requests_;
  std::map<std::uint16_t, const ProtocolResponseBaseFactory*> responses_;
};

// A factory for one message class under one identifier.
template <class Message, std::uint16_t Id>
class ProtocolRequestFactoryOf : public ProtocolRequestBaseFactory {
 public:
  std::unique_ptr<ProtocolRequestBase> create() const override {
    return std::make_unique<Message>();
  }
  std::uint16_t factory_id() const override { return Id; }
};

template <class Message, std::uint16_t Id>
class ProtocolResponseFactoryOf : public ProtocolResponseBaseFactory {
 public:
  std::unique_ptr<ProtocolResponseBase> create() const override {
    return std::make_unique<Message>();
  }
  std::uint16_t factory_id() const override { return Id; }
};

// A static object of these types registers its factory while it exists.
template <class Factory>
class ProtocolRequestFactoryRegister : public Factory {
 public:
  ProtocolRequestFactoryRegister() {
    ProtocolFactoryManager::get_instance().register_request_factory(this);
  }
  ~ProtocolRequestFactoryRegister() override {
    ProtocolFactoryManager::get_instance().unregister_request_factory(this);
  }
};

template <class Factory>
class ProtocolResponseFactoryRegister : public Factory {
 public:
  ProtocolResponseFactoryRegister() {
    ProtocolFactoryManager::get_instance().register_response_factory(this);
  }
  ~ProtocolResponseFactoryRegister() override {
    ProtocolFactoryManager::get_instance().unregister_response_factory(this);
  }
};

}  // namespace tracesdk
