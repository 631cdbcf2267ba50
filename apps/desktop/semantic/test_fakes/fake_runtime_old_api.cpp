// A library that names itself an ONNX Runtime of an older API: it offers
// the runtime's entry, but no table for API versions above 14.
#include <cstdint>

namespace {

struct FakeApiBase {
  const void* (*getApi)(std::uint32_t version);
  const char* (*getVersionString)();
};

const void* fakeGetApi(std::uint32_t version) {
  static const void* table[128] = {};
  return version <= 14 ? table : nullptr;
}

const char* fakeVersion() { return "1.14.1"; }

const FakeApiBase kFakeBase = {&fakeGetApi, &fakeVersion};

}  // namespace

extern "C" __attribute__((visibility("default"))) const FakeApiBase* OrtGetApiBase() { return &kFakeBase; }
