// JSON parse and print: the engine's parser (arena mode, as bundles use it)
// against json-c on the same documents.
#include <json-c/json.h>

#include <memory>
#include <string>

#include "bench/common/compare.h"
#include "bench/engine_base/documents.h"
#include "engine/base/CVMem.h"
#include "engine/base/cJSON.h"

namespace {

using namespace _korva_vi;

// Times parsing and printing of generated place documents, at two sizes, in the engine's cJSON and
// in json-c. registerDocument makes the text once and gives each benchmark body its own copy,
// because the bodies run after it has returned. The engine's parse run first calls sameReading,
// while the print runs parse once outside the timed loop. Each tree is released by the library
// that made it, which is what this deleter does for a json_object held in a unique_ptr.
struct JsonCDelete {
  void operator()(json_object* o) const { json_object_put(o); }
};

// Both parsers must accept the document and see the same number of results;
// otherwise the pair would not be timing the same work.
bool sameReading(const std::string& text, int results) {
  // Both trees belong to this function and are released below whether or not the readings agree.
  cJSON* ours = cJSON_Parse(text.c_str(), 1);
  json_object* ref = json_tokener_parse(text.c_str());
  // json-c lends this reference without raising the count, so only ref is released.
  json_object* list = nullptr;
  // The null checks come first, so neither tree is searched after a failed parse.
  const bool same = ours != nullptr && ref != nullptr &&
                    cJSON_GetArraySize(cJSON_GetObjectItem(ours, "results")) == results &&
                    json_object_object_get_ex(ref, "results", &list) &&
                    static_cast<int>(json_object_array_length(list)) == results;
  cJSON_Delete(ours);
  json_object_put(ref);
  return same;
}

void registerDocument(const char* name, int results) {
  const std::string text = korva::bench::poiDocument(results);
  const std::string input =
      std::to_string(text.size() / 1024) + " KiB, " + std::to_string(results) + " objects";
  const auto bytes = static_cast<std::int64_t>(text.size());

  auto pair = korva::bench::compare(
      std::string("json_parse_") + name, input, "json-c",
      [text, results, bytes](benchmark::State& state) {
        if (!sameReading(text, results))
          return state.SkipWithError("the parsers disagree on the document");
        for (auto _ : state) {
          cJSON* root = cJSON_Parse(text.c_str(), 1);
          benchmark::DoNotOptimize(root);
          // Releasing the tree is inside the loop, so the row times parse plus release; the json-c
          // side does the same.
          cJSON_Delete(root);
        }
        state.SetBytesProcessed(state.iterations() * bytes);
      },
      [text, bytes](benchmark::State& state) {
        for (auto _ : state) {
          json_object* root = json_tokener_parse(text.c_str());
          benchmark::DoNotOptimize(root);
          json_object_put(root);
        }
        state.SetBytesProcessed(state.iterations() * bytes);
      });
  korva::bench::both(pair, [](auto* b) { b->Unit(benchmark::kMicrosecond); });

  // Reusing the variable replaces two pointers; the parse pair stays registered with the library.
  pair = korva::bench::compare(
      std::string("json_print_") + name, input, "json-c",
      [text](benchmark::State& state) {
        cJSON* root = cJSON_Parse(text.c_str(), 1);
        if (root == nullptr) return state.SkipWithError("document not parsed");
        for (auto _ : state) {
          char* printed = cJSON_Print(root);
          benchmark::DoNotOptimize(printed);
          // The caller owns the printed text and gives it back through CVMem, so this is timed
          // too.
          CVMem::Deallocate(printed);
        }
        cJSON_Delete(root);
      },
      [text](benchmark::State& state) {
        // The unique_ptr releases the tree on the early return as well as at the end.
        std::unique_ptr<json_object, JsonCDelete> root(json_tokener_parse(text.c_str()));
        if (!root) return state.SkipWithError("document not parsed");
        for (auto _ : state) {
          // Serialises afresh on every call (into the object's own buffer).
          const char* printed = json_object_to_json_string_ext(
              root.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
          // This text belongs to root and must not be freed here.
          benchmark::DoNotOptimize(printed);
        }
      });
  korva::bench::both(pair, [](auto* b) { b->Unit(benchmark::kMicrosecond); });
}

const bool registered = [] {
  // Set during static initialisation, before the benchmarks run.
  korva::bench::steadyHeap();  // for every benchmark of this program
  registerDocument("small", 4);
  registerDocument("large", 2000);
  return true;
}();

}  // namespace
