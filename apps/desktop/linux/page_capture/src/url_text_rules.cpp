#include "page_capture_service/url_text_rules.h"

namespace qavro::page_capture {

const std::vector<std::string>& UrlTextRules::blockedPatterns() {
  static const std::vector<std::string> patterns{R"(^[a-z]+://localhost[:/])",
                                                 R"(^[a-z]+://127\.)",
                                                 R"(^[a-z]+://10\.)",
                                                 R"(^[a-z]+://0\.)",
                                                 R"(^[a-z]+://192\.168\.)",
                                                 R"(^[a-z]+://169\.254\.)",
                                                 R"(^[a-z]+://172\.1[6-9]\.)",
                                                 R"(^[a-z]+://172\.2[0-9]\.)",
                                                 R"(^[a-z]+://172\.3[01]\.)",
                                                 R"(^[a-z]+://\[)",
                                                 R"(^[a-z]+://[^/]*\.local[:/])",
                                                 R"(^[a-z]+://[^/]*\.localhost[:/])",
                                                 R"(^[a-z]+://[^/]*\.internal[:/])",
                                                 R"(^[a-z]+://[^/]*\.lan[:/])",
                                                 R"(^file:)",
                                                 R"(^ftp:)"};
  return patterns;
}

std::optional<UrlTextRules> UrlTextRules::compile(const std::vector<std::string>& patterns) {
  UrlTextRules rules;
  try {
    for (const std::string& pattern : patterns)
      rules.rules_.emplace_back(pattern, std::regex::ECMAScript | std::regex::optimize);
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
  return rules;
}

bool UrlTextRules::blocks(std::string_view url) const {
  for (const std::regex& rule : rules_)
    if (std::regex_search(url.begin(), url.end(), rule)) return true;
  return false;
}

}  // namespace qavro::page_capture
