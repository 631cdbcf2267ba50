// A shared library that is no ONNX Runtime: it lacks the runtime's entry.
extern "C" __attribute__((visibility("default"))) int qavroFakeRuntimeAnswer() { return 42; }
