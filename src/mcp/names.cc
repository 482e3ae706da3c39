#include "mcp/names.h"

namespace orv::mcp {

namespace {

bool Allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-';
}

}  // namespace

std::string SanitizeName(std::string_view name) {
  // Working on bytes gives the same result as on characters: every byte of
  // a multi-byte character is outside the allowed set, and runs collapse.
  std::string out;
  out.reserve(name.size());
  bool in_run = false;
  for (char c : name) {
    if (Allowed(c)) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  return out;
}

std::string LogFileName(std::string_view server_name) {
  return "logs/mcp-" + SanitizeName(server_name) + ".log";
}

}  // namespace orv::mcp
