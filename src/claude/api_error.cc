#include "claude/api_error.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"

namespace orv::claude {
namespace {

// Host of the Anthropic console, named in the message about a used-up balance.
constexpr char kConsoleHost[] = "console.anthropic.com";

constexpr char kOverloaded[] =
    "Die API ist gerade überlastet. Bitte gleich noch einmal versuchen.";

// An error body without a message of its own is shown cut to this length.
constexpr size_t kRawMessageLimit = 300;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::string APIError::Text() const {
  if (status == 401) {
    return "Der API-Schlüssel ist ungültig oder wurde widerrufen. Bitte in den Einstellungen "
           "prüfen.";
  }
  if (status == 403) return "Der API-Schlüssel hat keine Berechtigung dafür: " + message;
  if (status == 429) {
    return "Zu viele Anfragen oder Kontingent erschöpft (Rate Limit). Bitte kurz warten. " +
           message;
  }
  if (status == 529 || type == "overloaded_error") return kOverloaded;
  if (status == 400 && Lower(message).find("credit balance") != std::string::npos) {
    return fmt::format("Das Guthaben des API-Kontos reicht nicht aus. Unter {} → Billing aufladen.",
                       kConsoleHost);
  }
  if (!message.empty()) return fmt::format("API-Fehler {}: {}", status, message);
  return fmt::format("API-Fehler {}", status);
}

bool APIError::Retryable() const {
  switch (status) {
    case 429:
    case 500:
    case 502:
    case 503:
    case 529:
      return true;
    default:
      return type == "overloaded_error";
  }
}

Error APIError::ToError() const { return Error(Text()); }

APIError ReadError(int status, std::string_view body) {
  APIError out;
  out.status = status;
  body = body.substr(0, kErrorBodyLimit);
  Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (const Json* error = json::Find(doc, "error")) {
    json::Read(*error, "type", &out.type);
    json::Read(*error, "message", &out.message);
  }
  if (out.message.empty()) out.message = CutBytes(TrimSpace(body), kRawMessageLimit);
  return out;
}

}  // namespace orv::claude
