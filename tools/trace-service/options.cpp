/*
 * Builds the program's settings from command-line flags and an optional JSON file. `parse_options`
 * walks the arguments once from left to right and writes into one `ProgramOptions`, so a later
 * setting replaces an earlier one, while accounts add up. `load_config_file` merges a file into
 * the gateway settings at the point where its flag stands. Flags and file share the same limits,
 * and `parse_iv` serves both. Helpers return false with `error` set, and parsing stops at the
 * first failure.
 */
#include "tools/trace-service/options.h"

#include <json-c/json.h>

#include <charconv>
#include <cstdint>
#include <limits>

namespace korva::trace_service {

// The defaults quoted here are plain text: 8300 is set in `parse_options`, and 15, 30 and 96 in
// `LoginAnswer`, so a change there must be repeated here.
const char* const kUsage = R"(usage: trace-service --db FILE [options]

A trace gateway simulator on 127.0.0.1: it answers connect, login, heartbeat
and pack frames, stores uploaded points in FILE (SQLite) and logs one line per
exchange on stderr. Stops cleanly on SIGINT or SIGTERM.

  --port N                 TCP port (default 8300; 0 picks a free one, printed at start)
  --db FILE                SQLite file for the uploaded points (required)
  --config FILE            JSON settings, applied before the flags that follow it:
                             {"accounts": [{"service_key": "...", "service_id": 1,
                                            "security_code": "..."}],
                              "heartbeat_period": 15, "pack_period": 30,
                              "pack_capacity": 96, "iv": "<IV, as for --iv>"}
  --account KEY[:ID[:CODE]]  accept logins with this service key (and service id,
                           security code); repeatable. Without any account every
                           login is accepted. Prefer --config: flags show in ps.
  --heartbeat-period S     login answer's heartbeat period, seconds (1-255, default 15)
  --pack-period S          login answer's pack period, seconds (1-255, default 30)
  --pack-capacity N        login answer's pack capacity, units of 32 bytes (1-255, default 96)
  --iv IV                  the session's fixed AES IV: 16 characters taken as
                           they are, or 32 hex digits spelling the 16 bytes
                           (default: the ASCII bytes "0102030405060708")
  --query-port N           also serve the HTTPS query API under /api/v3 on this
                           port (0 picks a free one, printed at start); its
                           certificate comes from a test authority made at start
  --tls-dir DIR            where the test authority's files go (default: FILE.tls);
                           clients trust DIR/ca.pem
  --record FILE            append every query request to FILE as one JSON line
                           (method, path, parameters; the values of "ak",
                           "mcode" and "sn" are written as "***"); needs --query-port
  --seed FILE              start the query side with the entities, points, server
                           fences and next fence id of a JSON seed file
                           (see tools/trace-service/query_server.h); needs --query-port
  --quiet                  no per-exchange log lines
  --help                   this text
)";

namespace {
// Accepts a number only if it fills the whole text. `from_chars` skips no spaces and takes no plus
// sign, so "", " 5", "+5" and "5x" all fail, as does a value too large for `T`. `out` changes only
// on success.
template <typename T>
bool parse_number(const std::string& text, T min, T max, T& out) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  out = v;
  return true;
}

bool parse_period(const std::string& name, const std::string& text, std::uint8_t& out,
                  std::string& error) {
  // Read as an `int` and limited to 1-255 first, so the narrowing below loses nothing: "256" is
  // refused instead of wrapping to 0.
  int v = 0;
  if (!parse_number(text, 1, 255, v)) {
    error = name + " must be a whole number from 1 to 255";
    return false;
  }
  out = static_cast<std::uint8_t>(v);
  return true;
}

// Told apart by length, as the SDK's setting is. The message names the
// setting, never the value.
bool parse_iv(const std::string& text, Bytes& out, std::string& error) {
  // Stays unset for any other length, so one message covers it. A text of 32 characters is always
  // read as hex, never as raw characters.
  std::optional<Bytes> iv;
  if (text.size() == 16) {
    iv = Bytes(text.begin(), text.end());
  } else if (text.size() == 32) {
    iv = from_hex(text);
  }
  if (!iv) {
    error = "the IV (--iv, \"iv\") must be 16 characters or 32 hexadecimal digits";
    return false;
  }
  out = *iv;
  return true;
}

