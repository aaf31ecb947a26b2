// The request data that payload builders read: device, application, position,
// Wi-Fi, cell, Bluetooth, travel, pack, push-result and attribute records.
//
// One store belongs to each protocol engine and is only touched under the
// engine's lock; builders read it and never keep references past one build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tracesdk {

struct DeviceInfo {
  std::string device_id;
  std::string imei;
  std::string sim;
  std::string os_version;
  std::string software_version;
  std::string cuid;
  std::string mobile_device;
  std::string cpu;
};

struct AppInfo {
  std::string ak;
  std::string entity_name;
  std::int64_t service_id = 0;
  std::string mcode;
  std::string pcn;
};

struct LocCustomData {
  std::string key;
  std::string value;
};

struct GpsData {
  std::uint8_t type = 0;
  std::uint16_t radius = 0;
  std::int8_t direction = 0;
  std::uint16_t speed = 0;
  std::int16_t altitude = 0;
  std::uint32_t longitude = 0;
  std::uint32_t latitude = 0;
};

struct WifiData {
  std::string mac;  // only the first 6 bytes are sent
  std::int8_t signal = 0;
  std::string ssid;
  std::uint8_t flag = 0;
};

struct CellInfo {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

struct CellData {
  std::uint8_t kind = 0;
  std::int8_t signal = 0;
  std::uint16_t first = 0;
  std::uint16_t second = 0;
  std::uint32_t third = 0;
  std::uint32_t fourth = 0;
  std::vector<CellInfo> nearby_cells;
};

struct BluetoothData {
  std::string mac;  // only the first 6 bytes are sent
  std::int8_t signal = 0;
};

struct TravelData {
  std::uint8_t travel_type = 0;  // 1 by name, 2 by id
  std::string travel_name;
  std::int64_t travel_id = 0;
  std::uint32_t value1 = 0;
  std::uint32_t value2 = 0;
  std::uint32_t value3 = 0;
};

struct PushResultData {
  std::uint32_t push_id = 0;
  std::uint8_t result = 0;
};

struct PackData {
  std::uint8_t pack_type = 0;  // 1 = gzip-compressed
  std::string pack_data;
};

struct AttributeData {
  std::string key;
  std::string value;
};

struct ProtocolRequestData {
  DeviceInfo device_info;
  AppInfo app_info;
  std::vector<LocCustomData> loc_custom_data_list;
  GpsData gps_data;
  std::vector<WifiData> wifi_data_list;
  CellData cell_data;
  std::vector<BluetoothData> bluetooth_data_list;
  TravelData travel_data;
  PushResultData push_result_data;
  PackData pack_data;
  std::vector<AttributeData> attribute_data_list;
};

}  // namespace tracesdk
