/*
 * Turns a JSON value into text by one recursive walk that appends to a single string. The compact
 * and pretty entry points share that walk and differ in the starting indent, -1 or 0. Numbers and
 * strings, object keys included, go through the canonical helpers, so both forms spell them alike.
 */
#include "vardle_domain/json_text.h"

#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"

namespace vardle::json_text {
namespace {

// `indent` < 0 writes the compact form.
void write(std::string& out, const Json& value, int indent) {
  const auto newline = [&](int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (value.kind()) {
    case JsonKind::Null:
      out.append("null");
      return;
    case JsonKind::Bool:
      out.append(value.asBool() ? "true" : "false");
      return;
    case JsonKind::Int:
      canonical::appendInteger(out, value.asInt());
      return;
    case JsonKind::Double:
      canonical::appendNumber(out, value.asDouble());
      return;
    case JsonKind::String:
      canonical::appendString(out, value.asString());
      return;
    case JsonKind::Array: {
      const JsonArray& items = value.asArray();
      out.push_back('[');
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (indent >= 0) newline(indent + 1);
        // A negative indent is passed on unchanged, so the compact form holds at every depth;
        // otherwise each level adds one. For {"a":[1]} from indent 0, the key gets two spaces and
        // the 1 gets four.
        write(out, items[i], indent >= 0 ? indent + 1 : indent);
      }
      // Empty arrays skip this break and print as [] even in the pretty form.
      if (indent >= 0 && !items.empty()) newline(indent);
      out.push_back(']');
      return;
    }
    case JsonKind::Object: {
      const JsonObject& members = value.asObject();
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out.push_back(',');
        first = false;
        if (indent >= 0) newline(indent + 1);
        canonical::appendString(out, key);
        out.append(indent >= 0 ? ": " : ":");
        write(out, member, indent >= 0 ? indent + 1 : indent);
      }
      if (indent >= 0 && !members.empty()) newline(indent);
      out.push_back('}');
      return;
    }
  }
  throw FormatError("Unsupported JSON number or value");
}

}  // namespace

std::string compact(const Json& value) {
  std::string out;
  write(out, value, -1);
  return out;
}

std::string pretty(const Json& value) {
  std::string out;
  write(out, value, 0);
  return out;
}

}  // namespace vardle::json_text