// Splits at the first two colons only: "k1:7:a:b" gives key "k1", id 7 and code "a:b". A key given
// this way therefore cannot contain a colon, but a code can. "k1::x" fails because the id between
// the colons is empty.
bool parse_account(const std::string& text, Account& out, std::string& error) {
  const auto first = text.find(':');
  out = Account{};
  out.service_key = text.substr(0, first);
  if (out.service_key.empty()) {
    error = "--account needs a service key";
    return false;
  }
  if (first == std::string::npos) return true;
  const auto second = text.find(':', first + 1);
  // For "k1:7:c" the colons are at 2 and 4, so the id has length 4 - 2 - 1 = 1. Without a second
  // colon the rest of the text is the id.
  const std::string id =
      text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  // Zero is refused because a stored 0 means "any service id"; leaving the id out is the way to
  // ask for that.
  if (!parse_number<std::int64_t>(id, 1, std::numeric_limits<std::int64_t>::max(),
                                  out.service_id)) {
    error = "--account service id must be a positive whole number";
    return false;
  }
  if (second != std::string::npos) out.security_code = text.substr(second + 1);
  return true;
}

bool read_byte_setting(json_object* root, const char* key, std::uint8_t& out, std::string& error) {
  json_object* v = nullptr;
  // A missing key is no error and leaves `out` alone, so a default or the value of an earlier flag
  // survives.
  if (!json_object_object_get_ex(root, key, &v)) return true;
  // The type is tested first because json-c would convert other types, such as the text "20", to a
  // number.
  if (!json_object_is_type(v, json_type_int) || json_object_get_int64(v) < 1 ||
      json_object_get_int64(v) > 255) {
    error = std::string("\"") + key + "\" must be a whole number from 1 to 255";
    return false;
  }
  out = static_cast<std::uint8_t>(json_object_get_int64(v));
  return true;
}

// Appends to `out`, keeping the accounts already there. The JSON pointers are borrowed from `root`
// and must not be released here; texts are copied into `Account`.
bool read_accounts(json_object* root, std::vector<Account>& out, std::string& error) {
  json_object* list = nullptr;
  if (!json_object_object_get_ex(root, "accounts", &list)) return true;
  if (!json_object_is_type(list, json_type_array)) {
    error = "\"accounts\" must be an array";
    return false;
  }
  for (std::size_t i = 0; i < json_object_array_length(list); ++i) {
    json_object* item = json_object_array_get_idx(list, i);
    json_object *key = nullptr, *id = nullptr, *code = nullptr;
    // The order matters: `item` must be an object before its key is looked up, and `key` must be
    // found before its type and length are read.
    if (!json_object_is_type(item, json_type_object) ||
        !json_object_object_get_ex(item, "service_key", &key) ||
        !json_object_is_type(key, json_type_string) || json_object_get_string_len(key) == 0) {
      error = "account " + std::to_string(i + 1) + " needs a \"service_key\" text";
      return false;
    }
    Account a;
    a.service_key = json_object_get_string(key);
    // Left out, the id stays 0 and the code below stays empty, and each then accepts any value.
    if (json_object_object_get_ex(item, "service_id", &id)) {
      if (!json_object_is_type(id, json_type_int) || json_object_get_int64(id) < 1) {
        error =
            "account " + std::to_string(i + 1) + ": \"service_id\" must be a positive whole number";
        return false;
      }
      a.service_id = json_object_get_int64(id);
    }
    if (json_object_object_get_ex(item, "security_code", &code)) {
      // An explicit JSON null also ends here, as the key exists but its value is not a string.
      if (!json_object_is_type(code, json_type_string)) {
        error = "account " + std::to_string(i + 1) + ": \"security_code\" must be a text";
        return false;
      }
      a.security_code = json_object_get_string(code);
    }
    out.push_back(std::move(a));
  }
  return true;
}
}  // namespace

