#include "claude/api_error.h"

#include <gtest/gtest.h>

namespace orv::claude {
namespace {

TEST(APIError, TextByStatusTypeAndMessage) {
  const std::string overloaded = "Die API ist gerade überlastet. Bitte gleich noch einmal versuchen.";
  const std::string credit =
      "Das Guthaben des API-Kontos reicht nicht aus. Unter console.anthropic.com → Billing aufladen.";
  struct {
    APIError error;
    std::string text;
  } cases[] = {
      {{401, "authentication_error", "invalid x-api-key"},
       "Der API-Schlüssel ist ungültig oder wurde widerrufen. Bitte in den Einstellungen prüfen."},
      {{403, "", ""}, "Der API-Schlüssel hat keine Berechtigung dafür: "},
      {{403, "permission_error", "nein"}, "Der API-Schlüssel hat keine Berechtigung dafür: nein"},
      {{429, "rate_limit_error", "slow down"},
       "Zu viele Anfragen oder Kontingent erschöpft (Rate Limit). Bitte kurz warten. slow down"},
      {{529, "", ""}, overloaded},
      {{500, "overloaded_error", "Overloaded"}, overloaded},
      {{400, "invalid_request_error", "Your Credit BALANCE is too low"}, credit},
      {{402, "", "Your credit balance is too low"}, "API-Fehler 402: Your credit balance is too low"},
      {{400, "invalid_request_error", "bad"}, "API-Fehler 400: bad"},
      {{504, "", ""}, "API-Fehler 504"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.Text(), c.text) << c.error.status << " " << c.error.message;
    EXPECT_EQ(c.error.ToError().message(), c.text);
  }
}

TEST(APIError, RetryableOnOverloadAndRateLimitOnly) {
  for (int status : {429, 500, 502, 503, 529}) EXPECT_TRUE((APIError{status, "", ""}.Retryable()));
  for (int status : {400, 401, 403, 404, 501, 504}) {
    EXPECT_FALSE((APIError{status, "", ""}.Retryable())) << status;
  }
  EXPECT_TRUE((APIError{400, "overloaded_error", ""}.Retryable()));
}

TEST(APIError, ReadErrorTakesTheJsonMessageElseTheTrimmedBody) {
  APIError json = ReadError(429, R"({"type":"error","error":{"type":"rate_limit_error","message":"zu schnell"}})");
  EXPECT_EQ(json.status, 429);
  EXPECT_EQ(json.type, "rate_limit_error");
  EXPECT_EQ(json.message, "zu schnell");

  APIError plain = ReadError(403, "  \n Zugriff verweigert \n");
  EXPECT_EQ(plain.type, "");
  EXPECT_EQ(plain.message, "Zugriff verweigert");

  EXPECT_EQ(ReadError(500, R"({"error":{"type":"api_error"}})").message,
            R"({"error":{"type":"api_error"}})");
  EXPECT_EQ(ReadError(403, "").message, "");
  EXPECT_EQ(ReadError(502, " " + std::string(1000, 'x')).message, std::string(300, 'x'));
}

}  // namespace
}  // namespace orv::claude