bool load_config_file(const std::string& path, GatewayConfig& out, std::string& error) {
  json_object* root = json_object_from_file(path.c_str());
  if (root == nullptr || !json_object_is_type(root, json_type_object)) {
    error = "cannot read " + path + " as a JSON object";
    // Releasing a null pointer does nothing in json-c, so this serves both an unreadable file and
    // one whose top level is not an object.
    json_object_put(root);
    return false;
  }
  // Work happens on a copy, so a file that fails halfway leaves `out` as it was. The copy starts
  // from the current settings, so keys missing from the file keep their values.
  GatewayConfig next = out;
  json_object* iv = nullptr;
  bool ok =
      read_accounts(root, next.accounts, error) &&
      read_byte_setting(root, "heartbeat_period", next.login_answer.heartbeat_period, error) &&
      read_byte_setting(root, "pack_period", next.login_answer.packed_data_transmit_period,
                        error) &&
      read_byte_setting(root, "pack_capacity", next.login_answer.packed_data_capacity, error);
  if (ok && json_object_object_get_ex(root, "iv", &iv)) {
    ok = json_object_is_type(iv, json_type_string) &&
         parse_iv(json_object_get_string(iv), next.iv, error);
    // `parse_iv` writes its own message, so an empty `error` means the type test failed. This
    // relies on the caller passing `error` in empty.
    if (!ok && error.empty()) error = "\"iv\" must be a text";
  }
  // The values needed are already copied into `next`, so the tree is released once here for
  // success and failure alike.
  json_object_put(root);
  if (!ok) {
    error = path + ": " + error;
    return false;
  }
  out = std::move(next);
  return true;
}

// Order counts: with `--pack-period 20 --config f`, a "pack_period" in `f` replaces the 20; the
// other way round, the 20 wins.
bool parse_options(const std::vector<std::string>& args, ProgramOptions& out, std::string& error) {
  out = ProgramOptions{};
  // Replaces the config's own default of 0, which would pick a free port.
  out.gateway.port = 8300;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--help" || flag == "-h") {
      out.help = true;
      // Returns before the checks at the end, so `--help` works without `--db`; arguments after it
      // are not looked at.
      return true;
    }
    if (flag == "--quiet") {
      out.quiet = true;
      continue;
    }
    // Flags without a value are handled above, so anything that gets here must start with "--" and
    // have an argument after it.
    if (flag.rfind("--", 0) != 0 || i + 1 == args.size()) {
      error = flag.rfind("--", 0) == 0 ? flag + " needs a value" : "unexpected argument " + flag;
      return false;
    }
    // Advancing `i` consumes the value, so the loop does not take it for a flag.
    const std::string& value = args[++i];
    bool ok = true;
    if (flag == "--port") {
      ok = parse_number<std::uint16_t>(value, 0, 65535, out.gateway.port);
      if (!ok) error = "--port must be a number from 0 to 65535";
    } else if (flag == "--query-port") {
      std::uint16_t port = 0;
      ok = parse_number<std::uint16_t>(value, 0, 65535, port);
      // `query_port` is set only when the flag is given, which keeps port 0, a valid choice, apart
      // from no query server at all.
      if (ok) out.query_port = port;
      if (!ok) error = "--query-port must be a number from 0 to 65535";
    } else if (flag == "--tls-dir") {
      out.tls_dir = value;
    } else if (flag == "--record") {
      out.record_file = value;
    } else if (flag == "--seed") {
      out.seed_file = value;
    } else if (flag == "--db") {
      out.gateway.db_path = value;
    } else if (flag == "--config") {
      ok = load_config_file(value, out.gateway, error);
    } else if (flag == "--account") {
      Account a;
      ok = parse_account(value, a, error);
      if (ok) out.gateway.accounts.push_back(std::move(a));
    } else if (flag == "--heartbeat-period") {
      ok = parse_period(flag, value, out.gateway.login_answer.heartbeat_period, error);
    } else if (flag == "--pack-period") {
      ok = parse_period(flag, value, out.gateway.login_answer.packed_data_transmit_period, error);
    } else if (flag == "--pack-capacity") {
      ok = parse_period(flag, value, out.gateway.login_answer.packed_data_capacity, error);
    } else if (flag == "--iv") {
      ok = parse_iv(value, out.gateway.iv, error);
    } else {
      error = "unknown option " + flag;
      ok = false;
    }
    if (!ok) return false;
  }
  // Required and dependent options are checked after the loop because flags may come in any order:
  // `--seed` may stand before `--query-port`.
  if (out.gateway.db_path.empty()) {
    error = "--db FILE is required";
    return false;
  }
  if ((!out.record_file.empty() || !out.seed_file.empty()) && !out.query_port) {
    error = "--record and --seed belong to the query side: give --query-port too";
    return false;
  }
  return true;
}

}  // namespace korva::trace_service
